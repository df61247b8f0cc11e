// Greyscale PNG files to and from byte images, and the random 1-bit test image.
//
// The readers take grey, non-interlaced files without transparency chunk of bit depth 1, 2, 4 or
// 8 (samples widened over 0..255) and refuse others with an "ERROR: greyscale_png_2_bytematrix:
// ..." line and exit status 1; a damaged file ends the process with status 1 after the PNG
// library's message on standard error. The writers end the process with an "ERROR: " line and
// status 1 when the file cannot be created or written; they never leave a failure unreported.
// A writer writes a new file beside the path and renames it over the path once whole and closed
// (containers/outfile.h): a failure leaves no new file and whatever was at the path unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/records.h"

// A new bytematrix of height x width bytes, row 0 at the top.
bytematrix greyscale_png_2_bytematrix(const char* path);
// Row i goes to buffer + i x width; refuses an image of more than buffer_size bytes. Returns the
// result of closing the file.
int greyscale_png_2_bytes(const char* path, uint8_t* buffer, size_t buffer_size);
// An 8-bit greyscale PNG of rows x cols bytes (row after row), compression level 1, no filtering.
void bytes_2_greyscale_png(const uint8_t* bytes, int32_t rows, int32_t cols, const char* path);
// A 1-bit greyscale PNG whose pixels are white with probability p, drawn from dSFMT seeded with 0
// at every call: the same arguments always give the same file.
void random_binary_png(int32_t rows, int32_t cols, double p, const char* path);
