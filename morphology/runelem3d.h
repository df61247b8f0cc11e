// 3D structuring elements stored as runs, for the dilation of 3D line-segment volumes: every
// element row's runs as column offsets from the centre column, ordered by the row's slice and
// row distance from the centre.
//
// beforebefore[l][ds][dr] is the l-th run (left to right) of the element row dr rows above the
// centre row (dr = 0 the centre row) in the slice ds slices before the centre slice (ds = 0 the
// centre slice), ds = 0..slicesbefore, dr = 0..rowsbefore; beforeafter[l][ds][dr] the same for
// the row dr rows below, dr = 1..rowsafter; afterbefore and afterafter the same for the slices
// after the centre slice, ds = 1..slicesafter. Entries with dr = 0 in the "after" rows and with
// ds = 0 in the "after" slices exist and stay empty {65535, 65535}, as do the remaining layers
// of a row with fewer runs than `layers`; a row without runs has an empty layer-0 entry. The
// four tables point into the block `pointers`, whose pointers point into the block `pairs`.
//
// The constructors refuse layers below 1, negative counts and an element whose centre slice or
// row lies outside it with an "ERROR: " line and exit status 1. The centre column may lie
// anywhere, as in 2D (runelem.h): an offset is refused only where it leaves the signed 32-bit
// range or equals the empty mark 65535.
#pragma once

#include <cstdint>

#include "morphology/runelem.h"
#include "morphology/structelem.h"

struct structsegments3d {
  int32_t layers, slicesbefore, slicesafter, rowsbefore, rowsafter;
  structsegment*** beforebefore;
  structsegment*** beforeafter;
  structsegment*** afterbefore;
  structsegment*** afterafter;
  structsegment** pointers;
  structsegment* pairs;
};

// Every entry empty.
structsegments3d structsegments3d_alloc(int32_t layers, int32_t slicesbefore, int32_t slicesafter,
                                        int32_t rowsbefore, int32_t rowsafter);
// The five counts set to 0, the blocks released; a released record may be released again.
void structsegments3d_free(structsegments3d* se);
// The runs of the members (cells equal to 1) of every element row.
structsegments3d structelem3d_2_structsegments3d(const structelem3d* element);
