// Dilation of 2D stat images by a structuring element stored as runs, in place on the runs.
//
// Pixel (r, c) is foreground afterwards when the element placed with its centre on (r, c)
// (without reflection) covers a foreground pixel of the image as it was; rows and columns
// outside the image contribute nothing. The element's offsets may take any 32-bit values (a
// centre column outside the element): candidates beyond the image are cut or dropped. Only the
// rows change: nregions, the totals and the region array no longer describe them until the image
// is labelled again.
//
// An element with layers below 1 or negative row counts ends the process with an "ERROR: " line
// and exit status 1.
#pragma once

#include "containers/records.h"
#include "morphology/runelem.h"

// By every run of every element row.
void linesegmentation2dstat_dilate(linesegmentation2dstat* img, const structsegments* se);
// By the first (leftmost) run of every element row only: the same for elements with at most
// one run per row.
void linesegmentation2dstat_dilate_layer0(linesegmentation2dstat* img, const structsegments* se);
