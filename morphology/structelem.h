// Structuring elements for byte images, 2D and 3D: a byte mask with a centre cell (cells equal
// to 1 are members; a member at element row er, column ec stands for the offset
// (er - centerrow, ec - centercol), in 3D also es - centerslice), and the same element as
// per-row lists of column offsets, ascending from index 0, every later cell 65535.
//
// The constructors refuse a negative size, an element whose centre lies outside it, and an
// offset form wider than 65535 columns (its offsets could reach the end mark), with an "ERROR: "
// line and exit status 1. Every record owns its blocks; a freed record may be freed again.
#pragma once

#include <cstdint>

struct structelem {
  int32_t rows, cols;
  int32_t centerrow, centercol;
  uint8_t** rowtable;
  uint8_t* data;
};

struct structoffsets {
  int32_t rows, cols;
  int32_t centerrow, centercol;
  int32_t** rowtable;
  int32_t* data;
};

struct structelem3d {
  int32_t slices, rows, cols;
  int32_t centerslice, centerrow, centercol;
  uint8_t*** slicetable;
  uint8_t** rowtable;
  uint8_t* data;
};

struct structoffsets3d {
  int32_t slices, rows, cols;
  int32_t centerslice, centerrow, centercol;
  int32_t*** slicetable;
  int32_t** rowtable;
  int32_t* data;
};

// The empty cell of an offset list.
inline constexpr int32_t structoffsets_end = 65535;

// Every cell 0.
structelem structelem_alloc(int32_t rows, int32_t cols, int32_t centerrow, int32_t centercol);
void structelem_free(structelem* element);
// Every cell 65535.
structoffsets structoffsets_alloc(int32_t rows, int32_t cols, int32_t centerrow, int32_t centercol);
void structoffsets_free(structoffsets* element);
// Per element row, the offsets c - centercol of its cells equal to 1, in increasing c.
structoffsets structelem_2_structoffsets(const structelem* element);

structelem3d structelem3d_alloc(int32_t slices, int32_t rows, int32_t cols, int32_t centerslice,
                                int32_t centerrow, int32_t centercol);
void structelem3d_free(structelem3d* element);
structoffsets3d structoffsets3d_alloc(int32_t slices, int32_t rows, int32_t cols,
                                      int32_t centerslice, int32_t centerrow, int32_t centercol);
void structoffsets3d_free(structoffsets3d* element);
structoffsets3d structelem3d_2_structoffsets3d(const structelem3d* element);

namespace tarnic {
// Ends the process with an "ERROR: " line of fn unless the sizes are 0 or more and the centre
// lies inside the element. Also used by the operations that take a hand-filled element.
void structelem_check(const char* fn, int64_t slices, int64_t rows, int64_t cols,
                      int64_t centerslice, int64_t centerrow, int64_t centercol);
}  // namespace tarnic
