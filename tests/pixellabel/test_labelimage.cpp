// The label-image utilities in 2D and 3D and the value operations on binary byte images.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "containers/containers.h"
#include "pixellabel/pixellabel.h"

namespace {

// The cells of a matrix or volume, and one filled from a list.
template <class M>
auto cells(const M& m) {
  // The cell count is multiplied in size_t. Only intmatrix3d adds the slice factor, and the
  // element type follows the data pointer, so int and byte matrices both work.
  size_t n = size_t(m.rows) * size_t(m.cols);
  if constexpr (std::is_same_v<M, intmatrix3d>) n *= size_t(m.slices);
  return std::vector<std::remove_pointer_t<decltype(m.data)>>(m.data, m.data + n);
}
template <class M, class T>
M filled(M m, const std::vector<T>& v) {
  // Overwrites the matrix's first v.size() cells in row-major order and returns the handle, so the
  // caller still owns and frees its data.
  std::copy(v.begin(), v.end(), m.data);
  return m;
}
intmatrix make(int32_t rows, int32_t cols, const std::vector<int32_t>& v) {
  return filled(intmatrix_alloc(rows, cols), v);
}
intmatrix3d make3d(int32_t s, int32_t r, int32_t c, const std::vector<int32_t>& v) {
  return filled(intmatrix3d_alloc(s, r, c), v);
}
bytematrix bytes(int32_t rows, int32_t cols, const std::vector<uint8_t>& v) {
  return filled(bytematrix_alloc(rows, cols), v);
}

TEST(LabelImage, Relabel) {
  struct Case {
    const char* name;
    int32_t background;
    std::vector<int32_t> in, out;
    int32_t n;
  };
  const int32_t _ = -1;
  // Non-background labels are renumbered 0..k-1 in increasing order of value, not order of
  // appearance, and k is returned. For example, background 0 with labels 3 and 1 maps 1 to 0 and 3
  // to 1. Negative values other than the background, such as -7, are left as they are and not
  // counted.
  const std::vector<Case> cases = {
      {"3 and 7", -1, {3, _, 7, 7, _, 3}, {0, _, 1, 1, _, 0}, 2},
      {"already 0..k", -1, {0, 2, 1, 2, _, 0}, {0, 2, 1, 2, _, 0}, 3},
      {"background only", -1, {_, _, _, _, _, _}, {_, _, _, _, _, _}, 0},
      {"background -5", -5, {-5, 4, -5, 9, 4, -5}, {-5, 0, -5, 1, 0, -5}, 2},
      {"background INT32_MAX",
       INT32_MAX,
       {INT32_MAX, 5, 2, INT32_MAX, 5, 2},
       {INT32_MAX, 1, 0, INT32_MAX, 1, 0},
       2},
      {"background 0", 0, {0, 3, 1, 0, 3, 0}, {0, 1, 0, 0, 1, 0}, 2},
      {"another negative value", -1, {-7, 4, _, 2, 4, -7}, {-7, 1, _, 0, 1, -7}, 2},
      {"labels far above the cells",
       -1,
       {INT32_MAX, 5, _, 1000000, 5, INT32_MAX},
       {2, 0, _, 1, 0, 2},
       3},
  };
  // The same six values run through a 2 x 3 matrix and a 3 x 1 x 2 volume, so both functions must
  // agree.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    intmatrix m = make(2, 3, k.in);
    EXPECT_EQ(intmatrix_relabel(&m, k.background), k.n);
    EXPECT_EQ(cells(m), k.out);
    intmatrix_free(&m);
    intmatrix3d v = make3d(3, 1, 2, k.in);
    EXPECT_EQ(intmatrix3d_relabel(&v, k.background), k.n);
    EXPECT_EQ(cells(v), k.out);
    intmatrix3d_free(&v);
  }
  // A matrix with no cells, whether from init or from a zero dimension, must return 0 labels.
  intmatrix e = intmatrix_init();
  EXPECT_EQ(intmatrix_relabel(&e, -1), 0);
  intmatrix e2 = intmatrix_alloc(0, 5);
  EXPECT_EQ(intmatrix_relabel(&e2, -1), 0);
  intmatrix_free(&e2);
  intmatrix3d e3 = intmatrix3d_alloc(2, 0, 3);
  EXPECT_EQ(intmatrix3d_relabel(&e3, -1), 0);
  intmatrix3d_free(&e3);
}

// 4 x 5, labels at (0,4) = 8, (2,1) = 3, (3,3) = 3, (3,4) = 6.
const std::vector<int32_t> kWin = {-1, -1, -1, -1, 8,  -1, -1, -1, -1, -1,
                                   -1, 3,  -1, -1, -1, -1, -1, -1, 3,  6};

