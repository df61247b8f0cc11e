/*
 * Gives the plain 2D image its named operations as thin wrappers over the shared ops2d templates,
 * each passing its own name through __func__ so that refusals print it. Builders turn bytes or a
 * PNG into rows of runs and ls_2_bin rasterises them back. find_region and keep_region follow the
 * next links that a labelling leaves in the runs. alloc_like, add_region and sort_rows assemble an
 * image from regions: add_region only appends, so sort_rows restores increasing column order.
 */
#include "seg2d/linesegmentation2d.h"

#include "seg2d/ops2d.h"
#include "seg2d/ops2d_png.h"

namespace ops = tarnic::ops2d;
using image = linesegmentation2d;

image linesegmentation2d_bin_2_ls(const uint8_t* bytes, int32_t rows, int32_t cols, uint8_t fg,
                                  uint8_t bg) {
  // With threshold false, a and b are the fg and bg bytes that the run extractor separates.
  return ops::bytes_2_ls<image>(bytes, rows, cols, false, fg, bg, __func__);
}

image linesegmentation2d_threshbyte_bin_2_ls(const uint8_t* bytes, int32_t rows, int32_t cols,
                                             uint8_t thresh_low, uint8_t thresh_high) {
  // With threshold true, each row is first mapped to 1 or 0 by the range, then extracted as fg 1
  // among bg 0.
  return ops::bytes_2_ls<image>(bytes, rows, cols, true, thresh_low, thresh_high, __func__);
}

image linesegmentation2d_png_threshbyte_bin_2_ls(const char* path, uint8_t thresh_low,
                                                 uint8_t thresh_high) {
  return ops::png_threshbyte_bin_2_ls<image>(path, thresh_low, thresh_high, __func__);
}

void linesegmentation2d_ls_2_bin(const image* img, uint8_t fg, uint8_t bg, uint8_t* bytes) {
  ops::ls_2_bin(img, fg, bg, bytes, __func__);
}

// A value-initialised record with null tables and zero dimensions, which free accepts.
image linesegmentation2d_init() { return image{}; }

void linesegmentation2d_free(image* img) { ops::free_image(img); }

image linesegmentation2d_copy(const image* img) { return ops::copy_image(img, __func__); }

region2d* linesegmentation2d_find_region(image* img, int32_t row, int32_t col, int32_t d) {
  // Accepting every region makes the first region met the answer; rows and columns share the
  // distance d.
  return ops::find_region(img, row, col, d, d, [](const region2d&) { return true; });
}

void linesegmentation2d_keep_region(image* img, region2d** region) {
  ops::keep_region(img, region);
}

image linesegmentation2d_alloc_like(const image* img, int32_t row_capacity) {
  return ops::alloc_like(img, row_capacity, __func__);
}

void linesegmentation2d_add_region(image* img, const region2d* region, int32_t row_capacity) {
  ops::add_region(img, region, row_capacity, __func__);
}

void linesegmentation2d_sort_rows(image* img) { ops::sort_rows(img); }
