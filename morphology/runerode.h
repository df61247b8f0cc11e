// Erosions of 2D stat images, one for every run dilation: complement, the dilation with the
// same parameters, complement. Pixels outside the image count as foreground, so the border never
// eats into a region. Only the rows change, as with the dilations; parameters are refused as the
// dilation refuses them.
#pragma once

#include "containers/records.h"
#include "morphology/runelem.h"

void linesegmentation2dstat_erode(linesegmentation2dstat* img, const structsegments* se);
void linesegmentation2dstat_erode_layer0(linesegmentation2dstat* img, const structsegments* se);
