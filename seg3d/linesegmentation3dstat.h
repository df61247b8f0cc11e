// The 3D stat volume: the plain volume's twin whose regions carry statistics (volume, surface,
// bounding box). Its operations take the plain volume's steps; the dimensions are 16-bit alike.
#pragma once

#include <cstdint>

#include "containers/records.h"

linesegmentation3dstat linesegmentation3dstat_bin_2_ls(const uint8_t* bytes, int32_t slices,
                                                       int32_t rows, int32_t cols, uint8_t fg,
                                                       uint8_t bg);
// As the plain twin, refusing a run outside the volume alike.
void linesegmentation3dstat_ls_2_bin(const linesegmentation3dstat* volume, uint8_t fg, uint8_t bg,
                                     uint8_t* bytes);
linesegmentation3dstat linesegmentation3dstat_png_threshbyte_bin_2_ls(const char* prefix,
                                                                      int32_t slices,
                                                                      uint8_t thresh_low,
                                                                      uint8_t thresh_high);

linesegmentation3dstat linesegmentation3dstat_init();
void linesegmentation3dstat_free(linesegmentation3dstat* volume);
linesegmentation3dstat linesegmentation3dstat_copy(const linesegmentation3dstat* volume);

region3dstat* linesegmentation3dstat_find_region(linesegmentation3dstat* volume, int32_t slice,
                                                 int32_t row, int32_t col, int32_t d);
// The first region met in slices slice-ds..slice+ds, rows row-dr..row+dr, columns col-dc..col+dc
// whose volume exceeds min_volume; else the last region met; null when no run lies in the window.
region3dstat* linesegmentation3dstat_find_region_minvolume(
    linesegmentation3dstat* volume, int32_t slice, int32_t row, int32_t col, int32_t slice_distance,
    int32_t row_distance, int32_t col_distance, uint32_t min_volume);
void linesegmentation3dstat_keep_region(linesegmentation3dstat* volume, region3dstat** region);

linesegmentation3dstat linesegmentation3dstat_alloc_like(const linesegmentation3dstat* volume,
                                                         int32_t row_capacity);
void linesegmentation3dstat_add_region(linesegmentation3dstat* volume, const region3dstat* region,
                                       int32_t row_capacity);
void linesegmentation3dstat_sort_rows(linesegmentation3dstat* volume);
