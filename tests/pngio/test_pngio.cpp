// Greyscale PNG byte images: round trip, the random test image, and writers that cannot write.
#include <dSFMT.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <random>

#include "containers/containers.h"
#include "pngio/pngio.h"
#include "support/support.h"

namespace {

// Each byte goes through uint8_t before widening, so a byte above 127 cannot sign-extend into the
// upper bits; the caller keeps at + 3 inside the string.
uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

struct Header {
  uint32_t width, height;
  int bit_depth, color_type, interlace;
};
// Offsets after the 8-byte signature and the IHDR length and type: width at 16, height at 20,
// depth at 24, colour at 25, interlace at 28 (compression and filter sit at 26 and 27). This
// assumes IHDR is the first chunk, as the writers put it.
Header header(const std::string& file) {
  // Signature, then the IHDR chunk: length, type, width, height, depth, colour, ..., interlace.
  return {be32(file, 16), be32(file, 20), uint8_t(file[24]), uint8_t(file[25]), uint8_t(file[28])};
}

// The filtered rows: every IDAT's data concatenated and inflated.
std::string inflated(const std::string& file, size_t expected) {
  std::string z;
  // Each chunk takes 12 + len bytes (length, type, data, checksum), so a chunk at 33 with 100 data
  // bytes moves at to 145; the walk stops once fewer than 8 bytes are left for a chunk header.
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t len = be32(file, at);
    // The zlib stream may be split over several IDAT chunks and inflates only once they are
    // joined.
    if (file.compare(at + 4, 4, "IDAT") == 0) z += file.substr(at + 8, len);
    at += 12 + len;
  }
  // expected is rows * (cols + 1), one filter byte per row; uncompress returns an error if the
  // data would inflate past it, and the check on n catches a shorter stream.
  std::string out(expected, '\0');
  uLongf n = expected;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &n,
                       reinterpret_cast<const Bytef*>(z.data()), z.size()),
            Z_OK);
  EXPECT_EQ(n, expected);
  return out;
}

TEST(GreyscalePng, RoundTripGivesTheSameBytes) {
  tt::TempDir dir;
  std::mt19937 gen(3);
  struct Size {
    int rows, cols;
  };
  // The sizes cover a single pixel and a 1000-wide row besides ordinary shapes.
  for (Size s : {Size{1, 1}, Size{3, 7}, Size{33, 64}, Size{2, 1000}}) {
    std::vector<uint8_t> px(static_cast<size_t>(s.rows) * s.cols);
    for (auto& v : px) v = static_cast<uint8_t>(gen());
    const std::string path = dir.file("r.png");
    bytes_2_greyscale_png(px.data(), s.rows, s.cols, path.c_str());
    const std::string file = tt::read_file(path);
    const Header h = header(file);
    EXPECT_EQ(h.width, uint32_t(s.cols));
    EXPECT_EQ(h.height, uint32_t(s.rows));
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.color_type, 0);
    EXPECT_EQ(h.interlace, 0);
    // Every row is stored unfiltered.
    const std::string rows = inflated(file, static_cast<size_t>(s.rows) * (s.cols + 1));
    // Filter byte 0 is the PNG None filter, found at the start of every cols + 1 bytes.
    for (int r = 0; r < s.rows; ++r) EXPECT_EQ(rows[static_cast<size_t>(r) * (s.cols + 1)], 0);

    bytematrix m = greyscale_png_2_bytematrix(path.c_str());
    ASSERT_EQ(m.rows, s.rows);
    ASSERT_EQ(m.cols, s.cols);
    EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + px.size()), px);
    // The row table must point into the one contiguous buffer, row r at r * cols.
    for (int r = 0; r < m.rows; ++r) EXPECT_EQ(m.rowtable[r], m.data + size_t(r) * m.cols);
    bytematrix_free(&m);
    std::vector<uint8_t> buf(px.size());
    EXPECT_EQ(greyscale_png_2_bytes(path.c_str(), buf.data(), buf.size()), 0);
    EXPECT_EQ(buf, px);
  }
}

std::vector<uint8_t> read_bytes(const std::string& path, int rows, int cols) {
  bytematrix m = greyscale_png_2_bytematrix(path.c_str());
  EXPECT_EQ(m.rows, rows);
  EXPECT_EQ(m.cols, cols);
  std::vector<uint8_t> px(m.data, m.data + size_t(m.rows) * m.cols);
  bytematrix_free(&m);
  return px;
}

TEST(RandomBinaryPng, DrawsEveryPixelFromTheSeededGenerator) {
  tt::TempDir dir;
  const int rows = 150, cols = 401;  // draws run across several refills of the state block
  const double p = 0.3;
  const std::string a = dir.file("a.png"), b = dir.file("b.png");
  random_binary_png(rows, cols, p, a.c_str());
  const Header h = header(tt::read_file(a));
  EXPECT_EQ(h.width, uint32_t(cols));
  EXPECT_EQ(h.height, uint32_t(rows));
  EXPECT_EQ(h.bit_depth, 1);
  EXPECT_EQ(h.color_type, 0);
  const auto px = read_bytes(a, rows, cols);

  // Reseeding the global generator with 0 replays the writer's draws only if the writer seeds the
  // same way and draws once per pixel in raster order.
  dsfmt_chk_init_gen_rand(&dsfmt_global_data, 0, 19937);
  size_t white = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    // close1_open2 yields [1, 2), so u lies in [0, 1) and a pixel is white exactly when p > u.
    const double u = dsfmt_genrand_close1_open2(&dsfmt_global_data) - 1.0;
    ASSERT_EQ(px[i], p > u ? 255 : 0) << "pixel " << i;
    white += px[i] == 255;
  }
  // 150 * 401 = 60150 draws keep the white fraction well within 0.02 of p.
  EXPECT_NEAR(double(white) / px.size(), p, 0.02);

  // An identical second file shows that every call starts from the same seed rather than
  // continuing the earlier state.
  random_binary_png(rows, cols, p, b.c_str());
  EXPECT_EQ(tt::read_file(a), tt::read_file(b));
}

