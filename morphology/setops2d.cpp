#include "morphology/setops2d.h"

#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/hole_rules.h"
#include "morphology/setops_core.h"
#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2dstat.h"

namespace so = tarnic::setops;
using image = linesegmentation2dstat;

namespace {

void check_same_size(const image* a, const image* b, const char* fn) {
  if (a->rows != b->rows || a->cols != b->cols)
    tarnic_fail(fn, "size", "operands should have the same rows and cols", nullptr);
}

}  // namespace

void linesegmentation2dstat_complement(image* img) {
  so::complement_rows(img->rowtable, img->rows, img->cols, __func__);
}

void linesegmentation2dstat_union(image* a, const image* b) {
  check_same_size(a, b, __func__);
  so::union_rows(a->rowtable, b->rowtable, a->rows, a->cols, __func__);
}

void linesegmentation2dstat_intersection(image* a, image* b) {
  check_same_size(a, b, __func__);
  so::intersection_rows(a->rowtable, b->rowtable, a->rows, a->cols, __func__);
}

void linesegmentation2dstat_difference(image* a, const image* b) {
  check_same_size(a, b, __func__);
  so::difference_rows(a->rowtable, b->rowtable, a->rows, a->cols, __func__);
}

void linesegmentation2dstat_fill_holes(image* img, int32_t keep) {
  image copy = linesegmentation2dstat_copy(img);
  linesegmentation2dstat_complement(&copy);
  linesegmentation2dstat_cc4(&copy, -2);
  const int32_t n = copy.nregions;
  auto* holes =
      static_cast<tarnic::hole*>(tarnic_calloc(size_t(n), sizeof(tarnic::hole), __func__));
  auto* fill = static_cast<uint8_t*>(tarnic_calloc(size_t(n), 1, __func__));
  int64_t c = 0;
  for (int32_t i = 0; i < n; ++i) {
    const region2dstat& r = copy.regions.data[i];
    if (tarnic::hole_candidate(r.minrow, r.maxrow, copy.rows, r.mincol, r.maxcol, copy.cols))
      holes[c++] = tarnic::hole{r.surface, i};
  }
  tarnic::holes_select(holes, c, keep, fill);
  image filled = linesegmentation2dstat_alloc_like(&copy, 10);
  for (int32_t i = 0; i < n; ++i)
    if (fill[i]) linesegmentation2dstat_add_region(&filled, &copy.regions.data[i], 10);
  mem_free(holes);
  mem_free(fill);
  linesegmentation2dstat_free(&copy);
  linesegmentation2dstat_sort_rows(&filled);
  linesegmentation2dstat_union(img, &filled);
  linesegmentation2dstat_free(&filled);
}
