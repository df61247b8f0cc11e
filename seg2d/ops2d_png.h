// The PNG reader that the plain and statbig images share: each row thresholded in place into 0/1
// bytes and its runs extracted into an exactly sized run array.
#pragma once

#include "pngio/pngread.h"
#include "seg2d/ops2d.h"

namespace tarnic::ops2d {

template <class Image>
Image png_threshbyte_bin_2_ls(const char* path, uint8_t thresh_low, uint8_t thresh_high,
                              const char* fn) {
  struct Sink {
    const char* fn = nullptr;
    uint8_t lo = 0, hi = 0;
    Image img{};
    bytearray buf = bytearray_init();
    row_builder<row_t<Image>> builder;

    void begin(uint32_t width, uint32_t height) {
      img = new_image<Image>(static_cast<int32_t>(height), static_cast<int32_t>(width), fn);
      buf = bytearray_alloc(img.cols);
      builder.reserve(img.cols, fn);
    }
    uint8_t* row(uint32_t) { return buf.data; }
    void done(uint32_t i, uint8_t* bytes) {
      threshold01(bytes, bytes, static_cast<size_t>(img.cols), lo, hi);
      builder.build(&img.rowtable[i], bytes, img.cols, 1, 0);
    }
  };
  Sink sink;
  sink.fn = fn;
  sink.lo = thresh_low;
  sink.hi = thresh_high;
  pngread_grey8(path, fn, columns16<Image>, sink);
  bytearray_free(&sink.buf);
  return sink.img;
}

}  // namespace tarnic::ops2d
