// The 3D run labellers of stored volumes: thin instantiations of the engine in label3d_core.h,
// with one labelling state per family, shared by its neighbourhood twins.
#include "seg3d/label3d.h"

#include "seg3d/label3d_core.h"

namespace {

using namespace tarnic::label3d;

Labeller3D<region3d, NoStats3D> plain_state;
Labeller3D<region3dstat, Statistics3D<uint32_t>> stat_state;

}  // namespace

void linesegmentation3d_cc6(linesegmentation3d* volume, int32_t region_capacity) {
  label_volume<6>(plain_state, volume, region_capacity, reserve_cc6(volume->rows, volume->cols),
                  __func__);
}
void linesegmentation3d_cc26(linesegmentation3d* volume, int32_t region_capacity) {
  label_volume<26>(plain_state, volume, region_capacity, reserve_cc26(volume->rows, volume->cols),
                   __func__);
}

void linesegmentation3dstat_cc6(linesegmentation3dstat* volume, int32_t region_capacity) {
  label_volume<6>(stat_state, volume, region_capacity, reserve_cc6(volume->rows, volume->cols),
                  __func__);
}
void linesegmentation3dstat_cc26(linesegmentation3dstat* volume, int32_t region_capacity) {
  label_volume<26>(stat_state, volume, region_capacity, reserve_cc26(volume->rows, volume->cols),
                   __func__);
}
