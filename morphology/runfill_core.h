// Hole filling on runs, written once for the 2D stat image and the 3D stat volume: the
// background labelled with statistics, the candidates chosen by the shared hole rules, and the
// image rebuilt from the background that stays.
//
// The image united with the filled holes is the complement of the background less those holes,
// so the runs of the holes are marked where they lie instead of being gathered, sorted and united:
// each row of the background is read once, in its own order.
#pragma once

#include <cstdint>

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

// Marks the runs of the regions[i] (i < n) for which pick(i) holds. A list walk is a chain of
// dependent loads through rows far apart, so several lists are walked side by side and their
// cache misses overlap.
template <class Region, class Pick>
void mark_runs(const Region* regions, int32_t n, Pick pick) {
  using Run = std::remove_pointer_t<decltype(Region::first)>;
  constexpr int kChains = 16;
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
// per growth. The image's own rows hold its background while it is labelled, so nothing of the
// size of the image is taken; its record (regions, nregions, totals) comes back as it was. The
// rows end as the union leaves them: maximal runs, each with only its columns set (row, slice 0,
// next null).
template <class Image>
void fill_holes(Image* img, int32_t keep, void (*label)(Image*, int32_t), const char* fn) {
  using Run = ops2d::run_t<Image>;
  namespace ops = tarnic::ops2d;
  const size_t nrows = ops::row_records(img);
  const Image record = *img;
  img->regions = ops::regions_t<Image>{};
  setops::complement_rows(img->rowtable, int64_t(nrows), img->cols, fn);
  label(img, -2);
  ops::regions_t<Image> bg = img->regions;
  const int32_t n = img->nregions > 0 ? img->nregions : 0;
  *img = record;

  auto* holes = static_cast<hole*>(tarnic_calloc(size_t(n), sizeof(hole), fn));
  auto* fill = static_cast<uint8_t*>(tarnic_calloc(size_t(n), 1, fn));
  int64_t c = 0;
  for (int32_t i = 0; i < n; ++i)
    if (is_candidate(*img, bg.data[i])) holes[c++] = hole{size_of(bg.data[i]), i};
  holes_select(holes, c, keep, fill);
  mem_free(holes);

  // The smaller side is marked: the filled holes, or the background that stays (on noise nearly
  // all of the background is filled).
  uint64_t all = 0, filled = 0;
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t w = walk_of(bg.data[i]);
    all += w;
    filled += fill[i] ? w : 0;
  }
  const bool mark_kept = filled > all - filled;
  if (mark_kept)
    mark_runs(bg.data, n, [fill](int32_t i) { return !fill[i]; });
  else
    mark_runs(bg.data, n, [fill](int32_t i) { return fill[i] != 0; });
  mem_free(fill);
  ops::array_free(&bg);

  // Each row: the background that stays, then its gaps. The scratch only ever receives columns.
  setops::Scratch<Run> s(img->cols, fn);
  for (size_t i = 0; i < nrows; ++i) {
    auto& row = img->rowtable[i];
    int32_t m = 0;
    for (int32_t j = 0; j < row.count; ++j) {
      setops::set_columns(s.p[m], row.data[j].columnstart, row.data[j].columnend);
      m += (row.data[j].row == kMarked<Run>) == mark_kept;
    }
    setops::store_row(&row, s.p, setops::complement_runs(s.p, m, img->cols, s.p), fn);
  }
}

}  // namespace tarnic::runfill
