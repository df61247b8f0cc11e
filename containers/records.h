// The plain records shared by every subsystem: runs, region records, line-segment
// images and volumes, and the typed containers that hold them.
#pragma once

#include <cstddef>
#include <cstdint>

// A counted array: callers loop i < count over data[i], so count is the number of T records at
// data, and as an int32_t it stays at or below INT32_MAX.
#define TARNIC_ARRAY_RECORD(name, T) \
  struct name {                      \
    int32_t count;                   \
    T* data;                         \
  };
// data holds rows x cols cells in one contiguous stretch (threshold_in_place walks rows * cols of
// them as one flat array); rowtable is a second, T* level beside it.
#define TARNIC_MATRIX_RECORD(name, T) \
  struct name {                       \
    int32_t rows, cols;               \
    T* data;                          \
    T** rowtable;                     \
  };
// The same with a third axis: slicetable adds a T** level over rowtable.
#define TARNIC_MATRIX3D_RECORD(name, T) \
  struct name {                         \
    int32_t slices, rows, cols;         \
    T* data;                            \
    T** rowtable;                       \
    T*** slicetable;                    \
  };

struct intpair {
  int32_t key;
  int32_t value;
};

// Runs. The pointer goes last so that a 2D run packs into 16 bytes.
struct linesegment2d {
  int32_t row;
  // Both ends count, so columnstart 3 and columnend 5 cover three pixels and a one-pixel run has
  // equal ends; uint16_t caps a column at 65535, where linesegment2dbig takes int32_t.
  uint16_t columnstart, columnend;  // inclusive
  linesegment2d* next;
};
struct linesegment2dbig {
  int32_t row;
  int32_t columnstart, columnend;
  linesegment2dbig* next;
};
// Four uint16_t fields fill 8 bytes, so with the pointer after them a 3D run also takes 16 bytes
// on a 64-bit build; slice and row are capped at 65535 as the columns are.
struct linesegment3d {
  uint16_t slice, row;
  uint16_t columnstart, columnend;
  linesegment3d* next;
};
struct linesegment3dbig {
  int32_t slice, row;
  int32_t columnstart, columnend;
  linesegment3dbig* next;
};

// Region records.
struct region2d {
  // The region writer walks the runs from first to last and never follows last's next; a null
  // first marks an absorbed region that writes nothing.
  linesegment2d *first, *last, *prevhead, *prevlast;
  uint16_t curcount, prevcount;
};
struct region2dstat {
  linesegment2d *first, *last, *prevhead, *prevlast;
  uint16_t curcount, prevcount;
  // The statistics sit beside the list links; the plain variant keeps its counters in uint32_t and
  // its bounds in uint16_t, as its runs keep their coordinates.
  uint32_t linesegments, surface, perimeter;
  uint16_t minrow, maxrow, mincol, maxcol;
};
// Every counter widens to int64_t and every bound to int32_t, in step with linesegment2dbig; the
// labelling example prints them with PRId64 and %d.
struct region2dstatbig {
  linesegment2dbig *first, *last, *prevhead, *prevlast;
  int32_t curcount, prevcount;
  int64_t linesegments, surface, perimeter;
  int32_t minrow, maxrow, mincol, maxcol;
};
struct region3d {
  linesegment3d *first, *last, *prevhead, *prevlast;
  // In 3D the two counts are uint32_t, where region2d holds them in uint16_t.
  uint32_t curcount, prevcount;
};
struct region3dstat {
  linesegment3d *first, *last, *prevhead, *prevlast;
  uint32_t curcount, prevcount;
  uint32_t volume, surface;
  uint16_t minslice, maxslice, minrow, maxrow, mincol, maxcol;
};
struct region3dstatbig {
  linesegment3dbig *first, *last, *prevhead, *prevlast;
  int64_t curcount, prevcount;
  int64_t linesegments, volume, surface;
  int32_t minslice, maxslice, minrow, maxrow, mincol, maxcol;
};

