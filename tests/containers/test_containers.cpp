/*
 * Tests for the allocation wrappers, the array, matrix and 3-D matrix containers built on them,
 * the comparators and the rounding helper. Each test allocates through a mem_ or container
 * function, writes values through data, rowtable or slicetable, checks the result and releases
 * with the matching free. Several tests free twice to show that a released container stays empty
 * and can be freed again. The matrix checks rely on rowtable and slicetable pointing into one
 * contiguous data block, so the distance between table entries equals a row or slice size.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "containers/containers.h"
#include "memory/mem.h"

TEST(Storage, CallocZeroesAndRefusesOverflow) {
  unsigned char* p = static_cast<unsigned char*>(mem_calloc(10, 7));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(p[i], 0);
  mem_free(p);
  // (1<<32) * (1<<32) is 2^64, which wraps to 0 in a 64-bit size_t, so a plain multiply would ask
  // for zero bytes; the call is expected to refuse with null instead.
  EXPECT_EQ(mem_calloc(size_t(1) << 32, size_t(1) << 32), nullptr);
  // A zero count still yields a non-null pointer, and two such calls must give distinct blocks.
  void* a = mem_calloc(0, 4);
  void* b = mem_calloc(0, 4);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  mem_free(a);
  mem_free(b);
  // Freeing null is expected to do nothing.
  mem_free(nullptr);
}

TEST(Storage, ReallocKeepsContentsAndShrinksInPlace) {
  char* p = static_cast<char*>(mem_calloc(40, 1));
  for (int i = 0; i < 40; ++i) p[i] = static_cast<char>(i);
  p = static_cast<char*>(mem_realloc(p, 80));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(p[i], i);
  // Shrinking from 80 to 10 bytes must keep the address, so pointers into the block stay valid.
  char* q = static_cast<char*>(mem_realloc(p, 10));
  EXPECT_EQ(q, p);
  mem_free(q);
  // A large block, as a row reserve of a very wide image, keeps its address too.
  char* big = static_cast<char*>(mem_calloc(1 << 20, 1));
  EXPECT_EQ(mem_realloc(big, 100), big);
  EXPECT_EQ(mem_resize_in_place(big, 50), big);
  mem_free(big);
  // mem_resize_in_place on null returns null rather than allocating.
  EXPECT_EQ(mem_resize_in_place(nullptr, 10), nullptr);
}

TEST(Containers, ArraysAllocZeroedAndFreeTwice) {
  intarray a = intarray_alloc(0);
  EXPECT_EQ(a.count, 0);
  EXPECT_NE(a.data, nullptr);
  intarray_free(&a);
  // The second free on the same struct is harmless and leaves data null.
  intarray_free(&a);
  EXPECT_EQ(a.data, nullptr);
  region2dstatarray r = region2dstatarray_alloc(3);
  EXPECT_EQ(r.count, 3);
  // New elements come zeroed: a null pointer and a surface of 0.
  EXPECT_EQ(r.data[2].first, nullptr);
  EXPECT_EQ(r.data[2].surface, 0u);
  region2dstatarray_free(&r);
  intarray f = intarray_alloc(4);
  intarray_fill(&f, -7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.data[i], -7);
  intarray_free(&f);
}

TEST(Containers, MatrixTables) {
  intmatrix m = intmatrix_alloc(3, 5);
  // Rows are contiguous, so row 2 starts 2 * 5 = 10 ints after row 0.
  EXPECT_EQ(m.rowtable[2] - m.rowtable[0], 10);
  for (int i = 0; i < 15; ++i) m.data[i] = -5;
  // With every cell negative, the maximum must come from the cells and not from a starting value
  // of 0.
  EXPECT_EQ(intmatrix_max(&m), -5);
  m.rowtable[2][4] = 9;
  EXPECT_EQ(intmatrix_max(&m), 9);
  intmatrix_free(&m);
  intmatrix_free(&m);
  intmatrix3d v = intmatrix3d_alloc(2, 3, 5);
  // Slice 1 uses the shared row table from index 3, and its first row starts 3 * 5 = 15 cells into
  // data.
  EXPECT_EQ(v.slicetable[1], v.rowtable + 3);
  EXPECT_EQ(v.slicetable[1][0] - v.data, 15);
  v.slicetable[1][2][3] = 4;
  EXPECT_EQ(intmatrix3d_max(&v), 4);
  intmatrix3d_free(&v);
  EXPECT_EQ(v.slicetable, nullptr);
  // Empty matrices have no cell to read (released ones and ones with a zero extent).
  EXPECT_EQ(intmatrix_max(&m), 0);
  EXPECT_EQ(intmatrix3d_max(&v), 0);
  intmatrix z = intmatrix_alloc(0, 4);
  EXPECT_EQ(intmatrix_max(&z), 0);
  intmatrix_free(&z);
}

TEST(Containers, FillAndClone) {
  bytematrix m = bytematrix_alloc(4, 3);
  bytematrix_fill(&m, 7);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m.data[i], 7);
  bytematrix c = bytematrix_clone(&m);
  EXPECT_NE(c.data, m.data);
  EXPECT_EQ(std::memcmp(c.data, m.data, 12), 0);
  // The clone builds its own row table, so row 3 of a 3-column matrix begins at offset 9 of the
  // clone's data, not of the original's.
  EXPECT_EQ(c.rowtable[3], c.data + 9);
  bytematrix_free(&m);
  bytematrix_free(&c);
  bytematrix3d v = bytematrix3d_alloc(2, 2, 2);
  // In a 2x2x2 volume, flat index 7 is the last cell: slice 1, row 1, column 1.
  v.data[7] = 3;
  bytematrix3d w = bytematrix3d_clone(&v);
  EXPECT_EQ(w.slicetable[1][1][1], 3);
  bytematrix3d_free(&v);
  bytematrix3d_free(&w);
}

TEST(Containers, Comparators) {
  intpair a{-1, 0}, b{1, 0};
  // The results must be exactly -1, 0 or 1, not just any value of the right sign.
  EXPECT_EQ(compare_int_ascending(&a, &b), -1);
  EXPECT_EQ(compare_int_ascending(&b, &a), 1);
  EXPECT_EQ(compare_int_ascending(&a, &a), 0);
  EXPECT_EQ(compare_int_descending(&a, &b), 1);
  linesegment2d s{}, t{};
  // 65535 against 0 puts the columns at the two ends of a 16-bit range.
  s.columnstart = 65535;
  t.columnstart = 0;
  EXPECT_EQ(compare_columnstart2d(&s, &t), 1);
  linesegment3d u{}, v{};
  u.columnstart = 0;
  v.columnstart = 65535;
  EXPECT_EQ(compare_columnstart3d(&u, &v), -1);
}

TEST(Containers, RoundHalfUp) {
  struct {
    double x, want;
  } cases[] = {{0.49, 0}, {0.5, 1}, {-0.5, 0}, {2.5, 3}, {-2.5, -2}, {-2.6, -3}};
  // Ties go towards positive infinity: -0.5 goes to 0 and -2.5 to -2, while -2.6 still goes to -3.
  for (auto c : cases) EXPECT_EQ(round_half_up(c.x), c.want) << c.x;
}
