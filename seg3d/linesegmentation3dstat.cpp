/*
 * The stat volume's entry points forward to the same ops3d templates as the plain volume, with the
 * stat record types. Here too, __func__ makes each refusal name the public function. Only the
 * region search differs: a second form takes a separate distance for each axis and a minimum
 * region volume.
 */
#include "seg3d/linesegmentation3dstat.h"

#include "seg3d/ops3d.h"
#include "seg3d/slicereader.h"

namespace ops = tarnic::ops3d;
using volume = linesegmentation3dstat;

volume linesegmentation3dstat_bin_2_ls(const uint8_t* bytes, int32_t slices, int32_t rows,
                                       int32_t cols, uint8_t fg, uint8_t bg) {
  return ops::bytes_2_ls<volume>(bytes, slices, rows, cols, fg, bg, __func__);
}

void linesegmentation3dstat_ls_2_bin(const volume* vol, uint8_t fg, uint8_t bg, uint8_t* bytes) {
  ops::ls_2_bin(vol, fg, bg, bytes, __func__);
}

volume linesegmentation3dstat_png_threshbyte_bin_2_ls(const char* prefix, int32_t slices,
                                                      uint8_t thresh_low, uint8_t thresh_high) {
  return ops::png_threshbyte_bin_2_ls<volume>(prefix, slices, thresh_low, thresh_high, __func__);
}

// Value-initialised, with dimensions zero and pointers null, so it may be freed as it stands.
volume linesegmentation3dstat_init() { return volume{}; }

void linesegmentation3dstat_free(volume* vol) { ops::free_image(vol); }

volume linesegmentation3dstat_copy(const volume* vol) { return ops::copy_image(vol, __func__); }

region3dstat* linesegmentation3dstat_find_region(volume* vol, int32_t slice, int32_t row,
                                                 int32_t col, int32_t d) {
  // Accepts any region and uses one d on all three axes, as the plain volume does.
  return ops::find_region(vol, slice, row, col, d, d, d, [](const region3dstat&) { return true; });
}

region3dstat* linesegmentation3dstat_find_region_minvolume(volume* vol, int32_t slice, int32_t row,
                                                           int32_t col, int32_t slice_distance,
                                                           int32_t row_distance,
                                                           int32_t col_distance,
                                                           uint32_t min_volume) {
  // The window spans slice ± slice_distance, row ± row_distance and column ± col_distance. The
  // test is strict: with min_volume 500, a region of volume 500 is passed over and one of 501 is
  // taken. min_volume is captured by value into the predicate.
  return ops::find_region(vol, slice, row, col, slice_distance, row_distance, col_distance,
                          [min_volume](const region3dstat& r) { return r.volume > min_volume; });
}

void linesegmentation3dstat_keep_region(volume* vol, region3dstat** region) {
  ops::keep_region(vol, region);
}

volume linesegmentation3dstat_alloc_like(const volume* vol, int32_t row_capacity) {
  return ops::alloc_like(vol, row_capacity, __func__);
}

void linesegmentation3dstat_add_region(volume* vol, const region3dstat* region,
                                       int32_t row_capacity) {
  ops::add_region(vol, region, row_capacity, __func__);
}

void linesegmentation3dstat_sort_rows(volume* vol) { ops::sort_rows(vol); }