TEST(LabelImage, FindLabel) {
  intmatrix m = make(4, 5, kWin);
  struct Case {
    int32_t row, col, radius, want;
  };
  // Each window spans row and col plus or minus radius, clipped to the image and scanned row by
  // row. The first cell that is not -1 wins, and -1 means nothing was found.
  const std::vector<Case> cases = {
      {0, 0, 0, -1},    // the cell itself is -1
      {0, 4, 0, 8},     // radius 0 gives the cell
      {0, 0, 1, -1},    // corner window clipped; (2,1) lies just outside
      {0, 0, 2, 3},     // rows 0..2, cols 0..2
      {1, 3, 1, 8},     // first in scan order
      {3, 4, 1, 3},     // (2..3, 3..4): row 3 col 3 before col 4
      {9, 9, 3, -1},    // far outside: empty window
      {9, 9, 6, 3},     // clipped to rows 3..3, cols 3..4
      {-5, -5, 4, -1},  // rows and cols 0..-1: empty
      {2, 2, -1, -1},   // negative radius: empty
  };
  for (const Case& k : cases) {
    const int32_t got = intmatrix_find_label(&m, k.row, k.col, k.radius);
    EXPECT_EQ(got, k.want) << k.row << "," << k.col << " r" << k.radius;
  }
  // Bounds at INT32_MAX must still clip to the whole image, which gives the first label in scan
  // order: 8 at (0,4).
  EXPECT_EQ(intmatrix_find_label(&m, INT32_MAX, INT32_MAX, INT32_MAX), 8);
  intmatrix_free(&m);
}

TEST(LabelImage, FindLargeLabel) {
  intmatrix m = make(4, 5, kWin);
  // Sizes after renumbering: 3 -> 0 (2 cells), 6 -> 1 (1), 8 -> 2 (1).
  EXPECT_EQ(intmatrix_find_large_label(&m, 3, 4, 1, 1, 1), 0);
  EXPECT_EQ(cells(m), (std::vector<int32_t>{-1, -1, -1, -1, 2,  -1, -1, -1, -1, -1,
                                            -1, 0,  -1, -1, -1, -1, -1, -1, 0,  1}));
  EXPECT_EQ(intmatrix_find_large_label(&m, 3, 4, 1, 1, 2), -1);  // strict: size 2 is passed by
  EXPECT_EQ(intmatrix_find_large_label(&m, 3, 4, 0, 0, 0), 1);
  EXPECT_EQ(intmatrix_find_large_label(&m, 0, 0, 0, 1, 0), -1);  // clipped window, nothing
  EXPECT_EQ(intmatrix_find_large_label(&m, 0, 0, 3, 1, 0), 0);   // rows 0..3, cols 0..1
  intmatrix_free(&m);
  // Renumbered even when nothing is found.
  intmatrix g = make(1, 4, {5, -1, 9, 5});
  // No label is larger than 10, yet 5 and 9 still become 0 and 1.
  EXPECT_EQ(intmatrix_find_large_label(&g, 0, 0, 0, 0, 10), -1);
  EXPECT_EQ(cells(g), (std::vector<int32_t>{0, -1, 1, 0}));
  intmatrix_free(&g);
  intmatrix b = make(2, 2, {-1, -1, -1, -1});
  // Even with every size passing at -1, a window of background only gives -1.
  EXPECT_EQ(intmatrix_find_large_label(&b, 0, 0, 5, 5, -1), -1);
  EXPECT_EQ(intmatrix_find_label(&b, 0, 0, 5), -1);
  intmatrix_free(&b);
}

