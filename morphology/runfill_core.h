// Hole filling on runs, written once for the 2D stat image and the 3D stat volume: the
// background of a copy labelled with statistics, the candidates chosen by the shared hole rules,
// the runs of the holes to fill gathered into an image of their own and united with the image.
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

// label(image, region_capacity) labels the background components of the complemented copy with
// their sizes and boxes, compacted; -2 grows its region array in blocks of three rows' (slices'
// rows') worth, one "|" per growth.
template <class Image>
void fill_holes(Image* img, int32_t keep, void (*label)(Image*, int32_t), const char* fn) {
  namespace ops = tarnic::ops2d;
  Image copy = ops::copy_image(img, fn);
  setops::complement_rows(copy.rowtable, int64_t(ops::row_records(&copy)), copy.cols, fn);
  label(&copy, -2);
  const int32_t n = copy.nregions > 0 ? copy.nregions : 0;
  auto* holes = static_cast<hole*>(tarnic_calloc(size_t(n), sizeof(hole), fn));
  auto* fill = static_cast<uint8_t*>(tarnic_calloc(size_t(n), 1, fn));
  int64_t c = 0;
  for (int32_t i = 0; i < n; ++i)
    if (is_candidate(copy, copy.regions.data[i]))
      holes[c++] = hole{size_of(copy.regions.data[i]), i};
  holes_select(holes, c, keep, fill);
  Image filled = ops::alloc_like(&copy, 10, fn);
  for (int32_t i = 0; i < n; ++i)
    if (fill[i]) ops::add_region(&filled, &copy.regions.data[i], 10, fn);
  mem_free(holes);
  mem_free(fill);
  ops::free_image(&copy);
  ops::sort_rows(&filled);
  setops::union_rows(img->rowtable, filled.rowtable, int64_t(ops::row_records(img)), img->cols, fn);
  ops::free_image(&filled);
}

}  // namespace tarnic::runfill
