/*
 * Reads the statbig volume from PNG slices and labels it with the 6- or 26-neighbourhood,
 * forwarding to the shared reader and to the label3d labeller. Both labellers run through one
 * file-level state object and differ only in the neighbourhood template argument and the reserve
 * helper.
 */
#include "seg3d/linesegmentation3dstatbig.h"

#include "seg3d/label3d_core.h"
#include "seg3d/ops3d.h"
#include "seg3d/slicereader.h"

namespace ops = tarnic::ops3d;
namespace lab = tarnic::label3d;
using volume = linesegmentation3dstatbig;

namespace {

// The labelling state of the statbig family, shared by its two neighbourhoods and by no other
// family; its sums are 64-bit.
lab::Labeller3D<region3dstatbig, lab::Statistics3D<int64_t>> statbig_state;

}  // namespace

volume linesegmentation3dstatbig_png_threshbyte_bin_2_ls(const char* prefix, int32_t slices,
                                                         uint8_t thresh_low, uint8_t thresh_high) {
  return ops::png_threshbyte_bin_2_ls<volume>(prefix, slices, thresh_low, thresh_high, __func__);
}

volume linesegmentation3dstatbig_init() { return volume{}; }

void linesegmentation3dstatbig_free(volume* vol) { ops::free_image(vol); }

void linesegmentation3dstatbig_cc6(volume* vol, int32_t region_capacity) {
  // The reserve is derived from rows and cols alone, whatever the number of slices.
  lab::label_volume<6>(statbig_state, vol, region_capacity, lab::reserve_cc6(vol->rows, vol->cols),
                       __func__);
}

void linesegmentation3dstatbig_cc26(volume* vol, int32_t region_capacity) {
  lab::label_volume<26>(statbig_state, vol, region_capacity,
                        lab::reserve_cc26(vol->rows, vol->cols), __func__);
}
