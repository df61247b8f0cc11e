// Erosions of 2D stat images, one for every run dilation: complement, the dilation with the
// same parameters, complement. Pixels outside the image count as foreground, so the border never
// eats into a region. Only the rows change, as with the dilations; parameters are refused as the
// dilation refuses them (the "ERROR: " line names the dilation).
#pragma once

#include <cstdint>

#include "containers/records.h"
#include "morphology/runelem.h"

void linesegmentation2dstat_erode(linesegmentation2dstat* img, const structsegments* se);
void linesegmentation2dstat_erode_layer0(linesegmentation2dstat* img, const structsegments* se);
void linesegmentation2dstat_erode_hline1(linesegmentation2dstat* img);
void linesegmentation2dstat_erode_hline(linesegmentation2dstat* img, int32_t a);
void linesegmentation2dstat_erode_vline1(linesegmentation2dstat* img);
void linesegmentation2dstat_erode_vline(linesegmentation2dstat* img, int32_t n);
void linesegmentation2dstat_erode_vline_steps(linesegmentation2dstat* img, int32_t a);
// A pixel of a row whose partner lies outside the image stays when it and its partner inside
// are foreground: the pair shapes do not hold their centre, so background can become foreground.
void linesegmentation2dstat_erode_vpair1(linesegmentation2dstat* img);
void linesegmentation2dstat_erode_vpair(linesegmentation2dstat* img, int32_t b);
void linesegmentation2dstat_erode_cross1(linesegmentation2dstat* img);
void linesegmentation2dstat_erode_square1(linesegmentation2dstat* img);
void linesegmentation2dstat_erode_diamond_step(linesegmentation2dstat* img, int32_t b);
void linesegmentation2dstat_erode_rect(linesegmentation2dstat* img, int32_t n, int32_t a);
void linesegmentation2dstat_erode_rect_steps(linesegmentation2dstat* img, int32_t a, int32_t b);
void linesegmentation2dstat_erode_rhombus(linesegmentation2dstat* img, int32_t n, int32_t a);
void linesegmentation2dstat_erode_diamond_steps(linesegmentation2dstat* img, int32_t a);
void linesegmentation2dstat_erode_cross(linesegmentation2dstat* img, int32_t n, int32_t a);
