// A 3D line-segment volume as a stack of 8-bit greyscale PNG files "<directory>/data%04i.png",
// one per slice: 255 on the voxels of the runs, 0 elsewhere. The directory must exist; files of
// the same names are replaced. A file that cannot be created or written ends the process with an
// "ERROR: bytes_2_greyscale_png: ..." line naming it and exit status 1; a run past the last
// column or starting after its end, before any file is written, with "ERROR:
// linesegmentation3d_2_png_slices: run: outside the volume".
#pragma once

#include "containers/records.h"

void linesegmentation3d_2_png_slices(const linesegmentation3d* volume, const char* directory);
// The stat volume has the same rows and is written the same way.
void linesegmentation3d_2_png_slices(const linesegmentation3dstat* volume, const char* directory);
