/*
 * Checks a run-stored structuring element, turns its rows into a plan of row distances and
 * entries, and hands that plan to the shared row driver, which rewrites the image rows in place;
 * the two entry points differ only in using every layer of runs or just the first.
 */
#include "morphology/rundilate.h"

#include "containers/error.h"
#include "morphology/rundilate_core.h"

namespace rd = tarnic::rundilate;

namespace {

void dilate_by(linesegmentation2dstat* img, const structsegments* se, bool all_layers,
               const char* fn) {
  if (se->layers < 1) tarnic_fail(fn, "layers", "should be at least 1", nullptr);
  if (se->rowsbefore < 0 || se->rowsafter < 0)
    tarnic_fail(fn, "rows", "should not be negative", nullptr);
  const int32_t layers = all_layers ? se->layers : 1;
  // With substitute false, rows outside the image are dropped rather than replaced by the output
  // row.
  rd::Plan plan(img->rows, img->cols, layers, false, fn);
  // Rows beyond the image's height never contribute: only those within it are visited.
  auto add_row = [&](structsegment* const* table, int32_t d, int64_t sign) {
    // When layer 0 of a row is empty, its later layers are never read.
    if (structsegment_is_empty(table[0][d])) return;  // an element row without runs
    for (int32_t l = 0; l < layers; ++l) {
      const structsegment& s = table[l][d];
      if (!structsegment_is_empty(s)) plan.add(l, sign * d, s.start, s.end);
    }
  };
  const int32_t reach = img->rows - 1;
  // Distance 0, the centre row, comes only from `before`, so the `after` loop starts at 1 and
  // never adds it twice.
  for (int32_t d = 0; d <= se->rowsbefore && d <= reach; ++d) add_row(se->before, d, -1);
  for (int32_t d = 1; d <= se->rowsafter && d <= reach; ++d) add_row(se->after, d, 1);
  rd::dilate_rows(img->rowtable, img->rows, img->cols, plan);
}

}  // namespace

void linesegmentation2dstat_dilate(linesegmentation2dstat* img, const structsegments* se) {
  dilate_by(img, se, true, __func__);
}

void linesegmentation2dstat_dilate_layer0(linesegmentation2dstat* img, const structsegments* se) {
  dilate_by(img, se, false, __func__);
}
