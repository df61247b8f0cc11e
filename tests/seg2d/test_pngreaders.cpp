// The PNG readers: the refusals every reader makes, widening of small bit depths, thresholds.
#include <gtest/gtest.h>

#include <functional>

#include "containers/containers.h"
#include "support/support.h"
#include "pngio/pngio.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstatbig.h"
#include "seg2d/test_ops_api.h"

namespace {

using tt::run_cols;

// One way of reading a file; columns16 marks the readers limited to 65535 columns, the only ones
// that refuse the "too wide" file.
struct Reader {
  std::string name;  // the name in its ERROR lines
  std::function<void(const std::string&)> read;
  bool columns16;
};

// Built once; the parameterised suite uses its size for the instance range and each instance's
// index to pick one reader.
const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"linesegmentation2d_png_threshbyte_bin_2_ls",
       [](const std::string& p) {
         // Thresholds 128..255 and frees at once: the refusal tests look only at exit status and
         // output.
         linesegmentation2d img = linesegmentation2d_png_threshbyte_bin_2_ls(p.c_str(), 128, 255);
         linesegmentation2d_free(&img);
       },
       true},
      {"linesegmentation2dstatbig_png_threshbyte_bin_2_ls",
       [](const std::string& p) {
         linesegmentation2dstatbig img =
             linesegmentation2dstatbig_png_threshbyte_bin_2_ls(p.c_str(), 128, 255);
         linesegmentation2dstatbig_free(&img);
       },
       false},
      {"greyscale_png_2_bytematrix",
       [](const std::string& p) {
         bytematrix m = greyscale_png_2_bytematrix(p.c_str());
         bytematrix_free(&m);
       },
       false},
      // The buffer reader refuses under the matrix reader's name.
      {"greyscale_png_2_bytematrix",
       [](const std::string& p) {
         // 1 << 17 = 131072 bytes holds the 65536 x 2 "too wide" image exactly, so this reader
         // accepts that file and the test expects status 0.
         std::vector<uint8_t> buf(1 << 17);
         greyscale_png_2_bytes(p.c_str(), buf.data(), buf.size());
       },
       false},
  };
  return all;
}

// Samples that do not compress much, so that the image data spans most of the file.
std::vector<uint16_t> noise(size_t n, int mod) {
  std::vector<uint16_t> v(n);
  uint32_t x = 12345;
  for (auto& s : v) {
    x = x * 1103515245u + 12345u;
    s = static_cast<uint16_t>((x >> 8) % mod);
  }
  return v;
}

// Colour types follow PNG: 0 grey, 2 RGB with three samples per pixel, 4 grey with alpha with two;
// a 5 x 4 RGB image takes 60 noise samples.
void png(const std::string& path, int w, int h, int depth, int color, bool interlaced, bool trns) {
  tt::PngSpec s;
  s.width = w;
  s.height = h;
  s.bit_depth = depth;
  s.color_type = color;
  s.interlaced = interlaced;
  s.trns = trns;
  const int channels = color == 2 ? 3 : color == 4 ? 2 : 1;
  tt::write_png(path, s,
                noise(static_cast<size_t>(w) * h * channels, depth == 16 ? 65536 : 1 << depth));
}

// Offset of the 4-byte type of the first chunk named type.
size_t chunk(const std::string& bytes, const char* type) { return bytes.find(type); }

// One malformed input and the ERROR line it must cause.
struct BadFile {
  std::string label;
  std::function<void(const std::string&)> make;
  std::string step;      // step and reason of the ERROR line
  bool library = false;  // a PNG library error: its message on standard error too
  bool wide = false;     // refused by the 16-bit-column readers only
};

