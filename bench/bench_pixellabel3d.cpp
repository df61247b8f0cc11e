// Times the voxel labellers on one raw volume for bench_pixellabel3d.py, which times
// scipy.ndimage.label on the same volume in the same run:
//   bench_pixellabel3d <file> <slices> <rows> <cols> <6|26> <calls>
// The file holds slices x rows x cols bytes, 255 for foreground and 0 for background. Prints the
// best CPU seconds of one call (a new label volume each call, released after it), the number of
// components and the minor page faults of the best call.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "containers/containers.h"
#include "pixellabel/pixellabel.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s file slices rows cols 6|26 calls\n", argv[0]);
    return 1;
  }
  const int32_t s = std::atoi(argv[2]), r = std::atoi(argv[3]), c = std::atoi(argv[4]);
  const int nb = std::atoi(argv[5]), calls = std::atoi(argv[6]);
  std::vector<uint8_t> v(size_t(s) * size_t(r) * size_t(c));
  FILE* f = std::fopen(argv[1], "rb");
  if (!f || std::fread(v.data(), 1, v.size(), f) != v.size()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::fclose(f);
  auto label = nb == 26 ? bin_2_intmatrix3d_cc26 : bin_2_intmatrix3d_cc6;
  // A first block that holds every provisional label, so that no growth falls into the timing.
  const int32_t capacity = -(c / 2 + 1);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  auto faults = [] {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return long(ru.ru_minflt);
  };
  double best = 1e300;
  long best_faults = 0;
  for (int i = 0; i < calls; ++i) {
    const long f0 = faults();
    const std::clock_t t0 = std::clock();
    intmatrix3d m = label(v.data(), s, r, c, 255, 0, capacity);
    const double t = double(std::clock() - t0) / CLOCKS_PER_SEC;
    const long f = faults() - f0;
    if (t < best) best = t, best_faults = f;
    intmatrix3d_free(&m);
  }
  intmatrix3d m = label(v.data(), s, r, c, 255, 0, capacity);
  const int32_t n = intmatrix3d_relabel(&m, -1);
  intmatrix3d_free(&m);
  std::fprintf(stderr, "%.9f %d %ld\n", best, n, best_faults);
  return 0;
}
