#include "seg3d/slicewriter.h"

#include "pngio/pngio.h"
#include "seg3d/ops3d.h"

namespace {

namespace ops = tarnic::ops3d;

// One slice of bytes at a time, whatever the number of slices.
template <class Volume>
void write_slices(const Volume* vol, const char* directory, const char* fn) {
  // Refused before the first file; the encoding costs far more than this pass.
  ops::check_runs(vol, fn);
  bytematrix m = bytematrix_alloc(vol->rows, vol->cols);
  ops::slice_names name("%s/data%04i.png", directory, fn);
  for (int32_t s = 0; s < vol->slices; ++s) {
    ops::rows_2_bin(vol->slicetable[s], static_cast<size_t>(vol->rows),
                    static_cast<size_t>(vol->cols), 255, 0, m.data, fn);
    bytes_2_greyscale_png(m.data, vol->rows, vol->cols, name(s));
  }
  bytematrix_free(&m);
}

}  // namespace

void linesegmentation3d_2_png_slices(const linesegmentation3d* vol, const char* directory) {
  write_slices(vol, directory, __func__);
}

void linesegmentation3d_2_png_slices(const linesegmentation3dstat* vol, const char* directory) {
  write_slices(vol, directory, __func__);
}