// "missing" writes nothing, so the read stops at fopen; the next three give no valid PNG
// signature.
const std::vector<BadFile> bad_files = {
    {"missing", [](const std::string&) {}, "fopen"},
    {"empty", [](const std::string& p) { tt::write_file(p, ""); }, "png_check_sig"},
    {"short", [](const std::string& p) { tt::write_file(p, "\x89PNG\r\n\x1a"); }, "png_check_sig"},
    {"not a png",
     [](const std::string& p) { tt::write_file(p, "P5 4 4 255 and more text than a header"); },
     "png_check_sig"},
    {"interlaced with transparency", [](const std::string& p) { png(p, 5, 4, 8, 0, true, true); },
     "png_get_IHDR: should not be interlaced"},
    {"interlaced", [](const std::string& p) { png(p, 5, 4, 1, 0, true, false); },
     "png_get_IHDR: should not be interlaced"},
    {"transparency", [](const std::string& p) { png(p, 5, 4, 8, 0, false, true); },
     "png_get_tRNS: should not contain alpha channel"},
    {"rgb", [](const std::string& p) { png(p, 5, 4, 8, 2, false, false); },
     "png_get_IHDR: color type should be grey"},
    {"rgb 16-bit", [](const std::string& p) { png(p, 5, 4, 16, 2, false, false); },
     "png_get_IHDR: color type should be grey"},
    {"grey with alpha", [](const std::string& p) { png(p, 5, 4, 8, 4, false, false); },
     "png_get_IHDR: color type should be grey"},
    {"16-bit", [](const std::string& p) { png(p, 5, 4, 16, 0, false, false); },
     "png_get_IHDR: bit depth should be <= 8"},
    {"too wide", [](const std::string& p) { png(p, 65536, 2, 8, 0, false, false); },
     "png_get_IHDR: width should be <= 65535", false, true},
    {"truncated",
     [](const std::string& p) {
       png(p, 64, 64, 8, 0, false, false);
       const std::string b = tt::read_file(p);
       // Keeps only 200 bytes past the IDAT type; the noise keeps 64 x 64 data from shrinking to
       // that, so the header reads and row reading fails.
       tt::write_file(p, b.substr(0, chunk(b, "IDAT") + 200));
     },
     "png_read_row", true},
    {"bad crc in the image data",
     [](const std::string& p) {
       png(p, 64, 64, 8, 0, false, false);
       std::string b = tt::read_file(p);
       // XOR with 0x55 changes a byte inside the image data, so that chunk's CRC no longer matches
       // and the failure comes during row reading.
       b[chunk(b, "IDAT") + 50] ^= 0x55;
       tt::write_file(p, b);
     },
     "png_read_row", true},
    {"bad crc in the header",
     [](const std::string& p) {
       png(p, 8, 8, 8, 0, false, false);
       std::string b = tt::read_file(p);
       // IHDR's 4-byte type is followed by 13 data bytes and then its CRC; offset 4 + 13 lands on
       // the first CRC byte, so the header itself fails at png_read_info.
       b[chunk(b, "IHDR") + 4 + 13] ^= 0x01;
       tt::write_file(p, b);
     },
     "png_read_info", true},
};

// One reader per instance, so that the forks of each run apart.
class PngRefusals : public ::testing::TestWithParam<size_t> {};

// Each bad file is read in a child process, since a refusal ends the process; its status, standard
// output and standard error are checked.
TEST_P(PngRefusals, RefuseWhatTheyCannotTake) {
  const Reader& reader = readers()[GetParam()];
  tt::TempDir dir;
  for (size_t i = 0; i < bad_files.size(); ++i) {
    const BadFile& bad = bad_files[i];
    SCOPED_TRACE(bad.label + " / " + reader.name);
    const std::string path = dir.file("bad" + std::to_string(i) + ".png");
    bad.make(path);
    // Output printed before the read is not lost.
    auto r = tt::run_child([&] {
      // Printed before the read, so the expected output proves that earlier output still reaches
      // standard output when the process ends on the refusal.
      std::printf("before ");
      reader.read(path);
    });
    // Readers not limited to 16-bit columns read the wide file and return normally, leaving only
    // the earlier text.
    if (bad.wide && !reader.columns16) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "before ");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // The ERROR line carries the reader's name, the failing step with its reason, then the file
    // path.
    EXPECT_EQ(r.out, "before ERROR: " + reader.name + ": " + bad.step + ": " + path + "\n");
    if (bad.library)
      EXPECT_NE(r.err.find("libpng error: "), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, PngRefusals, ::testing::Range<size_t>(0, readers().size()));

// Samples of each small bit depth and what they widen to.
struct Depth {
  int bits;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> widened;
};

// Small depths widen by 255 / (2^bits - 1): 2-bit 1 becomes 85, 4-bit 8 becomes 8 x 17 = 136;
// 8-bit samples pass unchanged.
const std::vector<Depth> depths = {
    {1, {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1}, {0, 255, 255, 0, 255, 0, 0, 255, 255, 255, 0, 255}},
    {2, {0, 1, 2, 3, 3, 2, 1, 0, 0, 3, 3, 1}, {0, 85, 170, 255, 255, 170, 85, 0, 0, 255, 255, 85}},
    {4,
     {0, 8, 15, 1, 8, 8, 14, 7, 9, 8, 0, 15},
     {0, 136, 255, 17, 136, 136, 238, 119, 153, 136, 0, 255}},
    {8,
     {0, 8, 15, 128, 127, 255, 254, 7, 9, 8, 0, 15},
     {0, 8, 15, 128, 127, 255, 254, 7, 9, 8, 0, 15}},
};

TEST(PngReaders, WidenSmallBitDepths) {
  tt::TempDir dir;
  for (const Depth& d : depths) {
    SCOPED_TRACE(d.bits);
    tt::PngSpec s;
    s.width = 4;
    s.height = 3;
    s.bit_depth = d.bits;
    const std::string path = dir.file("d.png");
    tt::write_png(path, s, d.samples);
    bytematrix m = greyscale_png_2_bytematrix(path.c_str());
    ASSERT_EQ(m.rows, 3);
    ASSERT_EQ(m.cols, 4);
    EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + 12), d.widened);
    bytematrix_free(&m);
    // The buffer starts filled with 1 so every one of the 12 bytes must be written; a successful
    // read returns 0.
    std::vector<uint8_t> buf(12, 1);
    EXPECT_EQ(greyscale_png_2_bytes(path.c_str(), buf.data(), buf.size()), 0);
    EXPECT_EQ(buf, d.widened);
  }
}

