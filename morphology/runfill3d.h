// Hole filling of 3D stat volumes, on the runs.
#pragma once

#include <cstdint>

#include "containers/records.h"

// Fills the background components (6-neighbourhood) whose bounding box fails to reach both
// borders of at least one axis, all but the `keep` largest by volume (a negative keep counts as
// 0). Only the rows change: nregions and the region array no longer describe them until the
// volume is labelled again. Labelling the background prints one "|" per growth of its region
// array.
void linesegmentation3dstat_fill_holes(linesegmentation3dstat* vol, int32_t keep);
