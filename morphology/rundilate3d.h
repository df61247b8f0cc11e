// Dilation of 3D line-segment volumes, plain and stat alike, by a structuring element stored as
// runs, in place on the runs.
//
// Voxel (s, r, c) is foreground afterwards when the element placed with its centre on it
// (without reflection) covers a foreground voxel of the volume as it was; slices, rows and
// columns outside the volume contribute nothing. The element's offsets may take any 32-bit
// values (a centre column outside the element): candidates beyond the volume are cut or dropped.
// Only the rows change: nregions and the region array no longer describe them until the volume
// is labelled again.
//
// An element with layers below 1 or negative slice or row counts ends the process with an
// "ERROR: " line and exit status 1.
#pragma once

#include "containers/records.h"
#include "morphology/runelem3d.h"

// By every run of every element row.
void linesegmentation3d_dilate(linesegmentation3d* vol, const structsegments3d* se);
void linesegmentation3d_dilate(linesegmentation3dstat* vol, const structsegments3d* se);
// By the first (leftmost) run of every element row only: the same for elements with at most
// one run per row.
void linesegmentation3d_dilate_layer0(linesegmentation3d* vol, const structsegments3d* se);
void linesegmentation3d_dilate_layer0(linesegmentation3dstat* vol, const structsegments3d* se);