// Reads through a thresholding reader and checks the result is unlabelled: no region records, each
// run with row 0 and next null; returns the column ranges per row.
template <class Image>
std::vector<std::vector<run_cols>> runs_read(const std::string& path, uint8_t lo, uint8_t hi,
                                             Image (*reader)(const char*, uint8_t, uint8_t),
                                             void (*release)(Image*)) {
  Image img = reader(path.c_str(), lo, hi);
  EXPECT_EQ(img.nregions, 0);
  EXPECT_EQ(img.regions.count, 0);
  EXPECT_EQ(img.regions.data, nullptr);
  std::vector<std::vector<run_cols>> out(img.rows);
  for (int r = 0; r < img.rows; ++r) {
    const auto& row = img.rowtable[r];
    for (int i = 0; i < row.count; ++i) {
      EXPECT_EQ(row.data[i].row, 0);
      EXPECT_EQ(row.data[i].next, nullptr);
      out[r].push_back(
          {static_cast<int>(row.data[i].columnstart), static_cast<int>(row.data[i].columnend)});
    }
  }
  release(&img);
  return out;
}

// The same 12 samples as a 6 x 2 image; bounds are inclusive, {136, 136} picks one exact widened
// value, {0, 0} only zeros, and {200, 100} with lo above hi matches nothing.
TEST(PngReaders, ThresholdTheWidenedSamplesInclusively) {
  tt::TempDir dir;
  const std::string path = dir.file("t.png");
  struct Bounds {
    uint8_t lo, hi;
  };
  for (const Depth& d : depths) {
    tt::PngSpec s;
    s.width = 6;
    s.height = 2;
    s.bit_depth = d.bits;
    tt::write_png(path, s, d.samples);
    for (Bounds b : {Bounds{128, 255}, Bounds{136, 136}, Bounds{85, 170}, Bounds{0, 255},
                     Bounds{0, 0}, Bounds{200, 100}}) {
      SCOPED_TRACE(std::to_string(d.bits) + ": " + std::to_string(b.lo) + ".." +
                   std::to_string(b.hi));
      const auto want =
          tt::runs_of(d.widened, 2, 6, [&](uint8_t v) { return b.lo <= v && v <= b.hi; });
      EXPECT_EQ(runs_read(path, b.lo, b.hi, linesegmentation2d_png_threshbyte_bin_2_ls,
                          linesegmentation2d_free),
                want);
      EXPECT_EQ(runs_read(path, b.lo, b.hi, linesegmentation2dstatbig_png_threshbyte_bin_2_ls,
                          linesegmentation2dstatbig_free),
                want);
    }
  }
}

