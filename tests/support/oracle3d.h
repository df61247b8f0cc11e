// An independent oracle for the 3D labellers: a voxel flood fill over a 0/1 mask that counts each
// component's voxels, exposed faces, runs and bounding box; hand-made volumes from masks; and
// checks of a labelled volume against the oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "containers/records.h"
#include "support/region_lists.h"
#include "support/support.h"

namespace tt {

struct OracleRegion3d {
  int64_t voxels = 0, surface = 0, runs = 0;
  int32_t minslice = 0, maxslice = 0, minrow = 0, maxrow = 0, mincol = 0, maxcol = 0;
};

struct Oracle3d {
  int32_t slices = 0, rows = 0, cols = 0;
  // slices x rows x cols: -1 on background, else the component, numbered by first voxel in
  // raster order.
  std::vector<int32_t> label;
  std::vector<OracleRegion3d> regions;
  int64_t voxels = 0, surface = 0, runs = 0;
};

// Components of the nonzero bytes of mask (slices x rows x cols) in 6- or 26-neighbourhood.
Oracle3d oracle_label3d(const uint8_t* mask, int32_t slices, int32_t rows, int32_t cols,
                        int neighbourhood);

// A random 0/1 volume: each voxel foreground with probability density, optionally smoothed into
// blobs (passes of a 3 x 3 x 3 majority filter).
std::vector<uint8_t> random_volume(uint32_t seed, int32_t slices, int32_t rows, int32_t cols,
                                   double density, int smoothing);

// Volumes made by hand from a 0/1 mask (exact row arrays, `slice`, `row` 0, `next` null, no
// regions).
linesegmentation3d make_ls3d(const uint8_t* mask, int32_t slices, int32_t rows, int32_t cols);
linesegmentation3dstat make_ls3dstat(const uint8_t* mask, int32_t slices, int32_t rows,
                                     int32_t cols);
linesegmentation3dstatbig make_ls3dstatbig(const uint8_t* mask, int32_t slices, int32_t rows,
                                           int32_t cols);
// A mask from a list of voxels {slice, row, col}.
struct Voxel {
  int32_t s, r, c;
};
std::vector<uint8_t> mask_from_voxels(const std::vector<Voxel>& voxels, int32_t slices,
                                      int32_t rows, int32_t cols);
// Releases every block of such a volume (or of a labeller's result).
void release(linesegmentation3d* v);
void release(linesegmentation3dstat* v);
void release(linesegmentation3dstatbig* v);

// ---------------------------------------------------------------------------------------------
// Checks of labelled volumes.

template <class Volume>
constexpr bool has_stats3d() {
  return !std::is_same_v<Volume, linesegmentation3d>;
}
template <class Volume>
constexpr bool is_big3d() {
  return std::is_same_v<Volume, linesegmentation3dstatbig>;
}

// The regions of a labelled volume as text, record by record: each run as "slice:row:cs-ce" in
// list order from `first` to `last`, then the statistics; absorbed records as "-".
template <class Volume>
std::string dump_regions3d(const Volume& v) {
  std::ostringstream o;
  size_t total = 0;
  for (int64_t k = 0; k < int64_t(v.slices) * v.rows; ++k) total += size_t(v.rowtable[k].count);
  for (int32_t i = 0; i < v.regions.count; ++i) {
    const auto& r = v.regions.data[i];
    o << i << ":";
    if (!r.first) {
      o << " -\n";
      continue;
    }
    size_t n = 0;
    for (auto* x = r.first;; x = x->next) {
      o << " " << int64_t(x->slice) << ":" << int64_t(x->row) << ":" << int64_t(x->columnstart)
        << "-" << int64_t(x->columnend);
      if (x == r.last || ++n > total) break;
    }
    if constexpr (has_stats3d<Volume>()) {
      o << " | " << int64_t(r.volume) << " " << int64_t(r.surface) << " [" << int64_t(r.minslice)
        << "," << int64_t(r.maxslice) << "," << int64_t(r.minrow) << "," << int64_t(r.maxrow) << ","
        << int64_t(r.mincol) << "," << int64_t(r.maxcol) << "]";
      if constexpr (is_big3d<Volume>()) o << " runs " << r.linesegments;
    }
    o << "\n";
  }
  o << "nregions " << int64_t(v.nregions);
  if constexpr (is_big3d<Volume>())
    o << " linesegments " << v.linesegments << " voxels " << v.voxels << " surface " << v.surface;
  o << "\n";
  return o.str();
}

// The rows of a volume as text ("s:r: cs-ce cs-ce ...").
template <class Volume>
std::string dump_rows3d(const Volume& v) {
  std::ostringstream o;
  for (int32_t s = 0; s < v.slices; ++s)
    for (int32_t r = 0; r < v.rows; ++r) {
      o << s << ":" << r << ":";
      const auto& row = v.slicetable[s][r];
      for (int32_t i = 0; i < row.count; ++i)
        o << " " << int64_t(row.data[i].columnstart) << "-" << int64_t(row.data[i].columnend);
      o << "\n";
    }
  return o.str();
}

// A labelled volume against the oracle of its mask: every run carries its slice and row and lies
// on exactly one live list from `first` to `last`; each live region is exactly one component;
// statistics, compaction and back links for the stat and statbig volumes (the stat sums compared
// modulo their 32-bit width).
template <class Volume>
::testing::AssertionResult agrees_with_oracle3d(const Volume& v, const uint8_t* mask,
                                                int neighbourhood) {
  const Oracle3d o = oracle_label3d(mask, v.slices, v.rows, v.cols, neighbourhood);
  using Run = std::remove_pointer_t<decltype(v.regions.data[0].first)>;
  std::map<const Run*, int> owner;
  size_t total = 0;
  for (int32_t s = 0; s < v.slices; ++s)
    for (int32_t r = 0; r < v.rows; ++r) {
      const auto& row = v.slicetable[s][r];
      for (int32_t i = 0; i < row.count; ++i) {
        const Run& x = row.data[i];
        if (int64_t(x.slice) != s || int64_t(x.row) != r)
          return ::testing::AssertionFailure() << "run of " << s << ":" << r << " has "
                                               << int64_t(x.slice) << ":" << int64_t(x.row);
        owner[&x] = -1;
        ++total;
      }
    }
  constexpr bool compact = has_stats3d<Volume>();
  int live = 0;
  const auto component = [&](const Run* x) {
    return o.label[(size_t(x->slice) * size_t(v.rows) + size_t(x->row)) * size_t(v.cols) +
                   size_t(x->columnstart)];
  };
  const auto check = [&](int32_t i, const auto& r, int comp, int64_t voxels,
                         int64_t runs) -> ::testing::AssertionResult {
    const OracleRegion3d& w = o.regions[size_t(comp)];
    if (voxels != w.voxels || runs != w.runs)
      return ::testing::AssertionFailure()
             << "region " << i << " has " << voxels << " voxels, " << runs << " runs; component "
             << w.voxels << ", " << w.runs;
    if constexpr (compact) {
      using T = decltype(r.volume);
      if (r.volume != T(w.voxels) || r.surface != T(w.surface) ||
          int64_t(r.minslice) != w.minslice || int64_t(r.maxslice) != w.maxslice ||
          int64_t(r.minrow) != w.minrow || int64_t(r.maxrow) != w.maxrow ||
          int64_t(r.mincol) != w.mincol || int64_t(r.maxcol) != w.maxcol)
        return ::testing::AssertionFailure()
               << "statistics of region " << i << ": " << int64_t(r.volume) << " "
               << int64_t(r.surface) << " [" << int64_t(r.minslice) << "," << int64_t(r.maxslice)
               << "," << int64_t(r.minrow) << "," << int64_t(r.maxrow) << "," << int64_t(r.mincol)
               << "," << int64_t(r.maxcol) << "], want " << w.voxels << " " << w.surface << " ["
               << w.minslice << "," << w.maxslice << "," << w.minrow << "," << w.maxrow << ","
               << w.mincol << "," << w.maxcol << "]";
      if constexpr (is_big3d<Volume>())
        if (r.linesegments != w.runs)
          return ::testing::AssertionFailure()
                 << "region " << i << " counts " << r.linesegments << " runs";
      if (reinterpret_cast<const void*>(r.last->next) != static_cast<const void*>(&r))
        return ::testing::AssertionFailure() << "region " << i << " lacks its back link";
    }
    return ::testing::AssertionSuccess();
  };
  const ::testing::AssertionResult lists = check_region_lists(
      owner, total, v.regions.data, v.regions.count, compact, component, check, &live);
  if (!lists) return lists;
  for (const auto& [run, reg] : owner)
    if (reg == -1)
      return ::testing::AssertionFailure()
             << "run of " << int64_t(run->slice) << ":" << int64_t(run->row) << " at column "
             << int64_t(run->columnstart) << " on no list";
  if (size_t(live) != o.regions.size())
    return ::testing::AssertionFailure()
           << live << " live regions, " << o.regions.size() << " components";
  if constexpr (compact) {
    if (int64_t(v.nregions) != live || v.regions.count != live)
      return ::testing::AssertionFailure() << "nregions " << int64_t(v.nregions);
  } else if (v.nregions != 0) {
    return ::testing::AssertionFailure() << "nregions " << v.nregions;
  }
  if constexpr (is_big3d<Volume>()) {
    if (v.linesegments != o.runs || v.voxels != o.voxels || v.surface != o.surface)
      return ::testing::AssertionFailure()
             << "totals " << v.linesegments << " " << v.voxels << " " << v.surface;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tt
