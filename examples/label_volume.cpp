// Labels the foreground of a stack of greyscale PNG slices in 26-neighbourhood and prints each
// region's statistics.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "seg3d/linesegmentation3dstatbig.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s prefix slices thresh_low thresh_high\n", argv[0]);
    return 2;
  }
  const int32_t slices = std::atoi(argv[2]);
  if (slices < 1) {
    std::fprintf(stderr, "slices should be 1 or more\n");
    return 2;
  }
  auto threshold = [](const char* arg) { return uint8_t(std::clamp(std::atoi(arg), 0, 255)); };
  // Reads <prefix>000000.png, <prefix>000001.png, ...; a slice it cannot read ends the process
  // with an "ERROR: " line and status 1.
  linesegmentation3dstatbig volume = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(
      argv[1], slices, threshold(argv[3]), threshold(argv[4]));

  // No volume has more regions than runs: with that capacity the region array never grows.
  int64_t runs = 0;
  for (int64_t row = 0; row < int64_t{volume.slices} * volume.rows; ++row)
    runs += volume.rowtable[row].count;
  linesegmentation3dstatbig_cc26(&volume, int32_t(runs < 1 ? 1 : runs < INT_MAX ? runs : INT_MAX));

  std::printf("%" PRId64 " regions\n", volume.nregions);
  for (int32_t i = 0; i < volume.regions.count; ++i) {
    const region3dstatbig& r = volume.regions.data[i];
    std::printf(
        "voxels %" PRId64 ", surface %" PRId64 ", slices %d..%d, rows %d..%d, columns %d..%d\n",
        r.volume, r.surface, r.minslice, r.maxslice, r.minrow, r.maxrow, r.mincol, r.maxcol);
  }
  linesegmentation3dstatbig_free(&volume);
  return 0;
}
