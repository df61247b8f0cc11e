// The 2D statbig image: 32-bit columns (no 65535 limit), 64-bit statistics and totals. Its
// labellers are declared in seg2d/label2d.h.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Runs of the pixels v with thresh_low <= v <= thresh_high of a greyscale PNG file (bit depths 1,
// 2 and 4 widened over 0..255); refuses a file it cannot take with an "ERROR: " line and exit
// status 1. Empty region array, nregions and totals 0.
linesegmentation2dstatbig linesegmentation2dstatbig_png_threshbyte_bin_2_ls(const char* path,
                                                                            uint8_t thresh_low,
                                                                            uint8_t thresh_high);
linesegmentation2dstatbig linesegmentation2dstatbig_init();
// Releases every block and zeroes dimensions, nregions and totals; may be called again.
void linesegmentation2dstatbig_free(linesegmentation2dstatbig* image);
