// The 3D statbig volume: runs with 32-bit slices, rows and columns (no 65535 limit), regions with
// 64-bit statistics and their run count, and four 64-bit totals set by the labellers.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Runs of the voxels v with thresh_low <= v <= thresh_high of the greyscale PNG slices
// "<prefix>000000.png" .. (slices of them); refuses a slice it cannot take with an "ERROR: " line
// naming the slice file and exit status 1. Empty region array, nregions and totals 0.
linesegmentation3dstatbig linesegmentation3dstatbig_png_threshbyte_bin_2_ls(const char* prefix,
                                                                            int32_t slices,
                                                                            uint8_t thresh_low,
                                                                            uint8_t thresh_high);
linesegmentation3dstatbig linesegmentation3dstatbig_init();
// Releases every block and zeroes dimensions and totals; may be called again.
void linesegmentation3dstatbig_free(linesegmentation3dstatbig* volume);

// Label the volume in place (6- or 26-neighbourhood): the live regions compacted in creation
// order with volume, exposed surface, bounding box and run count, each region's last run linked
// back to its record, and the totals nregions, linesegments, voxels and surface.
// region_capacity >= 1 is a fixed number of region records ("ERROR: " and exit status 1 when the
// volume needs more); <= 0 starts at (1 - region_capacity) x rows x slices records and grows by
// as many, printing one "|" per growth.
void linesegmentation3dstatbig_cc6(linesegmentation3dstatbig* volume, int32_t region_capacity);
void linesegmentation3dstatbig_cc26(linesegmentation3dstatbig* volume, int32_t region_capacity);
