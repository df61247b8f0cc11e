// An independent oracle for the 2D labellers: a pixel flood fill over a 0/1 mask that counts each
// component's pixels, pixel edges (perimeter), runs and bounding box; hand-made line-segment
// images from masks; and checks of a labelled image against the oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "containers/records.h"
#include "memory/mem.h"
#include "support/region_lists.h"

namespace tt {

struct OracleRegion {
  int64_t pixels = 0, perimeter = 0, runs = 0;
  int32_t minrow = 0, maxrow = 0, mincol = 0, maxcol = 0;
};

struct Oracle {
  int32_t rows = 0, cols = 0;
  // rows x cols: -1 on background, else the component, numbered by first pixel in scan order.
  std::vector<int32_t> label;
  std::vector<OracleRegion> regions;
  int64_t pixels = 0, perimeter = 0, runs = 0;
};

// Components of the nonzero bytes of mask (rows x cols) in 4- or 8-neighbourhood.
Oracle oracle_label(const uint8_t* mask, int32_t rows, int32_t cols, int neighbourhood);

// A random 0/1 mask: each pixel foreground with probability density, optionally smoothed into
// blobs (a few passes of a majority filter).
std::vector<uint8_t> random_mask(uint32_t seed, int32_t rows, int32_t cols, double density,
                                 int smoothing);

// Exact run arrays for nrows rows of a 0/1 mask of cols columns (`row` 0, `next` null): the
// hand-made images and volumes share it.
template <class RowArray>
void rows_from_mask(RowArray* rows, size_t nrows, const uint8_t* mask, int32_t cols) {
  using Run = std::remove_pointer_t<decltype(RowArray::data)>;
  for (size_t k = 0; k < nrows; ++k) {
    const uint8_t* m = mask + k * size_t(cols);
    std::vector<std::pair<int32_t, int32_t>> runs;
    for (int32_t c = 0; c < cols;) {
      if (!m[c]) {
        ++c;
        continue;
      }
      const int32_t s = c;
      while (c < cols && m[c]) ++c;
      runs.push_back({s, c - 1});
    }
    RowArray& row = rows[k];
    row.count = int32_t(runs.size());
    row.data = static_cast<Run*>(mem_calloc(runs.size() + 1, sizeof(Run)));
    for (size_t i = 0; i < runs.size(); ++i) {
      row.data[i].columnstart = decltype(row.data[i].columnstart)(runs[i].first);
      row.data[i].columnend = decltype(row.data[i].columnend)(runs[i].second);
    }
  }
}

// Images made by hand from a 0/1 mask (exact row arrays, `row` 0, `next` null, no regions).
linesegmentation2d make_ls2d(const uint8_t* mask, int32_t rows, int32_t cols);
linesegmentation2dstat make_ls2dstat(const uint8_t* mask, int32_t rows, int32_t cols);
linesegmentation2dstatbig make_ls2dstatbig(const uint8_t* mask, int32_t rows, int32_t cols);
// Images from per-row lists of inclusive runs {cs, ce}.
using RunRows = std::vector<std::vector<std::pair<int, int>>>;
std::vector<uint8_t> mask_from_runs(const RunRows& rows, int32_t cols);
// Releases every block of such an image (or of a labeller's result).
void release(linesegmentation2d* im);
void release(linesegmentation2dstat* im);
void release(linesegmentation2dstatbig* im);

// ---------------------------------------------------------------------------------------------
// Checks of labelled images.

template <class Image>
constexpr bool has_stats() {
  return !std::is_same_v<Image, linesegmentation2d>;
}

// The regions of a labelled image as text, record by record: each run as "row:cs-ce" in list
// order from `first` to `last`, then the statistics; absorbed records as "-". Two images with
// the same text have the same records, lists and statistics.
template <class Image>
std::string dump_regions(const Image& im) {
  std::ostringstream o;
  size_t total = 0;
  for (int32_t k = 0; k < im.rows; ++k) total += size_t(im.rowtable[k].count);
  for (int32_t i = 0; i < im.regions.count; ++i) {
    const auto& r = im.regions.data[i];
    o << i << ":";
    if (!r.first) {
      o << " -\n";
      continue;
    }
    size_t n = 0;
    for (auto* x = r.first;; x = x->next) {
      o << " " << x->row << ":" << int64_t(x->columnstart) << "-" << int64_t(x->columnend);
      if (x == r.last || ++n > total) break;
    }
    if constexpr (has_stats<Image>()) {
      o << " | " << int64_t(r.linesegments) << " " << int64_t(r.surface) << " "
        << int64_t(r.perimeter) << " [" << int64_t(r.minrow) << "," << int64_t(r.maxrow) << ","
        << int64_t(r.mincol) << "," << int64_t(r.maxcol) << "]";
    }
    o << "\n";
  }
  if constexpr (has_stats<Image>()) {
    o << "nregions " << int64_t(im.nregions) << " linesegments " << int64_t(im.linesegments)
      << " pixels " << int64_t(im.pixels) << " perimeter " << int64_t(im.perimeter) << "\n";
  } else {
    o << "nregions " << int64_t(im.nregions) << "\n";
  }
  return o.str();
}

// The rows of an image as text ("k: cs-ce cs-ce ...").
template <class Image>
std::string dump_rows(const Image& im) {
  std::ostringstream o;
  for (int32_t k = 0; k < im.rows; ++k) {
    o << k << ":";
    for (int32_t i = 0; i < im.rowtable[k].count; ++i) {
      const auto& x = im.rowtable[k].data[i];
      o << " " << int64_t(x.columnstart) << "-" << int64_t(x.columnend);
    }
    o << "\n";
  }
  return o.str();
}

// A labelled image against the oracle of its mask: every run carries its row and lies on exactly
// one live list from `first` to `last`; each live region is exactly one component; statistics,
// totals, compaction and back links for the stat and statbig images.
template <class Image>
::testing::AssertionResult agrees_with_oracle(const Image& im, const uint8_t* mask,
                                              int neighbourhood) {
  const Oracle o = oracle_label(mask, im.rows, im.cols, neighbourhood);
  using Run = std::remove_pointer_t<decltype(im.regions.data[0].first)>;
  std::map<const Run*, int> owner;  // run -> region record
  size_t total = 0;
  for (int32_t k = 0; k < im.rows; ++k) {
    const auto& row = im.rowtable[k];
    for (int32_t i = 0; i < row.count; ++i) {
      const Run& x = row.data[i];
      if (x.row != k)
        return ::testing::AssertionFailure() << "run of row " << k << " has row " << x.row;
      owner[&x] = -1;
      ++total;
    }
  }
  const bool compact = has_stats<Image>();
  int live = 0;
  const auto component = [&](const Run* x) {
    return o.label[size_t(x->row) * size_t(im.cols) + size_t(x->columnstart)];
  };
  const auto check = [&](int32_t i, const auto& r, int comp, int64_t pixels,
                         int64_t runs) -> ::testing::AssertionResult {
    const OracleRegion& want = o.regions[size_t(comp)];
    if (pixels != want.pixels || runs != want.runs)
      return ::testing::AssertionFailure()
             << "region " << i << " has " << pixels << " pixels, " << runs << " runs; component "
             << want.pixels << ", " << want.runs;
    if constexpr (has_stats<Image>()) {
      if (int64_t(r.linesegments) != want.runs || int64_t(r.surface) != want.pixels ||
          int64_t(r.perimeter) != want.perimeter || int64_t(r.minrow) != want.minrow ||
          int64_t(r.maxrow) != want.maxrow || int64_t(r.mincol) != want.mincol ||
          int64_t(r.maxcol) != want.maxcol)
        return ::testing::AssertionFailure()
               << "statistics of region " << i << ": " << int64_t(r.linesegments) << " "
               << int64_t(r.surface) << " " << int64_t(r.perimeter) << " [" << int64_t(r.minrow)
               << "," << int64_t(r.maxrow) << "," << int64_t(r.mincol) << "," << int64_t(r.maxcol)
               << "], want " << want.runs << " " << want.pixels << " " << want.perimeter << " ["
               << want.minrow << "," << want.maxrow << "," << want.mincol << "," << want.maxcol
               << "]";
      if (reinterpret_cast<const void*>(r.last->next) != static_cast<const void*>(&r))
        return ::testing::AssertionFailure() << "region " << i << " lacks its back link";
    }
    return ::testing::AssertionSuccess();
  };
  const ::testing::AssertionResult lists = check_region_lists(
      owner, total, im.regions.data, im.regions.count, compact, component, check, &live);
  if (!lists) return lists;
  for (const auto& [run, reg] : owner)
    if (reg == -1)
      return ::testing::AssertionFailure() << "run of row " << run->row << " at column "
                                           << int64_t(run->columnstart) << " on no list";
  if (size_t(live) != o.regions.size())
    return ::testing::AssertionFailure()
           << live << " live regions, " << o.regions.size() << " components";
  if constexpr (has_stats<Image>()) {
    if (int64_t(im.nregions) != live || im.regions.count != live)
      return ::testing::AssertionFailure() << "nregions " << int64_t(im.nregions);
    // The stat totals are 32-bit sums; compare modulo the field's width.
    using T = decltype(im.pixels);
    if (im.linesegments != T(o.runs) || im.pixels != T(o.pixels) || im.perimeter != T(o.perimeter))
      return ::testing::AssertionFailure() << "totals " << int64_t(im.linesegments) << " "
                                           << int64_t(im.pixels) << " " << int64_t(im.perimeter);
  } else {
    if (im.nregions != 0) return ::testing::AssertionFailure() << "nregions " << im.nregions;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tt
