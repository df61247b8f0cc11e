/*
 * Ties the 2D stat image to the shared row-level set operations and the hole filler. Each
 * two-operand entry first checks that the sizes match. It then hands the row table, row count and
 * column count to the matching routine, passing its own name for error lines.
 */
#include "morphology/setops2d.h"

#include "containers/error.h"
#include "morphology/runfill_core.h"
#include "morphology/setops_core.h"
#include "seg2d/label2d.h"

namespace so = tarnic::setops;
using image = linesegmentation2dstat;

namespace {

// Both rows and cols must match, or the process ends. Equal sizes let the row routines take the
// row count and cols from a alone.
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

// b is not const because intersection_rows leaves b's rows complemented.
void linesegmentation2dstat_intersection(image* a, image* b) {
  check_same_size(a, b, __func__);
  so::intersection_rows(a->rowtable, b->rowtable, a->rows, a->cols, __func__);
}

void linesegmentation2dstat_difference(image* a, const image* b) {
  check_same_size(a, b, __func__);
  so::difference_rows(a->rowtable, b->rowtable, a->rows, a->cols, __func__);
}

// Background components are labelled with 4-connectivity (cc4).
void linesegmentation2dstat_fill_holes(image* img, int32_t keep) {
  tarnic::runfill::fill_holes(img, keep, linesegmentation2dstat_cc4, __func__);
}
