#include "pngio/pngio.h"

#include <dSFMT.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "containers/containers.h"
#include "containers/error.h"
#include "containers/outfile.h"
#include "pngio/pngread.h"

namespace {

// Both byte readers refuse under this one name.
const char* const kReader = "greyscale_png_2_bytematrix";

struct MatrixSink {
  bytematrix m;
  void begin(uint32_t width, uint32_t height) {
    m = bytematrix_alloc(static_cast<int32_t>(height), static_cast<int32_t>(width));
  }
  uint8_t* row(uint32_t i) { return m.rowtable[i]; }
  void done(uint32_t, uint8_t*) {}
};

struct BufferSink {
  uint8_t* buffer;
  size_t size;
  const char* path;
  size_t width = 0;
  void begin(uint32_t w, uint32_t h) {
    width = w;
    if (static_cast<size_t>(w) * h > size)
      tarnic_fail(kReader, "png_get_IHDR", "image larger than the buffer", path);
  }
  uint8_t* row(uint32_t i) { return buffer + i * width; }
  void done(uint32_t, uint8_t*) {}
};

using row_source = const uint8_t* (*)(void* ctx, int32_t row);

// Writes a greyscale PNG of rows x cols samples at bit_depth, row r taken from source(ctx, r) as
// one byte per pixel. Every failure, the library's included, ends the process with an "ERROR: "
// line naming the step; the file is complete when this returns. It is written as a new file
// beside path that takes path's name only once whole and closed: a failure leaves path as it was.
void write_grey(const char* function, const char* path, int32_t rows, int32_t cols, int bit_depth,
                row_source source, void* ctx) {
  if (rows < 0 || cols < 0)
    tarnic_fail(function, "png_set_IHDR", "size should not be negative", path);
  std::fflush(stdout);
  outfile out;
  if (!outfile_open(&out, path)) tarnic_fail(function, "fopen", nullptr, path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    outfile_discard(&out);
    tarnic_fail(function, "png_create_write_struct", nullptr, path);
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    outfile_discard(&out);
    tarnic_fail(function, "png_create_info_struct", nullptr, path);
  }
  const char* volatile step = "png_set_IHDR";
  if (setjmp(png_jmpbuf(png))) {
    std::fflush(stderr);
    outfile_discard(&out);
    tarnic_fail(function, step, nullptr, path);
  }
  png_init_io(png, out.fp);
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(cols), static_cast<png_uint_32>(rows), bit_depth,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  step = "png_write_info";
  png_write_info(png, info);
  if (bit_depth < 8) png_set_packing(png);
  step = "png_write_row";
  for (int32_t r = 0; r < rows; ++r) png_write_row(png, const_cast<png_bytep>(source(ctx, r)));
  step = "png_write_end";
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A write that failed in the stream's buffer shows at the close, as it always has.
  if (!outfile_commit(&out)) {
    const char* failed = outfile_error_step();
    tarnic_fail(function, std::strcmp(failed, "rename") == 0 ? failed : "fclose", nullptr, path);
  }
}

struct BytesSource {
  const uint8_t* bytes;
  size_t cols;
};

struct RandomSource {
  uint8_t* row;
  int32_t cols;
  double p;
};

}  // namespace

bytematrix greyscale_png_2_bytematrix(const char* path) {
  MatrixSink sink{bytematrix_init()};
  tarnic::pngread_grey8(path, kReader, false, sink);
  return sink.m;
}

int greyscale_png_2_bytes(const char* path, uint8_t* buffer, size_t buffer_size) {
  BufferSink sink{buffer, buffer_size, path};
  return tarnic::pngread_grey8(path, kReader, false, sink);
}

void bytes_2_greyscale_png(const uint8_t* bytes, int32_t rows, int32_t cols, const char* path) {
  BytesSource src{bytes, static_cast<size_t>(cols < 0 ? 0 : cols)};
  write_grey(
      "bytes_2_greyscale_png", path, rows, cols, 8,
      [](void* c, int32_t r) {
        const auto* s = static_cast<const BytesSource*>(c);
        return s->bytes + static_cast<size_t>(r) * s->cols;
      },
      &src);
}

void random_binary_png(int32_t rows, int32_t cols, double p, const char* path) {
  bytearray row = bytearray_alloc(cols < 0 ? 0 : cols);
  RandomSource src{row.data, cols, p};
  dsfmt_chk_init_gen_rand(&dsfmt_global_data, 0, 19937);
  write_grey(
      "random_binary_png", path, rows, cols, 1,
      [](void* c, int32_t) -> const uint8_t* {
        auto* s = static_cast<RandomSource*>(c);
        for (int32_t x = 0; x < s->cols; ++x) {
          // The state block refills itself before the first draw and after every 382.
          const double u = dsfmt_genrand_close1_open2(&dsfmt_global_data) - 1.0;
          s->row[x] = s->p > u ? 255 : 0;
        }
        return s->row;
      },
      &src);
  bytearray_free(&row);
}
