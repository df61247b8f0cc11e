// The shapes and windows that take bit rows on images dense in runs set each run's columns in a
// bit row of the image's width: a run moved past the last column, one that starts after its end,
// and a row of runs all past the last column are refused before they are set.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "memory/mem.h"
#include "morphology/rundilate.h"
#include "morphology/runelem.h"
#include "morphology/runshapes.h"
#include "run_support.h"

namespace {

using image = linesegmentation2dstat;

enum class Bad { past_last_column, start_after_end, row_past_last_column };

// The last run of the last row that has one moved, or that row replaced by cols runs past the
// last column.
void spoil(image* img, Bad bad) {
  for (int32_t r = img->rows - 1; r >= 0; --r) {
    linesegment2darray& row = img->rowtable[r];
    if (!row.count) continue;
    linesegment2d& s = row.data[row.count - 1];
    if (bad == Bad::past_last_column) s.columnend = uint16_t(img->cols);
    if (bad == Bad::start_after_end) s.columnstart = uint16_t(s.columnend + 1);
    if (bad == Bad::row_past_last_column) {
      row.data = static_cast<linesegment2d*>(
          mem_realloc(row.data, size_t(img->cols) * sizeof(linesegment2d)));
      for (int32_t i = 0; i < img->cols; ++i)
        row.data[i] = {r, uint16_t(img->cols + 2 * i), uint16_t(img->cols + 2 * i), nullptr};
      row.count = img->cols;
    }
    return;
  }
}

TEST(RunChecks, BitRowsRefuseARunOutsideTheImage) {
  const rt::Mask m = rt::random_mask(5, 40, 150, 0.35, 0);
  structelem e = structelem_alloc(3, 3, 1, 1);
  for (int32_t i = 0; i < 9; ++i) e.data[i] = 1;
  static structsegments se;
  se = structelem_2_structsegments(&e);
  structelem_free(&e);
  const struct {
    const char* fn;
    std::function<void(image*)> call;
  } ops[] = {
      {"linesegmentation2dstat_dilate", [](image* a) { linesegmentation2dstat_dilate(a, &se); }},
      {"linesegmentation2dstat_dilate_square1",
       [](image* a) { linesegmentation2dstat_dilate_square1(a); }},
      {"linesegmentation2dstat_dilate_cross1",
       [](image* a) { linesegmentation2dstat_dilate_cross1(a); }},
      {"linesegmentation2dstat_dilate_vline",
       [](image* a) { linesegmentation2dstat_dilate_vline(a, 3); }},
      {"linesegmentation2dstat_dilate_rect",
       [](image* a) { linesegmentation2dstat_dilate_rect(a, 2, 2); }},
      {"linesegmentation2dstat_dilate_vline_steps",
       [](image* a) { linesegmentation2dstat_dilate_vline_steps(a, 5); }},
      {"linesegmentation2dstat_dilate_diamond_steps",
       [](image* a) { linesegmentation2dstat_dilate_diamond_steps(a, 5); }},
  };
  for (Bad bad : {Bad::past_last_column, Bad::start_after_end, Bad::row_past_last_column})
    for (const auto& op : ops) {
      image a = rt::to_ls(m);
      spoil(&a, bad);
      const auto r = tt::run_child([&] { op.call(&a); });
      EXPECT_EQ(r.status, 1) << op.fn << " " << int(bad);
      EXPECT_EQ(r.out, std::string("ERROR: ") + op.fn + ": row: run outside the image\n")
          << int(bad);
      tt::release(&a);
    }
  structsegments_free(&se);
}

}  // namespace
