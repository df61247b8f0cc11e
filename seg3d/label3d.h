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
