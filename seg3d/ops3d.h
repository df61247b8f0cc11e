// The operations that the 3D volumes share, over the volume record: the 2D image operations of
// seg2d/ops2d.h take a volume as slices x rows row records, and what only a volume has (its
// three dimensions, slice file names) is here.
#pragma once

#include <cstdio>
#include <cstring>

#include "seg2d/ops2d.h"

namespace tarnic::ops3d {

using namespace tarnic::ops2d;

// The runs of the bytes of slices x rows x cols voxels (voxel (s, r, c) at (s x rows + r) x cols
// + c) equal to fg, bg between them; any other byte is refused.
template <class Volume>
Volume bytes_2_ls(const uint8_t* bytes, int32_t slices, int32_t rows, int32_t cols, uint8_t fg,
                  uint8_t bg, const char* fn) {
  check_size<Volume>(fn, slices, rows, cols);
  Volume vol = new_volume<Volume>(slices, rows, cols, fn);
  bytes_2_rows(&vol, bytes, false, fg, bg, fn, true);
  return vol;
}

// The file names of a slice stack, format (one %s, then one integer conversion) applied to the
// prefix and the slice number, in a block sized from the prefix.
class slice_names {
 public:
  slice_names(const char* format, const char* prefix, const char* fn)
      : format_(format), prefix_(prefix) {
    // The format's own characters, at most 11 for a 32-bit number, and the terminator.
    size_ = std::strlen(prefix) + std::strlen(format) + 12;
    name_ = static_cast<char*>(tarnic_calloc(size_, 1, fn));
  }
  ~slice_names() { mem_free(name_); }
  slice_names(const slice_names&) = delete;
  slice_names& operator=(const slice_names&) = delete;

  const char* operator()(int32_t i) {
    std::snprintf(name_, size_, format_, prefix_, i);
    return name_;
  }

 private:
  const char* format_;
  const char* prefix_;
  char* name_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tarnic::ops3d
