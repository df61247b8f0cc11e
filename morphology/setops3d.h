// Set operations on 3D line-segment volumes, plain and stat alike, worked on the runs row by row
// and in place on the first volume.
//
// They change only the rows: nregions and the region array keep their values but no longer
// describe the rows, so the volume is labelled again before its regions are used. Of the runs
// only columnstart and columnend carry meaning afterwards.
//
// The two operands of union, intersection and difference are of one record type and have the
// same slices, rows and cols (otherwise the call ends the process with an "ERROR: " line and
// status 1); the same volume may be passed as both.
#pragma once

#include "containers/records.h"

// Every row replaced by the gaps between its runs within 0..cols-1.
void linesegmentation3d_complement(linesegmentation3d* vol);
void linesegmentation3d_complement(linesegmentation3dstat* vol);
// a := a united with b; b unchanged.
void linesegmentation3d_union(linesegmentation3d* a, const linesegmentation3d* b);
void linesegmentation3d_union(linesegmentation3dstat* a, const linesegmentation3dstat* b);
// a := a intersected with b; b is left holding its own complement (unless it is a itself).
void linesegmentation3d_intersection(linesegmentation3d* a, linesegmentation3d* b);
void linesegmentation3d_intersection(linesegmentation3dstat* a, linesegmentation3dstat* b);
// a := a less b; b unchanged.
void linesegmentation3d_difference(linesegmentation3d* a, const linesegmentation3d* b);
void linesegmentation3d_difference(linesegmentation3dstat* a, const linesegmentation3dstat* b);
