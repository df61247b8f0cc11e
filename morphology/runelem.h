// Structuring elements stored as runs, for the dilation of line-segment images: every element
// row's runs as column offsets from the centre column, ordered by the row's distance from the
// centre row.
//
// before[l][d] is the l-th run (left to right) of the element row d rows above the centre row
// (d = 0 the centre row), d = 0..rowsbefore; after[l][d] the l-th run of the row d rows below,
// d = 1..rowsafter (entry 0 stays empty). A row with fewer runs than `layers` has empty entries
// {65535, 65535} in its remaining layers; a row without runs an empty layer-0 entry. Both tables
// point into one block `pairs`, layer after layer.
//
// The constructors refuse layers below 1, negative counts and an element whose centre row lies
// outside it with an "ERROR: " line and exit status 1. The centre column may lie anywhere, inside
// the element or not: it only shifts the offsets k - centercol, which the conversion takes in 64
// bits and refuses only where one leaves the signed 32-bit range or equals the empty mark 65535.
#pragma once

#include <cstdint>

#include "morphology/structelem.h"

struct structsegment {
  int32_t start, end;  // inclusive column offsets from the centre column
};

struct structsegments {
  int32_t layers, rowsbefore, rowsafter;
  structsegment** before;
  structsegment** after;
  structsegment* pairs;
};

inline constexpr int32_t structsegment_empty = 65535;
inline bool structsegment_is_empty(const structsegment& s) {
  return s.start == structsegment_empty && s.end == structsegment_empty;
}

// Every entry empty.
structsegments structsegments_alloc(int32_t layers, int32_t rowsbefore, int32_t rowsafter);
void structsegments_free(structsegments* se);
// The runs of the members (cells equal to 1) of every element row.
structsegments structelem_2_structsegments(const structelem* element);

namespace tarnic {
// The checks of the conversion, with fn in the "ERROR: " lines: sizes 0 or more, the centre row
// inside the element.
void runelem_check(const char* fn, int64_t rows, int64_t cols, int64_t centerrow);
// structelem_2_structsegments with fn in the "ERROR: " lines (the 3D conversion uses it per
// element slice).
structsegments runelem_from_mask(const char* fn, const structelem* element);
}  // namespace tarnic
