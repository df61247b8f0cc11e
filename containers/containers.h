// Typed arrays and matrices: init (empty), alloc (zero-filled) and free for every record.
#pragma once

#include "containers/records.h"

// Declares init, alloc and free for one record name; the same list macros expand the matching
// definitions in containers.cpp, so adding a name to a list gives that record all three functions.
#define TARNIC_ARRAY_OPS(name)  \
  name name##_init();           \
  name name##_alloc(int32_t n); \
  void name##_free(name* a);
#define TARNIC_MATRIX_OPS(name)                  \
  name name##_init();                            \
  name name##_alloc(int32_t rows, int32_t cols); \
  void name##_free(name* m);
#define TARNIC_MATRIX3D_OPS(name)                                \
  name name##_init();                                            \
  name name##_alloc(int32_t slices, int32_t rows, int32_t cols); \
  void name##_free(name* m);

// Each array record needs `count` and then `data` in that order, since `name_init` builds `name{0,
// nullptr}` and the template reads `A::data`.
#define TARNIC_FOR_EACH_ARRAY(X)                                                               \
  X(bytearray)                                                                                 \
  X(byteptrarray)                                                                              \
  X(byteptrptrarray) X(intarray) X(intptrarray) X(intpairarray) X(linesegment2darray)          \
      X(linesegment2dbigarray) X(linesegment2drowarray) X(linesegment2drowptrarray)            \
          X(region2darray) X(region2dptrarray) X(region2dstatarray) X(region2dstatptrarray)    \
              X(region2dstatbigarray) X(region2dstatbigptrarray) X(linesegment3darray)         \
                  X(linesegment3dbigarray) X(linesegment3drowarray) X(linesegment3dslicearray) \
                      X(linesegment3dsliceptrarray) X(region3darray) X(region3dptrarray)       \
                          X(region3dstatarray) X(region3dstatptrarray) X(region3dstatbigarray) \
                              X(region3dstatbigptrarray)
// Each matrix record needs `rows`, `cols`, `data` and `rowtable` in that order, to match `name{0,
// 0, nullptr, nullptr}`.
#define TARNIC_FOR_EACH_MATRIX(X)                                                                \
  X(bytematrix)                                                                                  \
  X(intmatrix)                                                                                   \
  X(region2dptrmatrix) X(region2dstatptrmatrix) X(region2dstatbigptrmatrix) X(region3dptrmatrix) \
      X(region3dstatptrmatrix) X(region3dstatbigptrmatrix) X(linesegment2dmatrix)
// Each 3D record needs `slices`, `rows`, `cols`, `data`, `rowtable` and `slicetable` in that
// order, to match the six-value init.
#define TARNIC_FOR_EACH_MATRIX3D(X)                                          \
  X(bytematrix3d)                                                            \
  X(intmatrix3d)                                                             \
  X(linesegment3dmatrix3d) X(region3dptrmatrix3d) X(region3dstatptrmatrix3d) \
      X(region3dstatbigptrmatrix3d)

TARNIC_FOR_EACH_ARRAY(TARNIC_ARRAY_OPS)
TARNIC_FOR_EACH_MATRIX(TARNIC_MATRIX_OPS)
TARNIC_FOR_EACH_MATRIX3D(TARNIC_MATRIX3D_OPS)

// As intmatrix_alloc and intmatrix3d_alloc, but the cells are not cleared: for callers that
// write every cell.
intmatrix intmatrix_alloc_uncleared(int32_t rows, int32_t cols);
intmatrix3d intmatrix3d_alloc_uncleared(int32_t slices, int32_t rows, int32_t cols);

// Sets each of the first `count` entries to `value`.
void intarray_fill(intarray* a, int32_t value);
// qsort comparators over `int32_t` values, returning -1, 0 or 1.
int compare_int_ascending(const void* a, const void* b);
int compare_int_descending(const void* a, const void* b);
// qsort comparators ordering line segments by `columnstart` alone; segments with equal starts
// compare as equal.
int compare_columnstart2d(const void* a, const void* b);
int compare_columnstart3d(const void* a, const void* b);
double round_half_up(double x);
// Largest cell, or 0 when the matrix has no cells.
int32_t intmatrix_max(const intmatrix* m);
int32_t intmatrix3d_max(const intmatrix3d* m);
// Does nothing on an empty matrix.
void bytematrix_fill(bytematrix* m, uint8_t value);
// Returns a new allocation with the same size and cells; the caller frees it with the matching
// free function.
bytematrix bytematrix_clone(const bytematrix* m);
bytematrix3d bytematrix3d_clone(const bytematrix3d* m);
