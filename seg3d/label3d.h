// The 3D run labellers: find the connected foreground regions of a line-segment volume, slice
// after slice, in 6-neighbourhood (voxels sharing a face) or 26-neighbourhood (also an edge or a
// corner).
//
// region_capacity: 1 or more is a fixed number of region records (a volume that needs more ends
// the process with an "ERROR: " line); 0 or less starts the region array at
// (1 - region_capacity) x rows x slices records and grows it by that block, printing one "|" per
// growth, before every slice whose possible new regions could reach the capacity.
//
// The plain labellers keep every record they used (absorbed ones with a null `first`) and leave
// the `next` of each region's last run unwritten. The stat labellers keep only the live records,
// in creation order, with their volume, exposed surface and bounding box, and store in the
// `next` of each region's last run the address of the region's own record.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Plain volume, labelled in place.
void linesegmentation3d_cc6(linesegmentation3d* volume, int32_t region_capacity);
void linesegmentation3d_cc26(linesegmentation3d* volume, int32_t region_capacity);

// Stat volume (32-bit statistics), labelled in place and compacted.
void linesegmentation3dstat_cc6(linesegmentation3dstat* volume, int32_t region_capacity);
void linesegmentation3dstat_cc26(linesegmentation3dstat* volume, int32_t region_capacity);

// Slice-by-slice labelling: the volume is built from slices of bytes handed over one at a time
// and labelled while it is built, so that the caller never holds more than one slice. first takes
// slice 0 and the dimensions of the whole volume (each in 1..65535) and returns the new volume;
// next takes slice `slice` (1, 2, ..., slices-1, in order) and reads it with the volume's rows
// and cols, ignoring its own; end finishes the labelling (the end operations of one family are
// one operation). The result equals building the whole volume and labelling it stored. A call
// outside this order ends the process with an "ERROR: " line; a first while a sequence of the
// same family is open abandons that sequence (its volume keeps what was built, without regions
// finished). Each family keeps one state, shared by its neighbourhood twins.

// Plain volume from binary slices of fg and bg bytes.
linesegmentation3d linesegmentation3d_bin_2_ls_cc6_first(const uint8_t* data, int32_t rows,
                                                         int32_t cols, uint8_t fg, uint8_t bg,
                                                         int32_t slices, int32_t region_capacity);
void linesegmentation3d_bin_2_ls_cc6_next(linesegmentation3d* volume, const uint8_t* data,
                                          int32_t rows, int32_t cols, uint8_t fg, uint8_t bg,
                                          int32_t slice, int32_t region_capacity);
void linesegmentation3d_bin_2_ls_cc6_end(linesegmentation3d* volume);
linesegmentation3d linesegmentation3d_bin_2_ls_cc26_first(const uint8_t* data, int32_t rows,
                                                          int32_t cols, uint8_t fg, uint8_t bg,
                                                          int32_t slices, int32_t region_capacity);
void linesegmentation3d_bin_2_ls_cc26_next(linesegmentation3d* volume, const uint8_t* data,
                                           int32_t rows, int32_t cols, uint8_t fg, uint8_t bg,
                                           int32_t slice, int32_t region_capacity);
void linesegmentation3d_bin_2_ls_cc26_end(linesegmentation3d* volume);

// Stat volume from 8-bit grey slices, foreground thresh_low <= v <= thresh_high (unsigned), and
// from signed 16-bit grey slices (signed); the twelve operations share one state.
linesegmentation3dstat linesegmentation3dstat_threshbyte_2_ls_cc6_first(
    const uint8_t* data, int32_t rows, int32_t cols, uint8_t thresh_low, uint8_t thresh_high,
    int32_t slices, int32_t region_capacity);
void linesegmentation3dstat_threshbyte_2_ls_cc6_next(linesegmentation3dstat* volume,
                                                     const uint8_t* data, int32_t rows,
                                                     int32_t cols, uint8_t thresh_low,
                                                     uint8_t thresh_high, int32_t slice,
                                                     int32_t region_capacity);
void linesegmentation3dstat_threshbyte_2_ls_cc6_end(linesegmentation3dstat* volume);
linesegmentation3dstat linesegmentation3dstat_threshbyte_2_ls_cc26_first(
    const uint8_t* data, int32_t rows, int32_t cols, uint8_t thresh_low, uint8_t thresh_high,
    int32_t slices, int32_t region_capacity);
void linesegmentation3dstat_threshbyte_2_ls_cc26_next(linesegmentation3dstat* volume,
                                                      const uint8_t* data, int32_t rows,
                                                      int32_t cols, uint8_t thresh_low,
                                                      uint8_t thresh_high, int32_t slice,
                                                      int32_t region_capacity);
void linesegmentation3dstat_threshbyte_2_ls_cc26_end(linesegmentation3dstat* volume);
linesegmentation3dstat linesegmentation3dstat_threshshort_2_ls_cc6_first(
    const int16_t* data, int32_t rows, int32_t cols, int16_t thresh_low, int16_t thresh_high,
    int32_t slices, int32_t region_capacity);
void linesegmentation3dstat_threshshort_2_ls_cc6_next(linesegmentation3dstat* volume,
                                                      const int16_t* data, int32_t rows,
                                                      int32_t cols, int16_t thresh_low,
                                                      int16_t thresh_high, int32_t slice,
                                                      int32_t region_capacity);
void linesegmentation3dstat_threshshort_2_ls_cc6_end(linesegmentation3dstat* volume);
linesegmentation3dstat linesegmentation3dstat_threshshort_2_ls_cc26_first(
    const int16_t* data, int32_t rows, int32_t cols, int16_t thresh_low, int16_t thresh_high,
    int32_t slices, int32_t region_capacity);
void linesegmentation3dstat_threshshort_2_ls_cc26_next(linesegmentation3dstat* volume,
                                                       const int16_t* data, int32_t rows,
                                                       int32_t cols, int16_t thresh_low,
                                                       int16_t thresh_high, int32_t slice,
                                                       int32_t region_capacity);
void linesegmentation3dstat_threshshort_2_ls_cc26_end(linesegmentation3dstat* volume);

// Stat volume from binary slices of fg and bg bytes.
linesegmentation3dstat linesegmentation3dstat_bin_2_ls_cc6_first(const uint8_t* data, int32_t rows,
                                                                 int32_t cols, uint8_t fg,
                                                                 uint8_t bg, int32_t slices,
                                                                 int32_t region_capacity);
void linesegmentation3dstat_bin_2_ls_cc6_next(linesegmentation3dstat* volume, const uint8_t* data,
                                              int32_t rows, int32_t cols, uint8_t fg, uint8_t bg,
                                              int32_t slice, int32_t region_capacity);
void linesegmentation3dstat_bin_2_ls_cc6_end(linesegmentation3dstat* volume);
linesegmentation3dstat linesegmentation3dstat_bin_2_ls_cc26_first(const uint8_t* data, int32_t rows,
                                                                  int32_t cols, uint8_t fg,
                                                                  uint8_t bg, int32_t slices,
                                                                  int32_t region_capacity);
void linesegmentation3dstat_bin_2_ls_cc26_next(linesegmentation3dstat* volume, const uint8_t* data,
                                               int32_t rows, int32_t cols, uint8_t fg, uint8_t bg,
                                               int32_t slice, int32_t region_capacity);
void linesegmentation3dstat_bin_2_ls_cc26_end(linesegmentation3dstat* volume);