TEST(PngReaders, LongRowsAndTheWidestImages) {
  tt::TempDir dir;
  const std::string path = dir.file("w.png");
  // 65535 is the widest image the 16-bit-column reader takes; 65536 and 70001 are read only
  // through the statbig reader.
  for (int w : {65535, 65536, 70001}) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * 2, 0);
    for (int c = 0; c < w; ++c) px[c] = 255;  // row 0 full
    // Row 1 has single pixels of 200 at columns 3, 10, 17, ...; 200 passes the 128 threshold, so
    // each is a one-pixel run.
    for (int c = 3; c < w; c += 7) px[w + c] = 200;
    tt::write_grey8(path, w, 2, px);
    const auto want = tt::runs_of(px, 2, w, [](uint8_t v) { return v >= 128; });
    EXPECT_EQ(runs_read(path, 128, 255, linesegmentation2dstatbig_png_threshbyte_bin_2_ls,
                        linesegmentation2dstatbig_free),
              want);
    if (w <= 65535) {
      EXPECT_EQ(runs_read(path, 128, 255, linesegmentation2d_png_threshbyte_bin_2_ls,
                          linesegmentation2d_free),
                want);
    }
  }
}

TEST(PngReaders, ASampleImageReadsAlikeThroughEveryReader) {
  const std::string path = std::string(TARNIC_SOURCE_DIR) + "/examples/coins.png";
  bytematrix m = greyscale_png_2_bytematrix(path.c_str());
  ASSERT_GT(m.rows, 0);
  const std::vector<uint8_t> px(m.data, m.data + size_t(m.rows) * m.cols);
  std::vector<uint8_t> buf(px.size());
  EXPECT_EQ(greyscale_png_2_bytes(path.c_str(), buf.data(), buf.size()), 0);
  EXPECT_EQ(buf, px);
  // Each threshold is lo..255, compared with the runs scanned directly from the decoded pixels.
  for (int lo : {0, 100, 128}) {
    const auto want = tt::runs_of(px, m.rows, m.cols, [&](uint8_t v) { return v >= lo; });
    EXPECT_EQ(runs_read(path, uint8_t(lo), 255, linesegmentation2d_png_threshbyte_bin_2_ls,
                        linesegmentation2d_free),
              want);
    EXPECT_EQ(runs_read(path, uint8_t(lo), 255, linesegmentation2dstatbig_png_threshbyte_bin_2_ls,
                        linesegmentation2dstatbig_free),
              want);
  }
  bytematrix_free(&m);
}

TEST(Statbig, ReadInitAndFree) {
  linesegmentation2dstatbig img = linesegmentation2dstatbig_init();
  EXPECT_EQ(img.rows, 0);
  EXPECT_EQ(img.cols, 0);
  EXPECT_EQ(img.rowtable, nullptr);
  EXPECT_EQ(img.regions.data, nullptr);
  linesegmentation2dstatbig_free(&img);
  tt::TempDir dir;
  const std::string path = dir.file("s.png");
  // Row 0 is 255, 0, 255, giving two runs; row 1 is 0, 255, 255, giving one.
  tt::write_grey8(path, 3, 2, {255, 0, 255, 0, 255, 255});
  img = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(path.c_str(), 128, 255);
  EXPECT_EQ(img.rows, 2);
  EXPECT_EQ(img.cols, 3);
  EXPECT_EQ(img.nregions + img.linesegments + img.pixels + img.perimeter, 0);
  EXPECT_EQ(img.rowtable[0].count, 2);
  EXPECT_EQ(img.rowtable[1].count, 1);
  // Nonzero totals show that free resets them; the second free then runs on an image already
  // reset.
  img.nregions = img.linesegments = img.pixels = img.perimeter = 5;
  linesegmentation2dstatbig_free(&img);
  EXPECT_EQ(img.rows + img.cols, 0);
  EXPECT_EQ(img.nregions + img.linesegments + img.pixels + img.perimeter, 0);
  EXPECT_EQ(img.rowtable, nullptr);
  EXPECT_EQ(img.regions.count, 0);
  linesegmentation2dstatbig_free(&img);
}

TEST(PngReaders, TheBufferReaderRefusesAnImageLargerThanItsBuffer) {
  tt::TempDir dir;
  const std::string path = dir.file("b.png");
  png(path, 5, 4, 8, 0, false, false);
  // A 5 x 4 image needs 20 bytes: a 20-byte buffer is accepted, 19 is refused at the header, under
  // the matrix reader's name.
  std::vector<uint8_t> buf(20);
  EXPECT_EQ(greyscale_png_2_bytes(path.c_str(), buf.data(), 20), 0);
  auto r = tt::run_child([&] { greyscale_png_2_bytes(path.c_str(), buf.data(), 19); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "ERROR: greyscale_png_2_bytematrix: png_get_IHDR: image larger than the buffer: " +
                path + "\n");
}

}  // namespace
