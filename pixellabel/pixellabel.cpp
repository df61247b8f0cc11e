// The named pixel and voxel labellers: thin instantiations of the engine in pixellabel_core.h.
#include "pixellabel/pixellabel.h"

#include "containers/containers.h"
#include "pixellabel/pixellabel_core.h"

namespace {

using namespace tarnic::pixellabel;

// A region_capacity of 1 or more becomes a fixed start and leaves block as Capacity initialises
// it. Any smaller value sets both start and block to the given block. The callers pass (1 -
// region_capacity) x rows, so 0 with 100 rows gives 100, and -4 gives 500.
Capacity fixed_or_blocks(int32_t region_capacity, int64_t block) {
  Capacity c;
  if (region_capacity >= 1) {
    c.start = region_capacity;
  } else {
    c.start = c.block = block;
  }
  return c;
}

// The dimensions are checked before intmatrix_alloc, and the matrix is labelled as a volume of one
// slice, with D passed through. The cc4 entry points pass D 0 and the cc8 ones pass D 1.
template <int D, class Input>
intmatrix label_2d(const char* fn, const Input& in, const typename Input::Pixel* px, int32_t rows,
                   int32_t cols, Capacity cap) {
  check_dimensions(fn, 1, rows, cols);
  intmatrix m = intmatrix_alloc(rows, cols);
  label_volume<D, 1>(fn, in, px, 1, rows, cols, cap, m.data);
  return m;
}

// The threshold labellers grow silently before every row whose possible runs could reach the
// capacity; 8-neighbourhood starts from rows x cols / 4 labels.
template <int D, class T>
intmatrix label_thresh(const char* fn, const T* px, int32_t rows, int32_t cols, T lo, T hi,
                       int32_t region_capacity) {
  // The block is computed in 64 bits, because 1 - region_capacity overflows int32_t when
  // region_capacity is INT32_MIN.
  const int64_t block = (1 - int64_t(region_capacity)) * int64_t(rows);
  Capacity cap = fixed_or_blocks(region_capacity, block);
  if (region_capacity < 1) {
    // Here start replaces the block: with 100 rows x 200 columns it becomes 5000.
    if (D == 1) cap.start = int64_t(rows) * int64_t(cols) / 4;
    // A row of 7 pixels holds at most 4 separate runs (1010101), which is (7 + 1) / 2.
    cap.row_reserve = (int64_t(cols) + 1) / 2;
  }
  return label_2d<D>(fn, ThresholdInput<T>{lo, hi}, px, rows, cols, cap);
}

template <int D>
intmatrix label_bin(const char* fn, const uint8_t* px, int32_t rows, int32_t cols, uint8_t fg,
                    uint8_t bg, int32_t region_capacity) {
  Capacity cap = fixed_or_blocks(region_capacity, (1 - int64_t(region_capacity)) * int64_t(rows));
  if (region_capacity < 1) {
    // Unlike the threshold labellers, this uses cols / 2 (3 for 7 columns) and sets announce.
    cap.row_reserve = cols / 2;
    cap.announce = true;
  }
  return label_2d<D>(fn, BinaryInput{fg, bg}, px, rows, cols, cap);
}

template <int D, int Cross>
intmatrix3d label_bin3d(const char* fn, const uint8_t* px, int32_t slices, int32_t rows,
                        int32_t cols, uint8_t fg, uint8_t bg, int32_t region_capacity) {
  check_dimensions(fn, slices, rows, cols);
  // In 3D the block is scaled by rows x slices instead of rows alone.
  Capacity cap = fixed_or_blocks(region_capacity,
                                 (1 - int64_t(region_capacity)) * int64_t(rows) * int64_t(slices));
  if (region_capacity < 1) {
    // With 10 rows x 11 columns, each slice reserves 55.
    cap.slice_reserve = int64_t(rows) * int64_t(cols) / 2;
    cap.announce = true;
  }
  intmatrix3d m = intmatrix3d_alloc(slices, rows, cols);
  // The cc6 entry point passes D 0 with Cross 1, and cc26 passes D 1 with Cross 3.
  label_volume<D, Cross>(fn, BinaryInput{fg, bg}, px, slices, rows, cols, cap, m.data);
  return m;
}

}  // namespace

// Each public labeller passes __func__, so that failures inside the engine name the function the
// caller used.
intmatrix threshbyte_2_intmatrix_cc4(const uint8_t* pixels, int32_t rows, int32_t cols,
                                     uint8_t thresh_low, uint8_t thresh_high,
                                     int32_t region_capacity) {
  return label_thresh<0>(__func__, pixels, rows, cols, thresh_low, thresh_high, region_capacity);
}
intmatrix threshbyte_2_intmatrix_cc8(const uint8_t* pixels, int32_t rows, int32_t cols,
                                     uint8_t thresh_low, uint8_t thresh_high,
                                     int32_t region_capacity) {
  return label_thresh<1>(__func__, pixels, rows, cols, thresh_low, thresh_high, region_capacity);
}
intmatrix threshshort_2_intmatrix_cc4(const int16_t* pixels, int32_t rows, int32_t cols,
                                      int16_t thresh_low, int16_t thresh_high,
                                      int32_t region_capacity) {
  return label_thresh<0>(__func__, pixels, rows, cols, thresh_low, thresh_high, region_capacity);
}
intmatrix threshshort_2_intmatrix_cc8(const int16_t* pixels, int32_t rows, int32_t cols,
                                      int16_t thresh_low, int16_t thresh_high,
                                      int32_t region_capacity) {
  return label_thresh<1>(__func__, pixels, rows, cols, thresh_low, thresh_high, region_capacity);
}
intmatrix bin_2_intmatrix_cc4(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t fg,
                              uint8_t bg, int32_t region_capacity) {
  return label_bin<0>(__func__, pixels, rows, cols, fg, bg, region_capacity);
}
intmatrix bin_2_intmatrix_cc8(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t fg,
                              uint8_t bg, int32_t region_capacity) {
  return label_bin<1>(__func__, pixels, rows, cols, fg, bg, region_capacity);
}

intmatrix3d bin_2_intmatrix3d_cc6(const uint8_t* voxels, int32_t slices, int32_t rows, int32_t cols,
                                  uint8_t fg, uint8_t bg, int32_t region_capacity) {
  return label_bin3d<0, 1>(__func__, voxels, slices, rows, cols, fg, bg, region_capacity);
}
intmatrix3d bin_2_intmatrix3d_cc26(const uint8_t* voxels, int32_t slices, int32_t rows,
                                   int32_t cols, uint8_t fg, uint8_t bg, int32_t region_capacity) {
  return label_bin3d<1, 3>(__func__, voxels, slices, rows, cols, fg, bg, region_capacity);
}