TEST(LabelImage, Windows3d) {
  // 3 slices of 2 x 3: labels 4 at (0,1,2), 7 at (2,0,0), 7 at (2,1,1).
  std::vector<int32_t> v(18, -1);
  // With index (slice x 2 + row) x 3 + col, 5 is (0,1,2), 12 is (2,0,0) and 16 is (2,1,1).
  v[5] = 4;
  v[12] = 7;
  v[16] = 7;
  intmatrix3d m = make3d(3, 2, 3, v);
  EXPECT_EQ(intmatrix3d_find_label(&m, 0, 1, 2, 0), 4);
  EXPECT_EQ(intmatrix3d_find_label(&m, 2, 1, 1, 0), 7);
  // The window covers slices 0..2, and slice 0 is scanned first, so label 4 at (0,1,2) wins over
  // the 7s.
  EXPECT_EQ(intmatrix3d_find_label(&m, 1, 0, 1, 1), 4);  // slice 0 before slice 2
  EXPECT_EQ(intmatrix3d_find_label(&m, 1, 0, 0, 1), 7);  // (0,1,2) just outside
  EXPECT_EQ(intmatrix3d_find_label(&m, 2, 0, 2, 0), -1);
  EXPECT_EQ(intmatrix3d_find_label(&m, 1, 1, 0, 0), -1);
  EXPECT_EQ(intmatrix3d_find_label(&m, 5, 0, 0, 2), -1);  // slices 3..2: empty
  // Sizes after renumbering: 4 -> 0 (1 voxel), 7 -> 1 (2).
  EXPECT_EQ(intmatrix3d_find_large_label(&m, 1, 0, 0, 1, 1, 2, 0), 0);
  EXPECT_EQ(intmatrix3d_find_large_label(&m, 1, 0, 0, 1, 1, 2, 1), 1);
  EXPECT_EQ(intmatrix3d_find_large_label(&m, 1, 0, 0, 0, 1, 2, 0), -1);  // slice radius 0
  // Label 1 at (2,1,1) has 2 voxels, which is not strictly above 2.
  EXPECT_EQ(intmatrix3d_find_large_label(&m, 2, 1, 1, 0, 0, 0, 2), -1);
  EXPECT_EQ(cells(m)[12], 1);
  intmatrix3d_free(&m);
}

TEST(LabelImage, LabelToBytes) {
  intmatrix m = make(2, 3, {2, -1, 5, 2, 2, -1});
  // Cells equal to label 2 get 200, and all others get 9, including -1 and the other label 5.
  bytematrix b = intmatrix_2_bytematrix(&m, 2, 200, 9);
  EXPECT_EQ(b.rows, 2);
  EXPECT_EQ(b.cols, 3);
  EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + 6),
            (std::vector<uint8_t>{200, 9, 9, 200, 200, 9}));
  bytematrix_free(&b);
  intmatrix_free(&m);
  intmatrix3d v = make3d(2, 1, 2, {1, 3, 3, -1});
  bytematrix3d bv = intmatrix3d_2_bytematrix3d(&v, 3, 1, 0);
  EXPECT_EQ(bv.slices, 2);
  EXPECT_EQ(std::vector<uint8_t>(bv.data, bv.data + 4), (std::vector<uint8_t>{0, 1, 1, 0}));
  bytematrix3d_free(&bv);
  intmatrix3d_free(&v);
  intmatrix e = intmatrix_alloc(0, 4);
  // An empty label image still gives a byte image of the same 0 x 4 shape.
  bytematrix be = intmatrix_2_bytematrix(&e, 0, 1, 0);
  EXPECT_EQ(be.rows, 0);
  EXPECT_EQ(be.cols, 4);
  bytematrix_free(&be);
  intmatrix_free(&e);
}

TEST(ByteValues, SwapAndCopy) {
  bytematrix a = bytes(2, 3, {255, 0, 7, 0, 255, 255});
  // Cells holding 255 become 0, and every other value, 7 included, becomes 255. A second call
  // therefore swaps the two values back.
  bytematrix_swap_value(&a, 255, 0);
  EXPECT_EQ(cells(a), (std::vector<uint8_t>{0, 255, 255, 255, 0, 0}));  // 7 becomes fg
  bytematrix_swap_value(&a, 255, 0);
  EXPECT_EQ(cells(a), (std::vector<uint8_t>{255, 0, 0, 0, 255, 255}));  // ... then bg
  bytematrix img = bytes(2, 3, {1, 0, 0, 0, 5, 0});
  // The mask is larger than img: only img's rows and cols are visited.
  bytematrix mask = bytes(3, 4, {0, 1, 0, 9, 1, 0, 3, 1, 1, 1, 1, 1});
  bytematrix v = bytematrix_clone(&img);
  // Cells where the mask holds 1 are set to 1, and the rest are left as they are. The mask is read
  // by row and column, not by flat index, so its 4-wide rows line up with img's 3-wide ones.
  bytematrix_copy_value(&v, &mask, 1);
  EXPECT_EQ(cells(v), (std::vector<uint8_t>{1, 1, 0, 1, 5, 0}));
  bytematrix o = bytematrix_clone(&img);
  // Each cell whose mask value is not 1 is set to 1. For example, the 5 at (1,1) under mask 0
  // becomes 1.
  bytematrix_copy_other(&o, &mask, 1);
  EXPECT_EQ(cells(o), (std::vector<uint8_t>{1, 0, 1, 0, 1, 1}));
  bytematrix self = bytematrix_clone(&img);
  // Using the image as its own mask sets only cells that already hold 1, so nothing changes.
  bytematrix_copy_value(&self, &self, 1);
  EXPECT_EQ(cells(self), cells(img));
  for (bytematrix* m : {&a, &img, &mask, &v, &o, &self}) bytematrix_free(m);
}

}  // namespace
