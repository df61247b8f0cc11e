// The plain 3D line-segment volume: slices x rows rows of maximal runs of foreground voxels, in
// increasing column order, the row records slice after slice in one row table. Built from bytes
// or read from a stack of greyscale PNG slices, rasterised back, copied, reduced to one region,
// or assembled from regions of another volume.
//
// Slices, rows and columns are 16-bit: the builder and the reader refuse volumes of more than
// 65535 (or negative dimensions) with an "ERROR: " line and exit status 1. Every new volume has
// an empty region array and nregions 0.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Runs of the fg voxels of slices x rows x cols bytes, voxel (s, r, c) at (s x rows + r) x cols
// + c; refuses bytes that are neither fg nor bg.
linesegmentation3d linesegmentation3d_bin_2_ls(const uint8_t* bytes, int32_t slices, int32_t rows,
                                               int32_t cols, uint8_t fg, uint8_t bg);
// Fills bytes (slices x rows x cols): bg everywhere, fg on every voxel of every run. A run past
// the last column or starting after its end ends the process with "ERROR:
// linesegmentation3d_ls_2_bin: run: outside the volume" and exit status 1 before it is written.
void linesegmentation3d_ls_2_bin(const linesegmentation3d* volume, uint8_t fg, uint8_t bg,
                                 uint8_t* bytes);
// Slices 0..slices-1 from the files "<prefix>%06i.png", voxels with thresh_low <= v <=
// thresh_high as foreground (bit depths 1, 2 and 4 widened over 0..255). Refuses a file it
// cannot take, or one of another size than slice 0, with an "ERROR: " line naming the file and
// exit status 1.
linesegmentation3d linesegmentation3d_png_threshbyte_bin_2_ls(const char* prefix, int32_t slices,
                                                              uint8_t thresh_low,
                                                              uint8_t thresh_high);

linesegmentation3d linesegmentation3d_init();
// Releases every block; a freed or empty volume may be freed again.
void linesegmentation3d_free(linesegmentation3d* volume);
// Same dimensions, each row copied whole (slice, row and next as they stand), empty region array.
linesegmentation3d linesegmentation3d_copy(const linesegmentation3d* volume);

// The region of the first run (slices, then rows, ascending; the first run of a row) that meets
// slices slice-d..slice+d, rows row-d..row+d and columns col-d..col+d, found through the back
// link of its last run; null when none meets the window or the volume's regions do not link back
// (labelled without compaction, no regions). Meant for a volume after keep-region.
region3d* linesegmentation3d_find_region(linesegmentation3d* volume, int32_t slice, int32_t row,
                                         int32_t col, int32_t d);
// The volume keeps *region only, its runs relinked in scan order with the last one linked back to
// the region's new record; *region is set to that record and nregions to 1.
void linesegmentation3d_keep_region(linesegmentation3d* volume, region3d** region);

// Same dimensions, no runs, row_capacity runs reserved per row.
linesegmentation3d linesegmentation3d_alloc_like(const linesegmentation3d* volume,
                                                 int32_t row_capacity);
// Appends a copy of every run of region (of a labelled volume of the same dimensions) to the row
// named by its slice and row; a row that reaches row_capacity grows once to (cols+1)/2 runs.
// Refuses a run outside the volume and a row that would overflow.
void linesegmentation3d_add_region(linesegmentation3d* volume, const region3d* region,
                                   int32_t row_capacity);
// Sorts every row by columnstart.
void linesegmentation3d_sort_rows(linesegmentation3d* volume);
// Ascending unsigned columnstart of two linesegment3d, as compare_columnstart3d.
int linesegmentation3d_compare_columnstart(const void* a, const void* b);
