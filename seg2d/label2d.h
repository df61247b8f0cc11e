// The 2D run labellers: find the connected foreground regions of a line-segment image in one
// pass over its rows, in 4- or 8-neighbourhood.
//
// region_capacity: 1 or more is a fixed number of region records (an image that needs more ends
// the process with an "ERROR: " line); 0 or less starts the region array at
// (1 - region_capacity) x rows records and grows it by that block, printing one "|" per growth,
// before every row whose possible new regions ((cols+1)/2) could reach the capacity.
//
// The plain labellers keep every record they used (absorbed ones with a null `first`) and leave
// the `next` of each region's last run unwritten. The stat and statbig labellers keep only the
// live records, in creation order, set the region statistics and image totals, and store in the
// `next` of each region's last run the address of the region's own record (a region pointer held
// in a run pointer field).
//
// The builders (bin_2_ls, threshbyte_2_ls, threshshort_2_ls) return a new labelled image whose
// rows hold the maximal runs of the input's foreground; they refuse images wider than 65535
// columns (the stat builders also taller than 65535 rows) with an "ERROR: " line.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Plain image, labelled in place.
void linesegmentation2d_cc4(linesegmentation2d* image, int32_t region_capacity);
void linesegmentation2d_cc8(linesegmentation2d* image, int32_t region_capacity);

// Plain image built from rows x cols bytes of fg and bg and labelled in the same pass.
linesegmentation2d linesegmentation2d_bin_2_ls_cc4(const uint8_t* image, int32_t rows, int32_t cols,
                                                   uint8_t fg, uint8_t bg, int32_t region_capacity);
linesegmentation2d linesegmentation2d_bin_2_ls_cc8(const uint8_t* image, int32_t rows, int32_t cols,
                                                   uint8_t fg, uint8_t bg, int32_t region_capacity);

// Statbig image (64-bit statistics), labelled in place and compacted.
void linesegmentation2dstatbig_cc4(linesegmentation2dstatbig* image, int32_t region_capacity);
void linesegmentation2dstatbig_cc8(linesegmentation2dstatbig* image, int32_t region_capacity);

// Stat image (32-bit statistics), labelled in place and compacted.
void linesegmentation2dstat_cc4(linesegmentation2dstat* image, int32_t region_capacity);
void linesegmentation2dstat_cc8(linesegmentation2dstat* image, int32_t region_capacity);

// Stat image built from 8-bit grey pixels, foreground thresh_low <= v <= thresh_high (unsigned).
linesegmentation2dstat linesegmentation2dstat_threshbyte_2_ls_cc4(const uint8_t* pixels,
                                                                  int32_t rows, int32_t cols,
                                                                  uint8_t thresh_low,
                                                                  uint8_t thresh_high,
                                                                  int32_t region_capacity);
linesegmentation2dstat linesegmentation2dstat_threshbyte_2_ls_cc8(const uint8_t* pixels,
                                                                  int32_t rows, int32_t cols,
                                                                  uint8_t thresh_low,
                                                                  uint8_t thresh_high,
                                                                  int32_t region_capacity);

// Stat image built from signed 16-bit grey pixels, foreground thresh_low <= v <= thresh_high.
linesegmentation2dstat linesegmentation2dstat_threshshort_2_ls_cc4(const int16_t* pixels,
                                                                   int32_t rows, int32_t cols,
                                                                   int16_t thresh_low,
                                                                   int16_t thresh_high,
                                                                   int32_t region_capacity);
linesegmentation2dstat linesegmentation2dstat_threshshort_2_ls_cc8(const int16_t* pixels,
                                                                   int32_t rows, int32_t cols,
                                                                   int16_t thresh_low,
                                                                   int16_t thresh_high,
                                                                   int32_t region_capacity);

// Stat image built from binary bytes of fg and bg.
linesegmentation2dstat linesegmentation2dstat_bin_2_ls_cc4(const uint8_t* pixels, int32_t rows,
                                                           int32_t cols, uint8_t fg, uint8_t bg,
                                                           int32_t region_capacity);
linesegmentation2dstat linesegmentation2dstat_bin_2_ls_cc8(const uint8_t* pixels, int32_t rows,
                                                           int32_t cols, uint8_t fg, uint8_t bg,
                                                           int32_t region_capacity);
