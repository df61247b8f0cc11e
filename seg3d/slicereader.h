// The reader of a stack of greyscale PNG slices "<prefix>%06i.png" into a line-segment volume,
// over the volume record (and so its row record): each row thresholded into 0/1 bytes and its
// runs extracted into an exactly sized run array; one row buffer for the whole stack.
#pragma once

#include "pngio/pngread.h"
#include "seg3d/ops3d.h"

namespace tarnic::ops3d {

// What the reader checks of every slice beyond the checks of the PNG reader: a height that the
// runs hold (the PNG library itself takes no side above a million).
template <class Volume>
void check_slice_height(uint32_t height, const char* fn, const char* path) {
  if (rows16<Volume> && height > 65535)
    tarnic_fail(fn, "png_get_IHDR", "height should be <= 65535", path);
}

// Slices 0..slices-1, voxels with thresh_low <= v <= thresh_high as foreground. Slice 0 is opened
// once for its size alone, then read with the others; every refusal names the slice file.
template <class Volume>
Volume png_threshbyte_bin_2_ls(const char* prefix, int32_t slices, uint8_t thresh_low,
                               uint8_t thresh_high, const char* fn) {
  if (slices < 0) tarnic_fail(fn, "slices", "should not be negative", nullptr);
  if (columns16<Volume> && slices > 65535) tarnic_fail(fn, "slices", "should be <= 65535", nullptr);
  slice_names name("%s%06i.png", prefix, fn);
  uint32_t width = 0, height = 0;
  pngread_grey8_header(name(0), fn, columns16<Volume>, &width, &height);
  check_slice_height<Volume>(height, fn, name(0));

  struct Sink {
    const char* fn = nullptr;
    const char* path = nullptr;
    uint8_t lo = 0, hi = 0;
    Volume vol{};
    row_t<Volume>* slice = nullptr;
    bytearray buf = bytearray_init();
    row_builder<row_t<Volume>> builder;

    void begin(uint32_t w, uint32_t h) {
      check_slice_height<Volume>(h, fn, path);
      if (int64_t{w} != vol.cols || int64_t{h} != vol.rows)
        tarnic_fail(fn, "png_get_IHDR", "size should equal slice 0's", path);
    }
    uint8_t* row(uint32_t) { return buf.data; }
    void done(uint32_t i, uint8_t* bytes) {
      threshold01(bytes, bytes, static_cast<size_t>(vol.cols), lo, hi);
      builder.build(&slice[i], bytes, vol.cols, 1, 0);
    }
  };
  Sink sink;
  sink.fn = fn;
  sink.lo = thresh_low;
  sink.hi = thresh_high;
  sink.vol =
      new_volume<Volume>(slices, static_cast<int32_t>(height), static_cast<int32_t>(width), fn);
  sink.buf = bytearray_alloc(sink.vol.cols);
  sink.builder.reserve(sink.vol.cols, fn);
  for (int32_t s = 0; s < slices; ++s) {
    sink.path = name(s);
    sink.slice = sink.vol.slicetable[s];
    pngread_grey8(sink.path, fn, columns16<Volume>, sink);
  }
  bytearray_free(&sink.buf);
  return sink.vol;
}

}  // namespace tarnic::ops3d
