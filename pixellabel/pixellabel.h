// Pixel and voxel labelling into label images, and the label-image utilities.
//
// The labellers return a new intmatrix (intmatrix3d) of the input's size: -1 on every pixel that
// is not foreground, and on every foreground pixel the smallest provisional label of its
// component. Provisional labels are numbered 0, 1, 2, ... in the order in which the runs that
// start them are met (slices, rows, runs from the left); a run starts a label when no run of its
// neighbour rows touches it. So labels grow with the position of their component's first pixel
// but are not consecutive; intmatrix_relabel (intmatrix3d_relabel) renumbers them 0..n-1.
//
// Foreground: thresh_low <= v <= thresh_high (unsigned for bytes, signed for int16), or v == fg
// for the bin functions, where a run starts at any byte that is not bg and continues over the fg
// bytes after it (a byte that is neither gets -1).
//
// region_capacity: 1 or more is a fixed number of labels (an image that needs more ends with an
// "ERROR: " line). 0 or less starts the label arrays at (1 - region_capacity) x rows labels
// (3D: x slices; 2D threshold cc8: rows x cols / 4) and grows them by (1 - region_capacity) x
// rows (x slices) while the labels in use plus what the next row (3D: slice) can start reach the
// capacity: before every row, cols / 2 for the bin functions, which print one "|" per growth,
// and (cols + 1) / 2 for the threshold ones, which grow silently; before every slice
// rows x cols / 2 for the voxel labellers, with one "|" per growth. Capacities above INT32_MAX
// and images wider than 65535 columns are refused with an "ERROR: " line.
#pragma once

#include <cstdint>

#include "containers/records.h"

intmatrix threshbyte_2_intmatrix_cc4(const uint8_t* pixels, int32_t rows, int32_t cols,
                                     uint8_t thresh_low, uint8_t thresh_high,
                                     int32_t region_capacity);
intmatrix threshbyte_2_intmatrix_cc8(const uint8_t* pixels, int32_t rows, int32_t cols,
                                     uint8_t thresh_low, uint8_t thresh_high,
                                     int32_t region_capacity);
intmatrix threshshort_2_intmatrix_cc4(const int16_t* pixels, int32_t rows, int32_t cols,
                                      int16_t thresh_low, int16_t thresh_high,
                                      int32_t region_capacity);
intmatrix threshshort_2_intmatrix_cc8(const int16_t* pixels, int32_t rows, int32_t cols,
                                      int16_t thresh_low, int16_t thresh_high,
                                      int32_t region_capacity);
intmatrix bin_2_intmatrix_cc4(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t fg,
                              uint8_t bg, int32_t region_capacity);
intmatrix bin_2_intmatrix_cc8(const uint8_t* pixels, int32_t rows, int32_t cols, uint8_t fg,
                              uint8_t bg, int32_t region_capacity);

intmatrix3d bin_2_intmatrix3d_cc6(const uint8_t* voxels, int32_t slices, int32_t rows, int32_t cols,
                                  uint8_t fg, uint8_t bg, int32_t region_capacity);
intmatrix3d bin_2_intmatrix3d_cc26(const uint8_t* voxels, int32_t slices, int32_t rows,
                                   int32_t cols, uint8_t fg, uint8_t bg, int32_t region_capacity);

// Renumbers the labels (cells other than background that are 0 or more) to 0..n-1 keeping their
// order, and returns n; a matrix whose labels already are 0..n-1 is left as it is. Negative cells
// other than background are no labels and are left as they are; an empty matrix gives 0.
int32_t intmatrix_relabel(intmatrix* m, int32_t background);
int32_t intmatrix3d_relabel(intmatrix3d* m, int32_t background);

// The first cell other than -1 in the window of the given radius around the cell (clipped to
// the matrix, scanned slice by slice, row by row, left to right), else -1.
int32_t intmatrix_find_label(const intmatrix* m, int32_t row, int32_t col, int32_t radius);
int32_t intmatrix3d_find_label(const intmatrix3d* m, int32_t slice, int32_t row, int32_t col,
                               int32_t radius);

// m is renumbered with background -1; then the first label in the window whose cell count is
// greater than min_size, else -1.
int32_t intmatrix_find_large_label(intmatrix* m, int32_t row, int32_t col, int32_t row_radius,
                                   int32_t col_radius, int32_t min_size);
int32_t intmatrix3d_find_large_label(intmatrix3d* m, int32_t slice, int32_t row, int32_t col,
                                     int32_t slice_radius, int32_t row_radius, int32_t col_radius,
                                     int32_t min_size);

// A new byte image (volume) of m's size: fg where m holds label, bg elsewhere.
bytematrix intmatrix_2_bytematrix(const intmatrix* m, int32_t label, uint8_t fg, uint8_t bg);
bytematrix3d intmatrix3d_2_bytematrix3d(const intmatrix3d* m, int32_t label, uint8_t fg,
                                        uint8_t bg);

// Cell by cell over img's rows and cols (mask has at least as many):
// swap_value: cells equal to fg become bg, every other cell fg;
// copy_value: cells whose mask cell equals fg become fg;
// copy_other: cells whose mask cell differs from fg become fg.
void bytematrix_swap_value(bytematrix* img, uint8_t fg, uint8_t bg);
void bytematrix_copy_value(bytematrix* img, const bytematrix* mask, uint8_t fg);
void bytematrix_copy_other(bytematrix* img, const bytematrix* mask, uint8_t fg);
