/*
 * Gives the 2D stat image the plain twin's wrappers over ops2d, plus a finder that prefers regions
 * above a surface and a zoom. Zoom first checks every run with check_runs, then scales the columns
 * of each source row once and copies that scaled row into all of the output rows it spans.
 */
#include "seg2d/linesegmentation2dstat.h"

#include "seg2d/ops2d.h"

namespace ops = tarnic::ops2d;
using image = linesegmentation2dstat;

image linesegmentation2dstat_bin_2_ls(const uint8_t* bytes, int32_t rows, int32_t cols, uint8_t fg,
                                      uint8_t bg) {
  return ops::bytes_2_ls<image>(bytes, rows, cols, false, fg, bg, __func__);
}

image linesegmentation2dstat_threshbyte_bin_2_ls(const uint8_t* bytes, int32_t rows, int32_t cols,
                                                 uint8_t thresh_low, uint8_t thresh_high) {
  return ops::bytes_2_ls<image>(bytes, rows, cols, true, thresh_low, thresh_high, __func__);
}

void linesegmentation2dstat_ls_2_bin(const image* img, uint8_t fg, uint8_t bg, uint8_t* bytes) {
  ops::ls_2_bin(img, fg, bg, bytes, __func__);
}

image linesegmentation2dstat_init() { return image{}; }

void linesegmentation2dstat_free(image* img) { ops::free_image(img); }

image linesegmentation2dstat_copy(const image* img) { return ops::copy_image(img, __func__); }

region2dstat* linesegmentation2dstat_find_region(image* img, int32_t row, int32_t col, int32_t d) {
  return ops::find_region(img, row, col, d, d, [](const region2dstat&) { return true; });
}

region2dstat* linesegmentation2dstat_find_region_minsurface(image* img, int32_t row, int32_t col,
                                                            int32_t row_distance,
                                                            int32_t col_distance,
                                                            uint32_t min_surface) {
  // The comparison is strict: a region whose surface equals min_surface is not accepted, so the
  // search goes on and may fall back to the last region met.
  return ops::find_region(img, row, col, row_distance, col_distance,
                          [min_surface](const region2dstat& r) { return r.surface > min_surface; });
}

void linesegmentation2dstat_keep_region(image* img, region2dstat** region) {
  ops::keep_region(img, region);
}

image linesegmentation2dstat_alloc_like(const image* img, int32_t row_capacity) {
  return ops::alloc_like(img, row_capacity, __func__);
}

void linesegmentation2dstat_add_region(image* img, const region2dstat* region,
                                       int32_t row_capacity) {
  ops::add_region(img, region, row_capacity, __func__);
}

void linesegmentation2dstat_sort_rows(image* img) { ops::sort_rows(img); }

image linesegmentation2dstat_zoom(const image* img, int32_t factor) {
  // A run past the last column would wrap round the 16-bit columns of the zoomed image.
  ops::check_runs(img, __func__);
  // A factor of 0 or below gives k 1, a plain copy of the rows.
  const int32_t k = factor < 1 ? 1 : factor;
  // The products are formed in 64 bits so that k times rows cannot overflow before the limit test.
  const int64_t rows = int64_t{k} * img->rows, cols = int64_t{k} * img->cols;
  // For example, 30000 rows at factor 3 make 90000 rows and are refused.
  if (rows > 65535 || cols > 65535)
    tarnic_fail(__func__, "factor", "zoomed image should be <= 65535 rows and columns", nullptr);
  // new_image gives every row an empty run array and no regions, so the result carries nregions 0
  // and totals 0.
  image out =
      ops::new_image<image>(static_cast<int32_t>(rows), static_cast<int32_t>(cols), __func__);
  for (int32_t i = 0; i < img->rows; ++i) {
    const linesegment2darray& src = img->rowtable[i];
    linesegment2darray& first = out.rowtable[i * k];
    // Source row i becomes output rows i*k to i*k+k-1; the first of them gets its own copy of the
    // runs, scaled below.
    first = ops::row_copy<linesegment2darray>(src.data, src.count);
    for (int32_t j = 0; j < first.count; ++j) {
      linesegment2d& s = first.data[j];
      s.columnstart = static_cast<uint16_t>(s.columnstart * k);
      // Pixel c covers columns c*k to c*k+k-1. With k 3, run 2..4 becomes 6..14, since (4+1)*3-1
      // is 14. Because check_runs ensured columnend < cols, the result is below k*cols, at most
      // 65535, so it fits 16 bits.
      s.columnend = static_cast<uint16_t>((s.columnend + 1) * k - 1);
    }
    // The other k-1 rows copy the already scaled first row rather than scaling again.
    for (int32_t r = 1; r < k; ++r)
      out.rowtable[i * k + r] = ops::row_copy<linesegment2darray>(first.data, first.count);
  }
  return out;
}
