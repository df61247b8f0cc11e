// The plain and stat volumes' operations under one name each, so that what both volumes have is
// tested over both as typed tests; byte volumes and their runs scanned voxel by voxel as the
// independent reference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "containers/containers.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/linesegmentation3dstat.h"

namespace tt3 {

template <class Volume>
struct api;

template <>
struct api<linesegmentation3d> {
  using region = region3d;
  static constexpr auto regions_alloc = &region3darray_alloc;
  static constexpr const char* name = "linesegmentation3d";
  static constexpr auto bin_2_ls = &linesegmentation3d_bin_2_ls;
  static constexpr auto ls_2_bin = &linesegmentation3d_ls_2_bin;
  static constexpr auto png_read = &linesegmentation3d_png_threshbyte_bin_2_ls;
  static constexpr auto init = &linesegmentation3d_init;
  static constexpr auto free = &linesegmentation3d_free;
  static constexpr auto copy = &linesegmentation3d_copy;
  static constexpr auto find_region = &linesegmentation3d_find_region;
  static constexpr auto keep_region = &linesegmentation3d_keep_region;
  static constexpr auto alloc_like = &linesegmentation3d_alloc_like;
  static constexpr auto add_region = &linesegmentation3d_add_region;
  static constexpr auto sort_rows = &linesegmentation3d_sort_rows;
};

template <>
struct api<linesegmentation3dstat> {
  using region = region3dstat;
  static constexpr auto regions_alloc = &region3dstatarray_alloc;
  static constexpr const char* name = "linesegmentation3dstat";
  static constexpr auto bin_2_ls = &linesegmentation3dstat_bin_2_ls;
  static constexpr auto ls_2_bin = &linesegmentation3dstat_ls_2_bin;
  static constexpr auto png_read = &linesegmentation3dstat_png_threshbyte_bin_2_ls;
  static constexpr auto init = &linesegmentation3dstat_init;
  static constexpr auto free = &linesegmentation3dstat_free;
  static constexpr auto copy = &linesegmentation3dstat_copy;
  static constexpr auto find_region = &linesegmentation3dstat_find_region;
  static constexpr auto keep_region = &linesegmentation3dstat_keep_region;
  static constexpr auto alloc_like = &linesegmentation3dstat_alloc_like;
  static constexpr auto add_region = &linesegmentation3dstat_add_region;
  static constexpr auto sort_rows = &linesegmentation3dstat_sort_rows;
};

using volume_types = ::testing::Types<linesegmentation3d, linesegmentation3dstat>;

// A byte volume and its dimensions.
struct Bytes {
  int slices = 0, rows = 0, cols = 0;
  std::vector<uint8_t> v;
  size_t at(int s, int r, int c) const { return (size_t(s) * rows + r) * cols + c; }
};

// Slices of text rows, '#' as 255 and anything else as 0.
inline Bytes bytes_of(const std::vector<std::vector<std::string>>& slices) {
  Bytes b;
  b.slices = int(slices.size());
  b.rows = b.slices ? int(slices[0].size()) : 0;
  b.cols = b.rows ? int(slices[0][0].size()) : 0;
  for (const auto& sl : slices)
    for (const auto& row : sl)
      for (char ch : row) b.v.push_back(ch == '#' ? 255 : 0);
  return b;
}

// A run moved by hand in row record k of a volume of 2 x 2 x 5 built from kBadRunBytes: past the
// last column (of a row inside the volume, spilling into the next row or slice, or of the last,
// past the buffer), or starting after its end. The slice and row fields name no row for the
// rasterisers: the run's place in the row table does.
struct BadRun {
  const char* what;
  int k, start, end;
};
inline const BadRun kBadRuns[] = {
    {"one past the last column, last row", 3, 3, 5},
    {"far past the last column, last row of a slice", 1, 0, 65535},
    {"starting past the last column", 3, 9, 9},
    {"starting after its end", 0, 4, 2},
    {"starting after its end at column 0", 2, 1, 0},
};
inline Bytes bad_run_bytes() { return bytes_of({{"#.##.", "...#."}, {"#....", ".###."}}); }

using Runs = std::vector<std::pair<int, int>>;

// The maximal runs of the nonzero bytes of row record k (s x rows + r), voxel by voxel.
inline Runs runs_of(const Bytes& b, size_t k) {
  Runs out;
  const uint8_t* p = b.v.data() + k * size_t(b.cols);
  for (int c = 0; c < b.cols; ++c) {
    if (!p[c]) continue;
    if (c > 0 && p[c - 1])
      out.back().second = c;
    else
      out.push_back({c, c});
  }
  return out;
}

template <class Volume>
Runs runs_of(const Volume& vol, size_t k) {
  Runs out;
  const linesegment3darray& row = vol.rowtable[k];
  for (int32_t i = 0; i < row.count; ++i)
    out.push_back({row.data[i].columnstart, row.data[i].columnend});
  return out;
}

// Every row of vol holds exactly the runs of b, with slice and row 0 and next null as built.
template <class Volume>
void expect_runs_of(const Volume& vol, const Bytes& b) {
  ASSERT_EQ(vol.slices, b.slices);
  ASSERT_EQ(vol.rows, b.rows);
  ASSERT_EQ(vol.cols, b.cols);
  EXPECT_EQ(vol.nregions, 0);
  EXPECT_EQ(vol.regions.count, 0);
  EXPECT_EQ(vol.regions.data, nullptr);
  for (int s = 0; s < b.slices; ++s) {
    ASSERT_EQ(vol.slicetable[s], vol.rowtable + size_t(s) * b.rows);
    for (int r = 0; r < b.rows; ++r) {
      const size_t k = size_t(s) * b.rows + r;
      EXPECT_EQ(runs_of(vol, k), runs_of(b, k)) << "slice " << s << " row " << r;
      const linesegment3darray& row = vol.rowtable[k];
      EXPECT_NE(row.data, nullptr);
      for (int32_t i = 0; i < row.count; ++i) {
        EXPECT_EQ(row.data[i].slice, 0);
        EXPECT_EQ(row.data[i].row, 0);
        EXPECT_EQ(row.data[i].next, nullptr);
      }
    }
  }
}

// The volume of bad_run_bytes with the run of case c set.
template <class Volume>
Volume with_bad_run(const BadRun& c) {
  const Bytes b = bad_run_bytes();
  Volume vol = api<Volume>::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
  linesegment3darray& row = vol.rowtable[c.k];
  linesegment3d& s = row.data[row.count - 1];
  s.columnstart = uint16_t(c.start);
  s.columnend = uint16_t(c.end);
  return vol;
}

}  // namespace tt3

