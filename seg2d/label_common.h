// What the 2D and 3D run-labelling engines (label2d_core.h, label3d_core.h) and the pixel
// labellers share: the refusals, the thresholding of grey rows and the dimension checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/error.h"

namespace tarnic {
namespace labelcommon {

[[noreturn]] inline __attribute__((noinline, cold)) void fail_capacity(const char* fn) {
  tarnic_fail(fn, "region_capacity", "too small for the image", nullptr);
}
[[noreturn]] inline __attribute__((noinline, cold)) void fail_too_large(const char* fn) {
  tarnic_fail(fn, "region_capacity", "capacity too large", nullptr);
}

// The 0/1 form of a grey row: 1 where lo <= v <= hi.
template <class T>
inline void threshold_row(const T* row, int32_t cols, T lo, T hi, uint8_t* out) {
  for (int32_t x = 0; x < cols; ++x) out[x] = uint8_t(row[x] >= lo && row[x] <= hi);
}

// Refuses dimensions that the run (and, for the stat records, bounding-box) fields cannot hold.
inline void check_dimensions(const char* fn, int32_t rows, int32_t cols, bool rows_16bit) {
  if (rows < 0) tarnic_fail(fn, "rows", "height should not be negative", nullptr);
  if (cols < 0) tarnic_fail(fn, "cols", "width should not be negative", nullptr);
  if (cols > 65535) tarnic_fail(fn, "cols", "width should be <= 65535", nullptr);
  if (rows_16bit && rows > 65535) tarnic_fail(fn, "rows", "height should be <= 65535", nullptr);
}

}  // namespace labelcommon
}  // namespace tarnic
