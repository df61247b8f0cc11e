// Helpers of the 3D run morphology tests: 0/1 masks of volumes as the voxel reference, their
// line-segment volumes (plain and stat), and the check that rows hold maximal runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include "containers/records.h"
#include "run_support.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/linesegmentation3dstat.h"
#include "support/oracle3d.h"

namespace rt3 {

struct Vol {
  int32_t slices = 0, rows = 0, cols = 0;
  std::vector<uint8_t> vx;  // 0/1, slice after slice, row after row
  Vol() = default;
  Vol(int32_t s, int32_t r, int32_t c, uint8_t v = 0)
      : slices(s), rows(r), cols(c), vx(size_t(s) * size_t(r) * size_t(c), v) {}
  size_t index(int64_t s, int64_t r, int64_t c) const {
    return (size_t(s) * size_t(rows) + size_t(r)) * size_t(cols) + size_t(c);
  }
  uint8_t at(int64_t s, int64_t r, int64_t c) const { return vx[index(s, r, c)]; }
  uint8_t& at(int64_t s, int64_t r, int64_t c) { return vx[index(s, r, c)]; }
  bool inside(int64_t s, int64_t r, int64_t c) const {
    return s >= 0 && s < slices && r >= 0 && r < rows && c >= 0 && c < cols;
  }
  bool operator==(const Vol& o) const {
    return slices == o.slices && rows == o.rows && cols == o.cols && vx == o.vx;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Vol& m) {
  os << m.slices << "x" << m.rows << "x" << m.cols << "\n";
  for (int32_t s = 0; s < m.slices; ++s) {
    for (int32_t r = 0; r < m.rows; ++r) {
      for (int32_t c = 0; c < m.cols; ++c) os << (m.at(s, r, c) ? '#' : '.');
      os << "\n";
    }
    os << "--\n";
  }
  return os;
}

inline Vol random_vol(uint32_t seed, int32_t s, int32_t r, int32_t c, double density,
                      int smoothing) {
  Vol m(s, r, c);
  m.vx = tt::random_volume(seed, s, r, c, density, smoothing);
  return m;
}

template <class Volume>
Volume to_ls(const Vol& m) {
  if constexpr (std::is_same_v<Volume, linesegmentation3d>)
    return tt::make_ls3d(m.vx.data(), m.slices, m.rows, m.cols);
  else
    return tt::make_ls3dstat(m.vx.data(), m.slices, m.rows, m.cols);
}

template <class Volume>
Vol raster(const Volume& v) {
  Vol m(v.slices, v.rows, v.cols);
  if (m.vx.empty()) return m;
  if constexpr (std::is_same_v<Volume, linesegmentation3d>)
    linesegmentation3d_ls_2_bin(&v, 1, 0, m.vx.data());
  else
    linesegmentation3dstat_ls_2_bin(&v, 1, 0, m.vx.data());
  return m;
}

template <class Volume>
::testing::AssertionResult rows_maximal(const Volume& v) {
  return rt::rows_maximal_in(v.rowtable, int64_t(v.slices) * v.rows, v.cols);
}

// The volume's rows against a mask: maximal runs with exactly the mask's voxels.
template <class Volume>
::testing::AssertionResult holds(const Volume& v, const Vol& want) {
  ::testing::AssertionResult ok = rows_maximal(v);
  if (!ok) return ok;
  const Vol got = raster(v);
  if (!(got == want)) return ::testing::AssertionFailure() << "got\n" << got << "want\n" << want;
  return ::testing::AssertionSuccess();
}

// The hole rule applied to a flood fill of the background (6-neighbourhood; in one slice that is
// 4-neighbourhood): every candidate
// but the keep largest filled. False when keep cuts between candidates of equal size, where the
// choice is open.
inline bool reference_fill(Vol* m, int32_t keep) {
  Vol bg = *m;
  for (uint8_t& v : bg.vx) v = !v;
  const tt::Oracle3d o = tt::oracle_label3d(bg.vx.data(), m->slices, m->rows, m->cols, 6);
  std::vector<std::pair<int64_t, int>> cand;
  for (size_t i = 0; i < o.regions.size(); ++i) {
    const tt::OracleRegion3d& g = o.regions[i];
    if ((g.minslice != 0 && g.maxslice != m->slices - 1) ||
        (g.minrow != 0 && g.maxrow != m->rows - 1) || (g.mincol != 0 && g.maxcol != m->cols - 1))
      cand.push_back({g.voxels, int(i)});
  }
  std::sort(cand.begin(), cand.end());
  const int64_t nfill = std::max<int64_t>(0, int64_t(cand.size()) - std::max(keep, 0));
  if (nfill > 0 && nfill < int64_t(cand.size()) &&
      cand[size_t(nfill - 1)].first == cand[size_t(nfill)].first)
    return false;
  std::vector<uint8_t> fill(o.regions.size());
  for (int64_t i = 0; i < nfill; ++i) fill[size_t(cand[size_t(i)].second)] = 1;
  for (size_t i = 0; i < m->vx.size(); ++i)
    if (o.label[i] >= 0 && fill[size_t(o.label[i])]) m->vx[i] = 1;
  return true;
}

}  // namespace rt3
