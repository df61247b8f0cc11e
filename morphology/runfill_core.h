// Hole filling on runs, written once for the 2D stat image and the 3D stat volume: the
// background labelled with statistics, the candidates chosen by the shared hole rules, and the
// image rebuilt from the background that stays.
//
// The image united with the filled holes is the complement of the background less those holes,
// so the runs of the holes are marked where they lie instead of being gathered, sorted and united:
// each row of the background is read once, in its own order, and a row without a filled hole
// keeps its runs.
#pragma once

#include <cstdint>
#include <cstring>

#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/hole_rules.h"
#include "morphology/setops_core.h"
#include "seg2d/ops2d.h"

namespace tarnic::runfill {

inline bool is_candidate(const linesegmentation2dstat& img, const region2dstat& r) {
  return hole_candidate(r.minrow, r.maxrow, img.rows, r.mincol, r.maxcol, img.cols);
}
inline bool is_candidate(const linesegmentation3dstat& v, const region3dstat& r) {
  return hole_candidate(r.minslice, r.maxslice, v.slices, r.minrow, r.maxrow, v.rows, r.mincol,
                        r.maxcol, v.cols);
}
inline uint64_t size_of(const region2dstat& r) { return r.surface; }
inline uint64_t size_of(const region3dstat& r) { return r.volume; }
// What marking a region's runs costs: its runs, or in 3D, where the record does not count them,
// its voxels.
inline uint64_t walk_of(const region2dstat& r) { return r.linesegments; }
inline uint64_t walk_of(const region3dstat& r) { return r.volume; }

// A row value that no labelled run holds: -1, or 65535 in 16 bits, which the at most 65535 rows
// of such an image never reach.
template <class Run>
constexpr auto kMarked = static_cast<decltype(Run::row)>(-1);

// The background of img: every row's gaps within 0..cols-1, each in a block of exactly their
// number. Only the columns are written; the labelling writes the rest of every run.
template <class Image>
Image background(const Image* img, const char* fn) {
  using Run = ops2d::run_t<Image>;
  Image bg = ops2d::new_like(img, fn);
  const size_t n = ops2d::row_records(img);
  const int32_t cols = img->cols;
  for (size_t i = 0; i < n; ++i) {
    const auto& row = img->rowtable[i];
    const int32_t m = row.count;
    int32_t gaps = cols > 0;
    if (m > 0)
      gaps = m + 1 - (row.data[0].columnstart == 0) - (row.data[m - 1].columnend == cols - 1);
    auto& out = bg.rowtable[i];
    out.data =
        static_cast<Run*>(tarnic_realloc(nullptr, size_t(gaps > 0 ? gaps : 1) * sizeof(Run), fn));
    out.count = setops::complement_runs(row.data, m, cols, out.data);
  }
  return bg;
}

// Marks the runs of the regions i of bg for which pick(i) holds and flags their row records. A
// list walk is a chain of dependent loads through rows far apart, so several lists are walked
// side by side and their cache misses overlap.
template <class Image, class Pick>
void mark_runs(const Image& bg, Pick pick, uint8_t* changed) {
  using Run = ops2d::run_t<Image>;
  constexpr int kChains = 16;
  const ops2d::region_t<Image>* const regions = bg.regions.data;
  const int32_t n = bg.nregions;
  const int64_t rows = bg.rows;
  Run* cur[kChains];
  Run* last[kChains];
  int32_t next = 0;
  auto refill = [&](int slot) {
    for (; next < n; ++next)
      if (pick(next) && regions[next].first) {
        cur[slot] = regions[next].first;
        last[slot] = regions[next].last;
        ++next;
        return true;
      }
    return false;
  };
  int active = 0;
  while (active < kChains && refill(active)) ++active;
  while (active > 0) {
    for (int i = 0; i < active;) {
      Run* const s = cur[i];
      Run* const after = s->next;  // the back link at the last run, never followed
      int64_t k = int64_t(s->row);
      if constexpr (ops2d::volume_v<Image>) k += int64_t(s->slice) * rows;
      changed[k] = 1;
      s->row = kMarked<Run>;
      if (s != last[i]) {
        cur[i++] = after;
      } else if (refill(i)) {
        ++i;
      } else {
        --active;
        cur[i] = cur[active];
        last[i] = last[active];
      }
    }
  }
}

// label(image, region_capacity) labels the background components with their sizes and boxes,
// compacted; -2 grows its region array in blocks of three rows' (slices' rows') worth, one "|"
// per growth. The rows of img end as the union leaves them: maximal runs, each with only its
// columns set (row, slice 0, next null).
template <class Image>
void fill_holes(Image* img, int32_t keep, void (*label)(Image*, int32_t), const char* fn) {
  using Run = ops2d::run_t<Image>;
  namespace ops = tarnic::ops2d;
  Image bg = background(img, fn);
  label(&bg, -2);
  const int32_t n = bg.nregions > 0 ? bg.nregions : 0;
  auto* holes = static_cast<hole*>(tarnic_calloc(size_t(n), sizeof(hole), fn));
  auto* fill = static_cast<uint8_t*>(tarnic_calloc(size_t(n), 1, fn));
  int64_t c = 0;
  for (int32_t i = 0; i < n; ++i)
    if (is_candidate(bg, bg.regions.data[i])) holes[c++] = hole{size_of(bg.regions.data[i]), i};
  holes_select(holes, c, keep, fill);
  mem_free(holes);

  // The smaller side is marked: the filled holes, or the background that stays (on noise nearly
  // all of the background is filled), every row then being rebuilt.
  uint64_t all = 0, filled = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t w = walk_of(bg.regions.data[i]);
    all += w;
    filled += fill[i] ? w : 0;
  }
  const bool mark_kept = filled > all - filled;
  const size_t nrows = ops::row_records(img);
  auto* changed = static_cast<uint8_t*>(tarnic_calloc(nrows, 1, fn));
  if (mark_kept) {
    mark_runs(
        bg, [fill](int32_t i) { return !fill[i]; }, changed);
    std::memset(changed, 1, nrows);
  } else {
    mark_runs(
        bg, [fill](int32_t i) { return fill[i] != 0; }, changed);
  }
  mem_free(fill);

  setops::Scratch<Run> s(img->cols, fn);
  for (size_t i = 0; i < nrows; ++i) {
    auto& row = img->rowtable[i];
    if (!changed[i]) {
      for (int32_t j = 0; j < row.count; ++j) {
        Run r{};
        setops::set_columns(r, row.data[j].columnstart, row.data[j].columnend);
        row.data[j] = r;
      }
      continue;
    }
    // The background that stays, then its gaps. The scratch only ever receives columns.
    const auto& b = bg.rowtable[i];
    int32_t m = 0;
    for (int32_t j = 0; j < b.count; ++j) {
      setops::set_columns(s.p[m], b.data[j].columnstart, b.data[j].columnend);
      m += (b.data[j].row == kMarked<Run>) == mark_kept;
    }
    setops::store_row(&row, s.p, setops::complement_runs(s.p, m, img->cols, s.p), fn);
  }
  mem_free(changed);
  ops::free_image(&bg);
}

}  // namespace tarnic::runfill
