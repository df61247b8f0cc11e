// A brute-force reference for the pixel and voxel labellers: components by flood fill over a
// 0/1 volume (a 2D image is one slice; 6/26 restricted to a slice are 4/8), numbered in raster
// order of their first voxel, and the provisional labels that the labellers' rule gives, found
// by looking at the voxels of every run's neighbour rows.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace pt {

struct Vol {
  int32_t slices = 1, rows = 0, cols = 0;
  std::vector<uint8_t> v;  // 0/1
  size_t at(int32_t s, int32_t r, int32_t c) const {
    return (size_t(s) * size_t(rows) + size_t(r)) * size_t(cols) + size_t(c);
  }
  bool fg(int64_t s, int64_t r, int64_t c) const {
    return s >= 0 && r >= 0 && c >= 0 && s < slices && r < rows && c < cols &&
           v[at(int32_t(s), int32_t(r), int32_t(c))];
  }
};

// -1 on background, components 0, 1, ... by first voxel; n = 6 or 26.
inline std::vector<int32_t> flood(const Vol& m, int n) {
  std::vector<int32_t> lab(m.v.size(), -1);
  int32_t next = 0;
  std::vector<int32_t> stack;
  for (int32_t s = 0; s < m.slices; ++s)
    for (int32_t r = 0; r < m.rows; ++r)
      for (int32_t c = 0; c < m.cols; ++c) {
        if (!m.fg(s, r, c) || lab[m.at(s, r, c)] >= 0) continue;
        const int32_t id = next++;
        lab[m.at(s, r, c)] = id;
        stack = {s, r, c};
        while (!stack.empty()) {
          const int32_t z = stack[stack.size() - 3], y = stack[stack.size() - 2],
                        x = stack[stack.size() - 1];
          stack.resize(stack.size() - 3);
          for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int k = (dz != 0) + (dy != 0) + (dx != 0);
                if (k == 0 || (n == 6 && k > 1)) continue;
                if (!m.fg(z + dz, y + dy, x + dx)) continue;
                size_t i = m.at(z + dz, y + dy, x + dx);
                if (lab[i] >= 0) continue;
                lab[i] = id;
                stack.insert(stack.end(), {z + dz, y + dy, x + dx});
              }
        }
      }
  return lab;
}

// What the labellers leave before renumbering: every run that no run of its neighbour rows
// touches starts the next provisional label, and every voxel gets the provisional label of its
// component's first run.
inline std::vector<int32_t> provisional(const Vol& m, int n) {
  const std::vector<int32_t> comp = flood(m, n);
  const int d = n == 26 ? 1 : 0;
  std::vector<int32_t> first_label;  // by component
  int32_t next = 0;
  for (int32_t s = 0; s < m.slices; ++s)
    for (int32_t r = 0; r < m.rows; ++r)
      for (int32_t c = 0; c < m.cols;) {
        if (!m.fg(s, r, c)) {
          ++c;
          continue;
        }
        int32_t e = c;
        while (m.fg(s, r, e + 1)) ++e;
        bool touched = false;
        for (int64_t x = int64_t(c) - d; x <= e + d; ++x) {
          touched |= m.fg(s, r - 1, x);  // the row above
          for (int dy = -d; dy <= d; ++dy) touched |= s > 0 && m.fg(s - 1, r + dy, x);
        }
        if (n == 6) {  // across slices only face contact, in the plane 4-neighbourhood
          touched = false;
          for (int64_t x = c; x <= e; ++x) touched |= m.fg(s, r - 1, x) || m.fg(s - 1, r, x);
        }
        const int32_t k = comp[m.at(s, r, c)];
        if (!touched) {
          if (size_t(k) >= first_label.size()) first_label.resize(size_t(k) + 1, -1);
          if (first_label[size_t(k)] < 0) first_label[size_t(k)] = next;
          ++next;
        }
        c = e + 1;
      }
  std::vector<int32_t> out(comp.size(), -1);
  for (size_t i = 0; i < comp.size(); ++i)
    if (comp[i] >= 0) out[i] = first_label[size_t(comp[i])];
  return out;
}

// Test volumes of 0/1 voxels.
inline Vol random_vol(uint32_t seed, int32_t slices, int32_t rows, int32_t cols, double density) {
  Vol m{slices, rows, cols, std::vector<uint8_t>(size_t(slices) * rows * cols)};
  std::mt19937 g(seed);
  std::bernoulli_distribution b(density);
  for (auto& x : m.v) x = b(g);
  return m;
}
inline Vol packed_vol(int32_t slices, int32_t rows, int32_t cols) {
  return Vol{slices, rows, cols, std::vector<uint8_t>(size_t(slices) * rows * cols, 1)};
}
inline Vol checker_vol(int32_t slices, int32_t rows, int32_t cols) {
  Vol m = packed_vol(slices, rows, cols);
  for (int32_t s = 0; s < slices; ++s)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) m.v[m.at(s, r, c)] = (s + r + c) % 2;
  return m;
}
// Bars of rising height joined by the last row of every slice: every bar starts a label of its
// own, and the last row merges them one after the other (mirrored: from the largest label down).
inline Vol staircase_vol(int32_t slices, int32_t rows, int32_t cols, bool mirrored) {
  Vol m{slices, rows, cols, std::vector<uint8_t>(size_t(slices) * rows * cols)};
  for (int32_t s = 0; s < slices; ++s)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        const int32_t x = mirrored ? cols - 1 - c : c;
        m.v[m.at(s, r, c)] = (x % 2 == 0 && r + s >= x / 2) || r == rows - 1;
      }
  return m;
}

}  // namespace pt
