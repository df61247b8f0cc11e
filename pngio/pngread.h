// The one way every reader of the system takes a greyscale PNG file: open, check, read the header
// and refuse what the system cannot take with "ERROR: <function>: <step>[: <reason>]: <path>" and
// exit status 1, then hand the rows over one by one as bytes over 0..255.
#pragma once

#include <cstdint>

namespace tarnic {

using pngread_begin_fn = void (*)(void* sink, uint32_t width, uint32_t height);
using pngread_row_fn = uint8_t* (*)(void* sink, uint32_t row);
using pngread_done_fn = void (*)(void* sink, uint32_t row, uint8_t* bytes);

// Checks the file at path in the system's order (fopen, signature, interlace, transparency chunk,
// colour type, bit depth, then, when columns16, a width of at most 65535), naming function in its
// refusals. Then begin(width, height) once; for each row from the top, row(i) gives the width
// bytes the row is read into and done(i, bytes) sees them filled. A PNG library error (a damaged
// file) ends the process with status 1 after the library's message on standard error and an
// "ERROR: " line naming the step. Returns the result of closing the file. With row null the
// file is closed after begin, no row read (its header only).
int pngread_grey8(const char* path, const char* function, bool columns16, void* sink,
                  pngread_begin_fn begin, pngread_row_fn row, pngread_done_fn done);

// Checks the file as pngread_grey8 does and gives its width and height, reading no row.
int pngread_grey8_header(const char* path, const char* function, bool columns16, uint32_t* width,
                         uint32_t* height);

// The same with a sink object offering begin(width, height), row(i) and done(i, bytes).
template <class Sink>
int pngread_grey8(const char* path, const char* function, bool columns16, Sink& sink) {
  return pngread_grey8(
      path, function, columns16, &sink,
      [](void* s, uint32_t w, uint32_t h) { static_cast<Sink*>(s)->begin(w, h); },
      [](void* s, uint32_t i) { return static_cast<Sink*>(s)->row(i); },
      [](void* s, uint32_t i, uint8_t* b) { static_cast<Sink*>(s)->done(i, b); });
}

}  // namespace tarnic
