// Labels the foreground of a greyscale PNG in 8-neighbourhood and prints each region's statistics.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2dstatbig.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s image.png thresh_low thresh_high\n", argv[0]);
    return 2;
  }
  auto threshold = [](const char* arg) { return uint8_t(std::clamp(std::atoi(arg), 0, 255)); };
  // A file it cannot read ends the process with an "ERROR: " line and status 1.
  linesegmentation2dstatbig image = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(
      argv[1], threshold(argv[2]), threshold(argv[3]));

  // No image has more regions than runs: with that capacity the region array never grows.
  int64_t runs = 0;
  for (int32_t row = 0; row < image.rows; ++row) runs += image.rowtable[row].count;
  linesegmentation2dstatbig_cc8(&image, int32_t(runs < 1 ? 1 : runs < INT_MAX ? runs : INT_MAX));

  std::printf("%" PRId64 " regions\n", image.nregions);
  for (int32_t i = 0; i < image.regions.count; ++i) {
    const region2dstatbig& r = image.regions.data[i];
    std::printf("pixels %" PRId64 ", perimeter %" PRId64
                ", rows %d..%d, columns %d..%d, runs %" PRId64 "\n",
                r.surface, r.perimeter, r.minrow, r.maxrow, r.mincol, r.maxcol, r.linesegments);
  }
  linesegmentation2dstatbig_free(&image);
  return 0;
}
