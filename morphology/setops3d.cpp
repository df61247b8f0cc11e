/*
 * Gives plain and stat 3D volumes set operations over their row tables. Templates over the volume
 * type check sizes and hand the shared row routines slices x rows rows as one flat array, so slice
 * boundaries play no part. Each public overload only instantiates a template, passing its own name
 * for error lines.
 */
#include "morphology/setops3d.h"

#include <cstdint>

#include "containers/error.h"
#include "morphology/setops_core.h"

namespace so = tarnic::setops;

namespace {

// The row table holds slices x rows records, slice after slice.
template <class Volume>
int64_t row_count(const Volume* v) {
  // An empty or negative axis gives zero rows, so the row loops do nothing. For example, 3 slices
  // of 4 rows give 12 rows.
  return v->slices > 0 && v->rows > 0 ? int64_t(v->slices) * int64_t(v->rows) : 0;
}

template <class Volume>
void check_same_size(const Volume* a, const Volume* b, const char* fn) {
  // All three extents must match, or the process ends with an "ERROR: " line.
  if (a->slices != b->slices || a->rows != b->rows || a->cols != b->cols)
    tarnic_fail(fn, "size", "operands should have the same slices, rows and cols", nullptr);
}

template <class Volume>
void complement(Volume* v, const char* fn) {
  so::complement_rows(v->rowtable, row_count(v), v->cols, fn);
}

template <class Volume>
void unite(Volume* a, const Volume* b, const char* fn) {
  check_same_size(a, b, fn);
  // After the size check, a's row count and cols also describe b.
  so::union_rows(a->rowtable, b->rowtable, row_count(a), a->cols, fn);
}

template <class Volume>
void intersect(Volume* a, Volume* b, const char* fn) {
  check_same_size(a, b, fn);
  // b stays non-const because intersection_rows leaves b's rows complemented.
  so::intersection_rows(a->rowtable, b->rowtable, row_count(a), a->cols, fn);
}

template <class Volume>
void subtract(Volume* a, const Volume* b, const char* fn) {
  check_same_size(a, b, fn);
  so::difference_rows(a->rowtable, b->rowtable, row_count(a), a->cols, fn);
}

}  // namespace

// Both overloads have one name, so __func__ gives the same name in error lines for plain and stat
// volumes.
void linesegmentation3d_complement(linesegmentation3d* vol) { complement(vol, __func__); }
void linesegmentation3d_complement(linesegmentation3dstat* vol) { complement(vol, __func__); }

void linesegmentation3d_union(linesegmentation3d* a, const linesegmentation3d* b) {
  unite(a, b, __func__);
}
void linesegmentation3d_union(linesegmentation3dstat* a, const linesegmentation3dstat* b) {
  unite(a, b, __func__);
}

void linesegmentation3d_intersection(linesegmentation3d* a, linesegmentation3d* b) {
  intersect(a, b, __func__);
}
void linesegmentation3d_intersection(linesegmentation3dstat* a, linesegmentation3dstat* b) {
  intersect(a, b, __func__);
}

void linesegmentation3d_difference(linesegmentation3d* a, const linesegmentation3d* b) {
  subtract(a, b, __func__);
}
void linesegmentation3d_difference(linesegmentation3dstat* a, const linesegmentation3dstat* b) {
  subtract(a, b, __func__);
}