TEST(RandomBinaryPng, ProbabilityZeroAndOne) {
  tt::TempDir dir;
  const std::string path = dir.file("p.png");
  // With p = 0 no u satisfies 0 > u, and with p = 1 every u < 1 does, so the images are all black
  // and then all white.
  random_binary_png(9, 13, 0.0, path.c_str());
  EXPECT_EQ(read_bytes(path, 9, 13), std::vector<uint8_t>(9 * 13, 0));
  random_binary_png(9, 13, 1.0, path.c_str());
  EXPECT_EQ(read_bytes(path, 9, 13), std::vector<uint8_t>(9 * 13, 255));
}

TEST(PngWriters, FailuresEndTheProcessWithTheirStep) {
  tt::TempDir dir;
  const std::vector<uint8_t> small(4 * 5, 7);
  std::vector<uint8_t> large(512 * 512);
  std::mt19937 gen(5);
  for (auto& v : large) v = static_cast<uint8_t>(gen());
  struct Case {
    std::string label, writer, path, step;
    std::function<void(const char*)> write;
    bool library;
  };
  // The lambda keeps px by reference; small and large outlive every case because they live in the
  // test's scope.
  auto bytes = [](const std::vector<uint8_t>& px, int rows, int cols) {
    return [&px, rows, cols](const char* p) { bytes_2_greyscale_png(px.data(), rows, cols, p); };
  };
  auto random = [](int rows, int cols) {
    return [rows, cols](const char* p) { random_binary_png(rows, cols, 0.5, p); };
  };
  // /dev/full fails every write: a 4 by 5 image stays in the stdio buffer until fclose, while 512
  // by 512 noise compresses poorly and overflows the buffer during png_write_row.
  const std::vector<Case> cases = {
      {"a directory", "bytes_2_greyscale_png", dir.path, "fopen", bytes(small, 4, 5), false},
      {"no such folder", "bytes_2_greyscale_png", dir.file("none/x.png"), "fopen",
       bytes(small, 4, 5), false},
      {"a directory", "random_binary_png", dir.path, "fopen", random(4, 5), false},
      {"full device at close", "bytes_2_greyscale_png", "/dev/full", "fclose", bytes(small, 4, 5),
       false},
      {"full device while writing", "bytes_2_greyscale_png", "/dev/full", "png_write_row",
       bytes(large, 512, 512), true},
      {"full device at close", "random_binary_png", "/dev/full", "fclose", random(4, 5), false},
      {"full device while writing", "random_binary_png", "/dev/full", "png_write_row",
       random(2000, 2000), true},
      {"no rows", "bytes_2_greyscale_png", dir.file("z.png"), "png_set_IHDR", bytes(small, 0, 5),
       true},
      {"negative size", "random_binary_png", dir.file("n.png"),
       "png_set_IHDR: size should not be negative", random(-1, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer + ": " + c.label);
    // Each failure ends the process with status 1, so each case runs in a forked child.
    auto r = tt::run_child([&] { c.write(c.path.c_str()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: " + c.writer + ": " + c.step + ": " + c.path + "\n");
    // Only failures reported through the PNG library leave its error line on standard error; the
    // others must leave it empty.
    if (c.library)
      EXPECT_NE(r.err.find("libpng error: "), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
  }
}

// A write that fails part way leaves an earlier file at the name byte for byte and no new file;
// a symlink at the name ends as a regular file and what it pointed at stays as it was.
TEST(PngWriters, OutputReplacesTheNameOnlyWhenWhole) {
  tt::TempDir dir;
  const std::string png = dir.file("slice.png"), victim = dir.file("victim.txt");
  std::vector<uint8_t> noise(512 * 512);
  std::mt19937 gen(11);
  for (auto& v : noise) v = static_cast<uint8_t>(gen());
  const std::vector<uint8_t> small(3 * 4, 200);
  bytes_2_greyscale_png(small.data(), 3, 4, png.c_str());
  const std::string earlier = tt::read_file(png);

  // A 64 KiB file-size limit lets the noise image start writing and then fail part way.
  const tt::ProcessResult r = tt::run_child_file_limit(
      size_t{64} << 10, [&] { bytes_2_greyscale_png(noise.data(), 512, 512, png.c_str()); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: bytes_2_greyscale_png: png_write_row: " + png + "\n");
  EXPECT_EQ(tt::read_file(png), earlier);
  // Only slice.png remains, so the failed write left no partial or temporary file behind.
  EXPECT_EQ(tt::folder_entries(dir.path), std::vector<std::string>{"slice.png"});

  tt::write_file(victim, "not a PNG file\n");
  ASSERT_EQ(unlink(png.c_str()), 0);
  // The name becomes a symlink to victim.txt before a successful write, to see whether the writer
  // follows it.
  ASSERT_EQ(symlink("victim.txt", png.c_str()), 0);
  bytes_2_greyscale_png(small.data(), 3, 4, png.c_str());
  struct stat st;
  ASSERT_EQ(lstat(png.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The same 3 by 4 input yields the same bytes as earlier, while victim.txt keeps its text.
  EXPECT_EQ(tt::read_file(png), earlier);
  EXPECT_EQ(tt::read_file(victim), "not a PNG file\n");
}

}  // namespace
