// Set operations and hole filling on 2D stat images, worked on the runs, in place on the first
// image.
//
// They change only the rows: nregions, the totals and the region array keep their values but no
// longer describe the rows, so the image is labelled again before its regions are used. Of the
// runs only columnstart and columnend carry meaning afterwards.
//
// The two operands of union, intersection and difference have the same rows and cols (otherwise
// the call ends the process with an "ERROR: " line and status 1); the same image may be passed as
// both.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Every row replaced by the gaps between its runs within 0..cols-1.
void linesegmentation2dstat_complement(linesegmentation2dstat* img);
// a := a united with b; b unchanged.
void linesegmentation2dstat_union(linesegmentation2dstat* a, const linesegmentation2dstat* b);
// a := a intersected with b; b is left holding its own complement (unless it is a itself).
void linesegmentation2dstat_intersection(linesegmentation2dstat* a, linesegmentation2dstat* b);
// a := a less b; b unchanged.
void linesegmentation2dstat_difference(linesegmentation2dstat* a, const linesegmentation2dstat* b);
// Fills the background components (4-neighbourhood) whose bounding box fails to reach both
// borders of at least one axis, all but the `keep` largest (a negative keep counts as 0).
// Labelling the background prints one "|" per growth of its region array.
void linesegmentation2dstat_fill_holes(linesegmentation2dstat* img, int32_t keep);