namespace tt3 {

// The components of the nonzero voxels of b in 6-neighbourhood, numbered by first voxel in scan
// order (-1 on background), by flood fill.
inline std::vector<int> components(const Bytes& b, int* count) {
  std::vector<int> label(b.v.size(), -1);
  std::vector<size_t> stack;
  int n = 0;
  for (size_t i = 0; i < b.v.size(); ++i) {
    if (!b.v[i] || label[i] >= 0) continue;
    label[i] = n;
    stack.push_back(i);
    while (!stack.empty()) {
      const size_t j = stack.back();
      stack.pop_back();
      const int c = int(j % b.cols), r = int(j / b.cols % b.rows), s = int(j / b.cols / b.rows);
      const int nb[6][3] = {{s - 1, r, c}, {s + 1, r, c}, {s, r - 1, c},
                            {s, r + 1, c}, {s, r, c - 1}, {s, r, c + 1}};
      for (const auto& q : nb) {
        if (q[0] < 0 || q[0] >= b.slices || q[1] < 0 || q[1] >= b.rows || q[2] < 0 ||
            q[2] >= b.cols)
          continue;
        const size_t k = b.at(q[0], q[1], q[2]);
        if (b.v[k] && label[k] < 0) {
          label[k] = n;
          stack.push_back(k);
        }
      }
    }
    ++n;
  }
  *count = n;
  return label;
}

// Links a volume built from b by hand, as a labelling leaves it: every run gets its slice and
// row, every component a region record (in the order of its first voxel) whose runs are linked
// in scan order (reversed: against it); the last run links back to its record when back_links,
// else its next is null.
// The stat records get their volume and bounding box. Returns the voxel labels.
template <class Volume>
std::vector<int> link(Volume* vol, const Bytes& b, bool back_links = true, bool reversed = false) {
  int n = 0;
  std::vector<int> label = components(b, &n);
  vol->regions = api<Volume>::regions_alloc(n);
  vol->nregions = n;
  auto* regs = vol->regions.data;
  for (int s = 0; s < vol->slices; ++s)
    for (int r = 0; r < vol->rows; ++r) {
      linesegment3darray& row = vol->slicetable[s][r];
      for (int32_t i = 0; i < row.count; ++i) {
        linesegment3d* run = &row.data[i];
        run->slice = uint16_t(s);
        run->row = uint16_t(r);
        run->next = nullptr;
        auto& g = regs[label[b.at(s, r, run->columnstart)]];
        if (!g.first) {
          g.first = g.last = g.prevhead = g.prevlast = run;
          g.curcount = 1;
        } else if (reversed) {
          run->next = g.first;
          g.first = run;
        } else {
          g.last->next = run;
          g.last = run;
        }
        if constexpr (std::is_same_v<Volume, linesegmentation3dstat>) {
          const bool fresh = g.volume == 0;
          g.volume += uint32_t(run->columnend - run->columnstart + 1);
          const uint16_t box[6] = {uint16_t(s), uint16_t(r), run->columnstart,
                                   uint16_t(s), uint16_t(r), run->columnend};
          g.minslice = fresh ? box[0] : std::min(g.minslice, box[0]);
          g.minrow = fresh ? box[1] : std::min(g.minrow, box[1]);
          g.mincol = fresh ? box[2] : std::min(g.mincol, box[2]);
          g.maxslice = fresh ? box[3] : std::max(g.maxslice, box[3]);
          g.maxrow = fresh ? box[4] : std::max(g.maxrow, box[4]);
          g.maxcol = fresh ? box[5] : std::max(g.maxcol, box[5]);
        }
      }
    }
  if (back_links)
    for (int g = 0; g < n; ++g) regs[g].last->next = reinterpret_cast<linesegment3d*>(&regs[g]);
  return label;
}

// The regions met in the window, in the order of the reference: in each slice and row of the
// window within the volume, the first run, left to right, that meets the columns.
inline std::vector<int> regions_met(const Bytes& b, const std::vector<int>& label, int s, int r,
                                    int c, int ds, int dr, int dc) {
  std::vector<int> met;
  for (int sl = std::max(0, s - ds); sl <= std::min(s + ds, b.slices - 1); ++sl)
    for (int row = std::max(0, r - dr); row <= std::min(r + dr, b.rows - 1); ++row)
      for (auto [cs, ce] : runs_of(b, size_t(sl) * b.rows + row))
        if (ce >= c - dc) {
          if (cs <= c + dc) met.push_back(label[b.at(sl, row, cs)]);
          break;
        }
  return met;
}

}  // namespace tt3
