// Hole filling of binary byte images and volumes.
//
// The background (cells equal to bg) is labelled in 4-neighbourhood (3D: 6-neighbourhood) with
// region_capacity -2, so the labeller prints one "|" per growth of its label arrays. A
// background component is a hole candidate unless its bounding box reaches the top or bottom
// row and also the left or right column (3D: and also the first or last slice); every candidate
// but the `keep` largest becomes fg. Candidates of equal size are kept in no fixed order; a
// negative keep acts as 0; an empty image or volume is left as it is.
#pragma once

#include <cstdint>

#include "containers/records.h"

void bytematrix_fill_holes(bytematrix* img, uint8_t fg, uint8_t bg, int32_t keep);
void bytematrix3d_fill_holes(bytematrix3d* vol, uint8_t fg, uint8_t bg, int32_t keep);
