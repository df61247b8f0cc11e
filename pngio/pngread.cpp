#include "pngio/pngread.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "containers/error.h"

namespace tarnic {

int pngread_grey8(const char* path, const char* function, bool columns16, void* sink,
                  pngread_begin_fn begin, pngread_row_fn row, pngread_done_fn done) {
  // A library error ends the process; what was printed before must not be lost with it.
  std::fflush(stdout);
  FILE* f = std::fopen(path, "rb");
  if (!f) tarnic_fail(function, "fopen", nullptr, path);
  png_byte sig[8];
  if (std::fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0)
    tarnic_fail(function, "png_check_sig", nullptr, path);

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) tarnic_fail(function, "png_create_read_struct", nullptr, path);
  png_infop info = png_create_info_struct(png);
  if (!info) tarnic_fail(function, "png_create_info_struct", nullptr, path);
  // The library reads these chunks whole into memory of the length their header declares before
  // it finds the file too short, so a damaged length costs up to 2 GiB. No reader needs them:
  // skipped, they are read through a small buffer and checked, never held.
  static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, sizeof kSkipped / 5);
  const char* volatile step = "png_read_info";
  if (setjmp(png_jmpbuf(png))) {
    // The library has printed its message on standard error.
    std::fflush(stderr);
    tarnic_fail(function, step, nullptr, path);
  }
  png_init_io(png, f);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  if (interlace != PNG_INTERLACE_NONE)
    tarnic_fail(function, "png_get_IHDR", "should not be interlaced", path);
  // The library reports the chunk only through the outputs that it is asked to fill.
  png_bytep trans_alpha = nullptr;
  int num_trans = 0;
  png_color_16p trans_color = nullptr;
  if (png_get_tRNS(png, info, &trans_alpha, &num_trans, &trans_color))
    tarnic_fail(function, "png_get_tRNS", "should not contain alpha channel", path);
  if (color_type != PNG_COLOR_TYPE_GRAY)
    tarnic_fail(function, "png_get_IHDR", "color type should be grey", path);
  if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (bit_depth > 8) tarnic_fail(function, "png_get_IHDR", "bit depth should be <= 8", path);
  if (columns16 && width > 65535)
    tarnic_fail(function, "png_get_IHDR", "width should be <= 65535", path);
  png_read_update_info(png, info);

  begin(sink, width, height);
  step = "png_read_row";
  for (png_uint_32 i = 0; row && i < height; ++i) {
    uint8_t* bytes = row(sink, i);
    png_read_row(png, bytes, nullptr);
    if (done) done(sink, i, bytes);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return std::fclose(f);
}

int pngread_grey8_header(const char* path, const char* function, bool columns16, uint32_t* width,
                         uint32_t* height) {
  struct Size {
    uint32_t w = 0, h = 0;
  } size;
  const int rc = pngread_grey8(
      path, function, columns16, &size,
      [](void* s, uint32_t w, uint32_t h) {
        *static_cast<Size*>(s) = {w, h};
      },
      nullptr, nullptr);
  *width = size.w;
  *height = size.h;
  return rc;
}

}  // namespace tarnic