// 1D arrays, in their order of declaration.
TARNIC_ARRAY_RECORD(bytearray, uint8_t)
TARNIC_ARRAY_RECORD(byteptrarray, uint8_t*)
TARNIC_ARRAY_RECORD(byteptrptrarray, uint8_t**)
TARNIC_ARRAY_RECORD(intarray, int32_t)
TARNIC_ARRAY_RECORD(intptrarray, void*)
TARNIC_ARRAY_RECORD(intpairarray, intpair)
TARNIC_ARRAY_RECORD(linesegment2darray, linesegment2d)
TARNIC_ARRAY_RECORD(linesegment2dbigarray, linesegment2dbig)
TARNIC_ARRAY_RECORD(linesegment2drowarray, linesegment2darray)
TARNIC_ARRAY_RECORD(linesegment2drowptrarray, linesegment2darray*)
TARNIC_ARRAY_RECORD(region2darray, region2d)
TARNIC_ARRAY_RECORD(region2dptrarray, void*)
TARNIC_ARRAY_RECORD(region2dstatarray, region2dstat)
TARNIC_ARRAY_RECORD(region2dstatptrarray, void*)
TARNIC_ARRAY_RECORD(region2dstatbigarray, region2dstatbig)
TARNIC_ARRAY_RECORD(region2dstatbigptrarray, void*)
TARNIC_ARRAY_RECORD(linesegment3darray, linesegment3d)
TARNIC_ARRAY_RECORD(linesegment3dbigarray, linesegment3dbig)
TARNIC_ARRAY_RECORD(linesegment3drowarray, linesegment3darray)
TARNIC_ARRAY_RECORD(linesegment3dslicearray, linesegment3drowarray)
TARNIC_ARRAY_RECORD(linesegment3dsliceptrarray, linesegment3drowarray*)
TARNIC_ARRAY_RECORD(region3darray, region3d)
TARNIC_ARRAY_RECORD(region3dptrarray, void*)
TARNIC_ARRAY_RECORD(region3dstatarray, region3dstat)
TARNIC_ARRAY_RECORD(region3dstatptrarray, void*)
TARNIC_ARRAY_RECORD(region3dstatbigarray, region3dstatbig)
TARNIC_ARRAY_RECORD(region3dstatbigptrarray, void*)

// 2D matrices.
TARNIC_MATRIX_RECORD(bytematrix, uint8_t)
TARNIC_MATRIX_RECORD(intmatrix, int32_t)
TARNIC_MATRIX_RECORD(region2dptrmatrix, region2d*)
TARNIC_MATRIX_RECORD(region2dstatptrmatrix, region2dstat*)
TARNIC_MATRIX_RECORD(region2dstatbigptrmatrix, region2dstatbig*)
TARNIC_MATRIX_RECORD(region3dptrmatrix, void*)
TARNIC_MATRIX_RECORD(region3dstatptrmatrix, void*)
TARNIC_MATRIX_RECORD(region3dstatbigptrmatrix, void*)
TARNIC_MATRIX_RECORD(linesegment2dmatrix, linesegment2d)

// 3D matrices.
TARNIC_MATRIX3D_RECORD(bytematrix3d, uint8_t)
TARNIC_MATRIX3D_RECORD(intmatrix3d, int32_t)
TARNIC_MATRIX3D_RECORD(linesegment3dmatrix3d, linesegment3d)
TARNIC_MATRIX3D_RECORD(region3dptrmatrix3d, region3d*)
TARNIC_MATRIX3D_RECORD(region3dstatptrmatrix3d, region3dstat*)
TARNIC_MATRIX3D_RECORD(region3dstatbigptrmatrix3d, region3dstatbig*)

// Line-segment images and volumes.
struct linesegmentation2d {
  // The region writer walks all regions.count records and skips any whose first is null, so
  // regions can hold more records than it writes.
  int32_t rows, cols, nregions;
  // One linesegment2darray per image row: callers index rowtable[row] for row < rows and sum the
  // counts to get the number of runs.
  linesegment2darray* rowtable;
  region2darray regions;
};
struct linesegmentation2dstat {
  int32_t rows, cols, nregions, linesegments, pixels, perimeter;
  linesegment2darray* rowtable;
  region2dstatarray regions;
};
struct linesegmentation2dstatbig {
  int32_t rows, cols;
  // Here the image-wide counters are int64_t, while rows and cols stay int32_t.
  int64_t nregions, linesegments, pixels, perimeter;
  linesegment2dbigarray* rowtable;
  region2dstatbigarray regions;
};
struct linesegmentation3d {
  int32_t slices, rows, cols, nregions;
  linesegment3darray** slicetable;
  // The row arrays span the whole volume: the volume example reads rowtable as one flat table of
  // slices x rows entries and sums their counts for the number of runs.
  linesegment3darray* rowtable;
  region3darray regions;
};
struct linesegmentation3dstat {
  int32_t slices, rows, cols, nregions;
  linesegment3darray** slicetable;
  linesegment3darray* rowtable;
  region3dstatarray regions;
};
struct linesegmentation3dstatbig {
  int32_t slices, rows, cols;
  int64_t nregions, linesegments, voxels, surface;
  linesegment3dbigarray** slicetable;
  linesegment3dbigarray* rowtable;
  region3dstatbigarray regions;
};
