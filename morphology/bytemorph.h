// Value operations and dilation of binary byte images and volumes.
//
// Dilation here is applied WITHOUT reflecting the element, unlike most general-purpose
// libraries: a cell becomes fg when the element placed with its centre on the cell covers an fg
// cell of the input. A member right of the centre therefore spreads fg to the left (a 1 x 2
// element of ones with centercol 0 grows every run by one column to the left); an element
// symmetric about its centre gives the usual dilation. Cells outside the image contribute
// nothing, the result is cut to the image, and every cell ends as fg or bg. The image is
// rewritten in place.
//
// An element larger than the image, or with its centre off the middle, is fine; one whose centre
// lies outside it, and a mask smaller than the volume it is applied to, end the process with an
// "ERROR: " line and exit status 1.
#pragma once

#include <cstdint>

#include "containers/records.h"
#include "morphology/structelem.h"

// Voxels equal to fg become bg, all others fg.
void bytematrix3d_swap_value(bytematrix3d* vol, uint8_t fg, uint8_t bg);
// Voxels whose mask voxel equals fg become fg; the others keep their value.
void bytematrix3d_copy_value(bytematrix3d* vol, const bytematrix3d* mask, uint8_t fg);
// Voxels whose mask voxel differs from fg become fg; the others keep their value.
void bytematrix3d_copy_other(bytematrix3d* vol, const bytematrix3d* mask, uint8_t fg);

void bytematrix_dilate(bytematrix* img, const structelem* element, uint8_t fg, uint8_t bg);
// Each offset row is read up to its first 65535 or its cols entries, whichever comes first.
void bytematrix_dilate_offsets(bytematrix* img, const structoffsets* element, uint8_t fg,
                               uint8_t bg);
void bytematrix3d_dilate(bytematrix3d* vol, const structelem3d* element, uint8_t fg, uint8_t bg);
void bytematrix3d_dilate_offsets(bytematrix3d* vol, const structoffsets3d* element, uint8_t fg,
                                 uint8_t bg);
