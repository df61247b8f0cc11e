/*
 * Allocation, release and small helpers for the typed arrays and the 2D and 3D matrices. Each
 * matrix keeps its cells in one contiguous block `data`, plus a `rowtable` of pointers into that
 * block; a 3D matrix also has a `slicetable` of pointers into the rowtable. So
 * `m.slicetable[s][r][c]` and `m.data[(s*rows+r)*cols+c]` name the same cell. Negative or
 * overflowing sizes and failed allocations end the process through `tarnic_fail`, so an alloc
 * never returns a partly built record. The free functions reset sizes and pointers to zero and
 * null, so a second free of the same record releases nothing more.
 */
#include "containers/containers.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "containers/error.h"
#include "memory/mem.h"

namespace {

// Fails on a negative count; otherwise returns `n` zero-filled cells. `fn` names the public
// function in any error message.
template <class A>
A array_alloc(int32_t n, const char* fn) {
  using T = std::remove_pointer_t<decltype(A::data)>;
  if (n < 0) tarnic_fail(fn, "count", "should not be negative", nullptr);
  A a;
  a.count = n;
  a.data = static_cast<T*>(tarnic_calloc(static_cast<size_t>(n), sizeof(T), fn));
  return a;
}

template <class A>
void array_free(A* a) {
  // Resets the count before releasing the block; the data is freed only when non-null and is then
  // nulled.
  a->count = 0;
  if (a->data) {
    mem_free(a->data);
    a->data = nullptr;
  }
}

// Cells of n x T: zero-filled, or (clear false) left as the heap gives them.
template <class T>
T* cells_alloc(size_t n, bool clear, const char* fn) {
  if (clear) return static_cast<T*>(tarnic_calloc(n, sizeof(T), fn));
  // The uncleared path multiplies `n` by `sizeof(T)` itself, so it checks for overflow here before
  // asking `tarnic_realloc` for a new block from nullptr.
  if (n > SIZE_MAX / sizeof(T)) tarnic_fail(fn, "mem_realloc", "size overflows", nullptr);
  return static_cast<T*>(tarnic_realloc(nullptr, n * sizeof(T), fn));
}

template <class M>
M matrix_alloc(int32_t rows, int32_t cols, const char* fn, bool clear = true) {
  using T = std::remove_pointer_t<decltype(M::data)>;
  if (rows < 0 || cols < 0) tarnic_fail(fn, "size", "should not be negative", nullptr);
  M m;
  m.rows = rows;
  m.cols = cols;
  const size_t r = static_cast<size_t>(rows), c = static_cast<size_t>(cols);
  // The `c &&` test avoids dividing by zero: a matrix with 0 columns has no cells, but it still
  // gets `r` row pointers, all equal to `data`.
  if (c && r > SIZE_MAX / c) tarnic_fail(fn, "mem_calloc", "size overflows", nullptr);
  m.data = cells_alloc<T>(r * c, clear, fn);
  m.rowtable = static_cast<T**>(tarnic_calloc(r, sizeof(T*), fn));
  // Row `i` starts `i*c` cells into the block; for example, with 4 columns row 2 starts at `data +
  // 8`.
  for (size_t i = 0; i < r; ++i) m.rowtable[i] = m.data + i * c;
  return m;
}

template <class M>
void matrix_free(M* m) {
  m->rows = m->cols = 0;
  if (m->data) mem_free(m->data);
  if (m->rowtable) mem_free(m->rowtable);
  m->data = nullptr;
  m->rowtable = nullptr;
}

template <class M>
M matrix3d_alloc(int32_t slices, int32_t rows, int32_t cols, const char* fn, bool clear = true) {
  using T = std::remove_pointer_t<decltype(M::data)>;
  if (slices < 0 || rows < 0 || cols < 0)
    tarnic_fail(fn, "size", "should not be negative", nullptr);
  M m;
  m.slices = slices;
  m.rows = rows;
  m.cols = cols;
  const size_t s = static_cast<size_t>(slices), r = static_cast<size_t>(rows),
               c = static_cast<size_t>(cols);
  size_t sr = 0, src = 0;
  // `s*r` is needed on its own for the rowtable length, so it is checked for overflow before the
  // full cell count `s*r*c` is.
  if (__builtin_mul_overflow(s, r, &sr) || __builtin_mul_overflow(sr, c, &src))
    tarnic_fail(fn, "mem_calloc", "size overflows", nullptr);
  m.data = cells_alloc<T>(src, clear, fn);
  m.rowtable = static_cast<T**>(tarnic_calloc(sr, sizeof(T*), fn));
  m.slicetable = static_cast<T***>(tarnic_calloc(s, sizeof(T**), fn));
  for (size_t i = 0; i < sr; ++i) m.rowtable[i] = m.data + i * c;
  // Slice `i` owns rowtable entries `i*r` to `i*r+r-1`; with 3 rows, slice 2 starts at `rowtable +
  // 6`.
  for (size_t i = 0; i < s; ++i) m.slicetable[i] = m.rowtable + i * r;
  return m;
}

template <class M>
void matrix3d_free(M* m) {
  m->slices = m->rows = m->cols = 0;
  if (m->data) mem_free(m->data);
  if (m->rowtable) mem_free(m->rowtable);
  if (m->slicetable) mem_free(m->slicetable);
  m->data = nullptr;
  m->rowtable = nullptr;
  m->slicetable = nullptr;
}

template <class K>
int compare3(K a, K b) {
  // Compares instead of subtracting, so qsort comparators built on it cannot overflow on extreme
  // values such as INT32_MIN against INT32_MAX.
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// The stringised name puts `"<name>_alloc"` into error messages, for example `"intarray_alloc:
// count: should not be negative"`.
#define TARNIC_ARRAY_DEFS(name)                                                 \
  name name##_init() { return name{0, nullptr}; }                               \
  name name##_alloc(int32_t n) { return array_alloc<name>(n, #name "_alloc"); } \
  void name##_free(name* a) { array_free(a); }
#define TARNIC_MATRIX_DEFS(name)                              \
  name name##_init() { return name{0, 0, nullptr, nullptr}; } \
  name name##_alloc(int32_t rows, int32_t cols) {             \
    return matrix_alloc<name>(rows, cols, #name "_alloc");    \
  }                                                           \
  void name##_free(name* m) { matrix_free(m); }
#define TARNIC_MATRIX3D_DEFS(name)                                        \
  name name##_init() { return name{0, 0, 0, nullptr, nullptr, nullptr}; } \
  name name##_alloc(int32_t slices, int32_t rows, int32_t cols) {         \
    return matrix3d_alloc<name>(slices, rows, cols, #name "_alloc");      \
  }                                                                       \
  void name##_free(name* m) { matrix3d_free(m); }

// Defines init, alloc and free for every record in the lists of containers.h.
TARNIC_FOR_EACH_ARRAY(TARNIC_ARRAY_DEFS)
TARNIC_FOR_EACH_MATRIX(TARNIC_MATRIX_DEFS)
TARNIC_FOR_EACH_MATRIX3D(TARNIC_MATRIX3D_DEFS)

intmatrix intmatrix_alloc_uncleared(int32_t rows, int32_t cols) {
  // `__func__` names this function in any error, and `false` skips zeroing the cells.
  return matrix_alloc<intmatrix>(rows, cols, __func__, false);
}
intmatrix3d intmatrix3d_alloc_uncleared(int32_t slices, int32_t rows, int32_t cols) {
  return matrix3d_alloc<intmatrix3d>(slices, rows, cols, __func__, false);
}

void intarray_fill(intarray* a, int32_t value) {
  for (int32_t i = 0; i < a->count; ++i) a->data[i] = value;
}

int compare_int_ascending(const void* a, const void* b) {
  return compare3(*static_cast<const int32_t*>(a), *static_cast<const int32_t*>(b));
}

int compare_int_descending(const void* a, const void* b) {
  // Descending order comes from swapping the arguments to the ascending comparison.
  return compare3(*static_cast<const int32_t*>(b), *static_cast<const int32_t*>(a));
}

int compare_columnstart2d(const void* a, const void* b) {
  return compare3(static_cast<const linesegment2d*>(a)->columnstart,
                  static_cast<const linesegment2d*>(b)->columnstart);
}

int compare_columnstart3d(const void* a, const void* b) {
  return compare3(static_cast<const linesegment3d*>(a)->columnstart,
                  static_cast<const linesegment3d*>(b)->columnstart);
}

double round_half_up(double x) {
  const double f = std::floor(x);
  // Ties go upward: 2.5 gives 3, and -2.5 gives -2 (floor -3, remainder exactly 0.5, so ceil); 2.4
  // gives 2.
  return x - f < 0.5 ? f : std::ceil(x);
}

// An empty matrix has no cell to read: its largest cell is taken as 0.
int32_t intmatrix_max(const intmatrix* m) {
  if (m->rows <= 0 || m->cols <= 0) return 0;
  // Starting from the first cell rather than 0 keeps an all-negative matrix's true largest value.
  int32_t best = m->rowtable[0][0];
  for (int32_t r = 0; r < m->rows; ++r)
    for (int32_t c = 0; c < m->cols; ++c)
      if (m->rowtable[r][c] > best) best = m->rowtable[r][c];
  return best;
}

int32_t intmatrix3d_max(const intmatrix3d* m) {
  if (m->slices <= 0 || m->rows <= 0 || m->cols <= 0) return 0;
  int32_t best = m->slicetable[0][0][0];
  for (int32_t s = 0; s < m->slices; ++s)
    for (int32_t r = 0; r < m->rows; ++r)
      for (int32_t c = 0; c < m->cols; ++c)
        if (m->slicetable[s][r][c] > best) best = m->slicetable[s][r][c];
  return best;
}

void bytematrix_fill(bytematrix* m, uint8_t value) {
  if (m->rows <= 0 || m->cols <= 0) return;
  const size_t c = static_cast<size_t>(m->cols);
  // Only the first row is set with memset; each later row is copied from the row before it.
  std::memset(m->rowtable[0], value, c);
  for (int32_t r = 1; r < m->rows; ++r) std::memcpy(m->rowtable[r], m->rowtable[r - 1], c);
}

bytematrix bytematrix_clone(const bytematrix* m) {
  bytematrix out = bytematrix_alloc(m->rows, m->cols);
  const size_t n = static_cast<size_t>(m->rows) * static_cast<size_t>(m->cols);
  // A single memcpy of the whole block works because the cells are contiguous; it is skipped when
  // there are no cells.
  if (n) std::memcpy(out.data, m->data, n);
  return out;
}

bytematrix3d bytematrix3d_clone(const bytematrix3d* m) {
  bytematrix3d out = bytematrix3d_alloc(m->slices, m->rows, m->cols);
  const size_t n =
      static_cast<size_t>(m->slices) * static_cast<size_t>(m->rows) * static_cast<size_t>(m->cols);
  if (n) std::memcpy(out.data, m->data, n);
  return out;
}
