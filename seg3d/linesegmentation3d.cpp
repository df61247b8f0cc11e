/*
 * Binds the plain 3D volume's C entry points to the shared templates of tarnic::ops3d and the PNG
 * slice reader, each body one forwarding call. Every call that can refuse passes __func__, so its
 * "ERROR: " line names the public function rather than the template. The alias volume keeps each
 * body the same as the stat twin's.
 */
#include "seg3d/linesegmentation3d.h"

#include "seg3d/ops3d.h"
#include "seg3d/slicereader.h"

namespace ops = tarnic::ops3d;
using volume = linesegmentation3d;

volume linesegmentation3d_bin_2_ls(const uint8_t* bytes, int32_t slices, int32_t rows, int32_t cols,
                                   uint8_t fg, uint8_t bg) {
  return ops::bytes_2_ls<volume>(bytes, slices, rows, cols, fg, bg, __func__);
}

void linesegmentation3d_ls_2_bin(const volume* vol, uint8_t fg, uint8_t bg, uint8_t* bytes) {
  ops::ls_2_bin(vol, fg, bg, bytes, __func__);
}

volume linesegmentation3d_png_threshbyte_bin_2_ls(const char* prefix, int32_t slices,
                                                  uint8_t thresh_low, uint8_t thresh_high) {
  return ops::png_threshbyte_bin_2_ls<volume>(prefix, slices, thresh_low, thresh_high, __func__);
}

// Value-initialised: every dimension zero and every pointer null.
volume linesegmentation3d_init() { return volume{}; }

void linesegmentation3d_free(volume* vol) { ops::free_image(vol); }

volume linesegmentation3d_copy(const volume* vol) { return ops::copy_image(vol, __func__); }

region3d* linesegmentation3d_find_region(volume* vol, int32_t slice, int32_t row, int32_t col,
                                         int32_t d) {
  // The predicate accepts every region, so the first region met wins. The one d is the half-width
  // on all three axes; for example, d = 1 gives a 3 x 3 x 3 window.
  return ops::find_region(vol, slice, row, col, d, d, d, [](const region3d&) { return true; });
}

void linesegmentation3d_keep_region(volume* vol, region3d** region) {
  ops::keep_region(vol, region);
}

volume linesegmentation3d_alloc_like(const volume* vol, int32_t row_capacity) {
  return ops::alloc_like(vol, row_capacity, __func__);
}

void linesegmentation3d_add_region(volume* vol, const region3d* region, int32_t row_capacity) {
  ops::add_region(vol, region, row_capacity, __func__);
}

void linesegmentation3d_sort_rows(volume* vol) { ops::sort_rows(vol); }

int linesegmentation3d_compare_columnstart(const void* a, const void* b) {
  return compare_columnstart3d(a, b);
}
