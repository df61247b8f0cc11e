/*
 * Gives the 32-bit statbig image its PNG reader and free through ops2d, passing each name for
 * refusals.
 */
#include "seg2d/linesegmentation2dstatbig.h"

#include "seg2d/ops2d.h"
#include "seg2d/ops2d_png.h"

namespace ops = tarnic::ops2d;
using image = linesegmentation2dstatbig;

image linesegmentation2dstatbig_png_threshbyte_bin_2_ls(const char* path, uint8_t thresh_low,
                                                        uint8_t thresh_high) {
  return ops::png_threshbyte_bin_2_ls<image>(path, thresh_low, thresh_high, __func__);
}

// A value-initialised record: null tables and zero totals, which free accepts.
image linesegmentation2dstatbig_init() { return image{}; }

void linesegmentation2dstatbig_free(image* img) { ops::free_image(img); }
