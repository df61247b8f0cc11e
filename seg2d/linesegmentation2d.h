// The plain 2D line-segment image: every row holds its maximal runs of foreground pixels in
// increasing column order. Built from bytes or read from a greyscale PNG file, rasterised back,
// copied, reduced to one region, or assembled from regions of another image.
//
// Columns are 16-bit: the builders and the reader refuse images wider than 65535 columns with an
// "ERROR: " line and exit status 1. Every new image has an empty region array and nregions 0.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Runs of the fg bytes of rows x cols bytes (row after row); bg separates runs.
linesegmentation2d linesegmentation2d_bin_2_ls(const uint8_t* image, int32_t rows, int32_t cols,
                                               uint8_t fg, uint8_t bg);
// Runs of the bytes v with thresh_low <= v <= thresh_high.
linesegmentation2d linesegmentation2d_threshbyte_bin_2_ls(const uint8_t* image, int32_t rows,
                                                          int32_t cols, uint8_t thresh_low,
                                                          uint8_t thresh_high);
// The same, read from a greyscale PNG file (bit depths 1, 2 and 4 widened over 0..255); refuses
// a file it cannot take with an "ERROR: " line and exit status 1.
linesegmentation2d linesegmentation2d_png_threshbyte_bin_2_ls(const char* path, uint8_t thresh_low,
                                                              uint8_t thresh_high);
// Fills bytes (rows x cols): bg everywhere, fg on every pixel of every run. A run past the last
// column or starting after its end ends the process with "ERROR: linesegmentation2d_ls_2_bin:
// row: run outside the image" and exit status 1 before it is written (bytes before it may be).
void linesegmentation2d_ls_2_bin(const linesegmentation2d* image, uint8_t fg, uint8_t bg,
                                 uint8_t* bytes);

linesegmentation2d linesegmentation2d_init();
// Releases every block; a freed or empty image may be freed again.
void linesegmentation2d_free(linesegmentation2d* image);
// Same dimensions, each row copied whole (row and next as they stand), empty region array.
linesegmentation2d linesegmentation2d_copy(const linesegmentation2d* image);

// The region of the first run (rows from the top, runs from the left) that meets rows
// row-d..row+d and columns col-d..col+d, found through the back link of its last run; null when
// none meets the window. Needs an image whose regions link back (after keep-region).
region2d* linesegmentation2d_find_region(linesegmentation2d* image, int32_t row, int32_t col,
                                         int32_t d);
// The image keeps *region only, its runs relinked in scan order with the last one linked back to
// the region's new record; *region is set to that record and nregions to 1.
void linesegmentation2d_keep_region(linesegmentation2d* image, region2d** region);

// Same dimensions, no runs, row_capacity runs reserved per row.
linesegmentation2d linesegmentation2d_alloc_like(const linesegmentation2d* image,
                                                 int32_t row_capacity);
// Appends a copy of every run of region (of a labelled image of the same dimensions) to the row
// named by its row; a row that reaches row_capacity grows once to (cols+1)/2 runs.
void linesegmentation2d_add_region(linesegmentation2d* image, const region2d* region,
                                   int32_t row_capacity);
// Sorts every row by columnstart.
void linesegmentation2d_sort_rows(linesegmentation2d* image);
