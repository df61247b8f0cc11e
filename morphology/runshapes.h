// Dilation of 2D stat images by built-in symmetric shapes, in place on the runs, without a
// structuring element. Row j widened by w means each run [cs, ce] of row j taken as
// [cs - w, ce + w]; "rows i-n..i+n" the union of those rows. Rows outside the image contribute
// nothing and columns are cut to 0..cols-1, except for the pair shapes: where a partner row lies
// outside the image, row i's own runs take its place.
//
// n is a vertical radius, a a horizontal one (the whole shape's radius for the step sequences),
// b a distance. A negative parameter ends the process with an "ERROR: " line and exit status 1.
// Parameters beyond the image act as the largest one that still changes it. Only the rows
// change: nregions, the totals and the region array no longer describe them.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Row i widened by 1, by a.
void linesegmentation2dstat_dilate_hline1(linesegmentation2dstat* img);
void linesegmentation2dstat_dilate_hline(linesegmentation2dstat* img, int32_t a);
// Rows i-1..i+1; rows i-n..i+n.
void linesegmentation2dstat_dilate_vline1(linesegmentation2dstat* img);
void linesegmentation2dstat_dilate_vline(linesegmentation2dstat* img, int32_t n);
// Rows i-1 and i+1; rows i-b and i+b (a partner outside the image: row i).
void linesegmentation2dstat_dilate_vpair1(linesegmentation2dstat* img);
void linesegmentation2dstat_dilate_vpair(linesegmentation2dstat* img, int32_t b);
// Row i widened by 1 and rows i-1, i+1.
void linesegmentation2dstat_dilate_cross1(linesegmentation2dstat* img);
// Rows i-1..i+1, each widened by 1.
void linesegmentation2dstat_dilate_square1(linesegmentation2dstat* img);
// Row i widened by b and rows i-b, i+b.
void linesegmentation2dstat_dilate_diamond_step(linesegmentation2dstat* img, int32_t b);
// Rows i-n..i+n, each widened by a.
void linesegmentation2dstat_dilate_rect(linesegmentation2dstat* img, int32_t n, int32_t a);
// Rows i-d and i+d widened by a-d for d = 0..n; distances with a-d < 0 contribute nothing.
void linesegmentation2dstat_dilate_rhombus(linesegmentation2dstat* img, int32_t n, int32_t a);
// Row i widened by a, and rows i-n..i+n.
void linesegmentation2dstat_dilate_cross(linesegmentation2dstat* img, int32_t n, int32_t a);

// The same shapes built from doubling steps (about log2(a) + 2 passes): rows i-a..i+a; that
// after widening by b; the diamond of radius a. Radius 0 changes nothing (rect_steps(0, b) is
// hline(b)).
void linesegmentation2dstat_dilate_vline_steps(linesegmentation2dstat* img, int32_t a);
void linesegmentation2dstat_dilate_rect_steps(linesegmentation2dstat* img, int32_t a, int32_t b);
void linesegmentation2dstat_dilate_diamond_steps(linesegmentation2dstat* img, int32_t a);
