/*
 * Fills holes in 3D stat volumes by running the shared run-based hole filler with
 * linesegmentation3dstat_cc6 as the background labeller.
 */
#include "morphology/runfill3d.h"

#include "morphology/runfill_core.h"
#include "seg3d/label3d.h"

void linesegmentation3dstat_fill_holes(linesegmentation3dstat* vol, int32_t keep) {
  tarnic::runfill::fill_holes(vol, keep, linesegmentation3dstat_cc6, __func__);
}
