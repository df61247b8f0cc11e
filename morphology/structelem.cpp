/*
 * Allocates, frees and converts the 2D and 3D structuring elements through one template pair, for
 * both byte masks and offset lists. element_alloc checks the shape with structelem_check, then
 * builds one contiguous cell block, a row table pointing into it and, in 3D, a slice table
 * pointing into the row table. element_free releases those blocks and zeroes the record. The two
 * conversions allocate an offset element of the same shape, filled with structoffsets_end, and let
 * pack_offsets fill it. In 3D the row table runs over slices x rows entries, so pack_offsets
 * treats a volume as that many rows.
 */
#include "morphology/structelem.h"

#include <type_traits>

#include "containers/error.h"
#include "memory/mem.h"

namespace tarnic {

// A zero size is always refused, because no centre satisfies 0 <= centre < 0. The 2D callers pass
// one slice with centre slice 0, so the slice test always passes for them.
void structelem_check(const char* fn, int64_t slices, int64_t rows, int64_t cols,
                      int64_t centerslice, int64_t centerrow, int64_t centercol) {
  if (slices < 0 || rows < 0 || cols < 0)
    tarnic_fail(fn, "size", "should not be negative", nullptr);
  if (centerslice < 0 || centerslice >= slices || centerrow < 0 || centerrow >= rows ||
      centercol < 0 || centercol >= cols)
    tarnic_fail(fn, "centre", "should lie inside the element", nullptr);
}

}  // namespace tarnic

namespace {

template <class E>
constexpr bool is3d = std::is_same_v<E, structelem3d> || std::is_same_v<E, structoffsets3d>;
// uint8_t for the mask types, int32_t for the offset types.
template <class E>
using cell_t = std::remove_pointer_t<decltype(E::data)>;

// The element's blocks over slices x rows x cols cells (2D: one slice), every cell `fill`.
template <class E>
E element_alloc(const char* fn, int32_t slices, int32_t rows, int32_t cols, int32_t centerslice,
                int32_t centerrow, int32_t centercol, cell_t<E> fill) {
  tarnic::structelem_check(fn, slices, rows, cols, centerslice, centerrow, centercol);
  // The largest offset is cols - 1 - centercol. With cols 65536 and centercol 0 that reaches
  // 65535, the end mark, so the limit keeps every offset at 65534 or less.
  if (!std::is_same_v<cell_t<E>, uint8_t> && cols > 65535)
    tarnic_fail(fn, "cols", "offset lists should be <= 65535 columns wide", nullptr);
  using T = cell_t<E>;
  E e{};
  e.rows = rows;
  e.cols = cols;
  e.centerrow = centerrow;
  e.centercol = centercol;
  const size_t s = size_t(slices), r = size_t(rows), c = size_t(cols);
  size_t sr = 0, src = 0;
  // The counts are multiplied as size_t and checked, so that slices x rows x cols cannot wrap
  // before the calloc.
  if (__builtin_mul_overflow(s, r, &sr) || __builtin_mul_overflow(sr, c, &src))
    tarnic_fail(fn, "mem_calloc", "size overflows", nullptr);
  e.data = static_cast<T*>(tarnic_calloc(src, sizeof(T), fn));
  e.rowtable = static_cast<T**>(tarnic_calloc(sr, sizeof(T*), fn));
  for (size_t i = 0; i < sr; ++i) e.rowtable[i] = e.data + i * c;
  // tarnic_calloc already returns zeroed cells, so only a nonzero fill, such as the end mark,
  // needs a pass.
  if (fill != 0)
    for (size_t i = 0; i < src; ++i) e.data[i] = fill;
  if constexpr (is3d<E>) {
    e.slices = slices;
    e.centerslice = centerslice;
    e.slicetable = static_cast<T***>(tarnic_calloc(s, sizeof(T**), fn));
    // Slice i starts i x rows entries into the row table, so slicetable[s][r] is rowtable[s * rows
    // + r]. For example, with rows 4, slice 2 row 1 is row-table entry 9.
    for (size_t i = 0; i < s; ++i) e.slicetable[i] = e.rowtable + i * r;
  }
  return e;
}

template <class E>
void element_free(E* e) {
  // Zeroing the sizes and nulling the pointers lets a second free of the same record skip every
  // mem_free.
  e->rows = e->cols = e->centerrow = e->centercol = 0;
  if (e->data) mem_free(e->data);
  if (e->rowtable) mem_free(e->rowtable);
  e->data = nullptr;
  e->rowtable = nullptr;
  if constexpr (is3d<E>) {
    e->slices = e->centerslice = 0;
    if (e->slicetable) mem_free(e->slicetable);
    e->slicetable = nullptr;
  }
}

// Each of the element's rows (slices x rows of them) as its member offsets packed from index 0.
template <class O, class E>
void pack_offsets(const E& e, O* o, int64_t nrows) {
  // Only cells equal to exactly 1 count as members. For a row 0 1 1 0 with centercol 1, the row
  // gets 0, 1 and its last two cells keep 65535 from allocation.
  for (int64_t r = 0; r < nrows; ++r) {
    int32_t n = 0;
    for (int32_t c = 0; c < e.cols; ++c)
      if (e.rowtable[r][c] == 1) o->rowtable[r][n++] = c - e.centercol;
  }
}

}  // namespace

structelem structelem_alloc(int32_t rows, int32_t cols, int32_t centerrow, int32_t centercol) {
  // The 2D forms go through the same template with one slice and centre slice 0.
  return element_alloc<structelem>(__func__, 1, rows, cols, 0, centerrow, centercol, 0);
}

void structelem_free(structelem* element) { element_free(element); }

structoffsets structoffsets_alloc(int32_t rows, int32_t cols, int32_t centerrow,
                                  int32_t centercol) {
  return element_alloc<structoffsets>(__func__, 1, rows, cols, 0, centerrow, centercol,
                                      structoffsets_end);
}

void structoffsets_free(structoffsets* element) { element_free(element); }

structoffsets structelem_2_structoffsets(const structelem* element) {
  structoffsets o =
      element_alloc<structoffsets>(__func__, 1, element->rows, element->cols, 0, element->centerrow,
                                   element->centercol, structoffsets_end);
  pack_offsets(*element, &o, element->rows);
  return o;
}

structelem3d structelem3d_alloc(int32_t slices, int32_t rows, int32_t cols, int32_t centerslice,
                                int32_t centerrow, int32_t centercol) {
  return element_alloc<structelem3d>(__func__, slices, rows, cols, centerslice, centerrow,
                                     centercol, 0);
}

void structelem3d_free(structelem3d* element) { element_free(element); }

structoffsets3d structoffsets3d_alloc(int32_t slices, int32_t rows, int32_t cols,
                                      int32_t centerslice, int32_t centerrow, int32_t centercol) {
  return element_alloc<structoffsets3d>(__func__, slices, rows, cols, centerslice, centerrow,
                                        centercol, structoffsets_end);
}

void structoffsets3d_free(structoffsets3d* element) { element_free(element); }

structoffsets3d structelem3d_2_structoffsets3d(const structelem3d* element) {
  structoffsets3d o = element_alloc<structoffsets3d>(
      __func__, element->slices, element->rows, element->cols, element->centerslice,
      element->centerrow, element->centercol, structoffsets_end);
  // The row count is taken in 64 bits, since slices x rows can exceed int32_t.
  pack_offsets(*element, &o, int64_t(element->slices) * element->rows);
  return o;
}
