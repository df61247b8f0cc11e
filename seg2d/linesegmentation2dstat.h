// The 2D stat image: the plain image's twin whose regions carry statistics (runs, surface,
// perimeter, bounding box) and whose record carries the totals of a labelling.
//
// Columns and rows are 16-bit: the builders refuse images wider or taller than 65535, and zoom a
// factor whose result would be, with an "ERROR: " line and exit status 1. Every new image has an
// empty region array, nregions 0 and totals 0; only labelling sets them (keep-region nregions 1).
#pragma once

#include <cstdint>

#include "containers/records.h"

linesegmentation2dstat linesegmentation2dstat_bin_2_ls(const uint8_t* image, int32_t rows,
                                                       int32_t cols, uint8_t fg, uint8_t bg);
linesegmentation2dstat linesegmentation2dstat_threshbyte_bin_2_ls(const uint8_t* image,
                                                                  int32_t rows, int32_t cols,
                                                                  uint8_t thresh_low,
                                                                  uint8_t thresh_high);
// As the plain twin, refusing a run outside the image alike.
void linesegmentation2dstat_ls_2_bin(const linesegmentation2dstat* image, uint8_t fg, uint8_t bg,
                                     uint8_t* bytes);

linesegmentation2dstat linesegmentation2dstat_init();
void linesegmentation2dstat_free(linesegmentation2dstat* image);
linesegmentation2dstat linesegmentation2dstat_copy(const linesegmentation2dstat* image);

// The region of the first run within distance d of the pixel (as the plain twin), or null. Needs
// a labelled image (its last runs link back to their regions).
region2dstat* linesegmentation2dstat_find_region(linesegmentation2dstat* image, int32_t row,
                                                 int32_t col, int32_t d);
// Rows row-row_distance..row+row_distance, columns col-col_distance..col+col_distance: the first
// region met (one per row, its first run in the window) whose surface exceeds min_surface; else
// the region met last; null when no row meets the window.
region2dstat* linesegmentation2dstat_find_region_minsurface(linesegmentation2dstat* image,
                                                            int32_t row, int32_t col,
                                                            int32_t row_distance,
                                                            int32_t col_distance,
                                                            uint32_t min_surface);
// Keeps *region only (statistics and the image totals unchanged); *region is set to its new
// record and nregions to 1.
void linesegmentation2dstat_keep_region(linesegmentation2dstat* image, region2dstat** region);

linesegmentation2dstat linesegmentation2dstat_alloc_like(const linesegmentation2dstat* image,
                                                         int32_t row_capacity);
void linesegmentation2dstat_add_region(linesegmentation2dstat* image, const region2dstat* region,
                                       int32_t row_capacity);
void linesegmentation2dstat_sort_rows(linesegmentation2dstat* image);
// Every pixel enlarged to factor x factor pixels (a factor below 1 counts as 1). Refuses a run
// outside the image as ls_2_bin does.
linesegmentation2dstat linesegmentation2dstat_zoom(const linesegmentation2dstat* image,
                                                   int32_t factor);
