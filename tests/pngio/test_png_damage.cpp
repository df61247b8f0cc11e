// Damaged PNG files through every reader, 2D and 3D: whatever a chunk's length field says, a read
// takes no more memory than the rows and a small constant; it ends with the PNG library's
// message and the reader's ERROR line where the data runs out, or labels as the intact file does.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "pngio/pngio.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstatbig.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/linesegmentation3dstat.h"
#include "seg3d/linesegmentation3dstatbig.h"
#include "support/support.h"

namespace {

constexpr int kCols = 8, kRows = 6;

std::vector<uint8_t> pixels() {
  std::vector<uint8_t> px(kCols * kRows);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) px[r * kCols + c] = uint8_t((c * 37 + r * 11) & 255);
  return px;
}

// The foreground of 128..255 as one character per pixel, the oracle every reader must match.
std::string mask_of(const std::vector<uint8_t>& px) {
  std::string m;
  for (uint8_t v : px) m += v >= 128 ? '1' : '0';
  return m;
}

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A chunk whose length field says length, with the checksum of what follows it.
std::string chunk(const std::string& type, const std::string& data, uint32_t length) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  return be32(length) + body + be32(uint32_t(crc));
}
std::string chunk(const std::string& type, const std::string& data) {
  return chunk(type, data, uint32_t(data.size()));
}

std::string deflated(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  out.resize(n);
  return out;
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

std::string header_chunk() {
  return chunk("IHDR", be32(kCols) + be32(kRows) + std::string("\x08\0\0\0\0", 5));
}

std::string image_data() {
  std::string raw;
  const std::vector<uint8_t> px = pixels();
  for (int r = 0; r < kRows; ++r) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&px[r * kCols]), kCols);
  }
  return chunk("IDAT", deflated(raw));
}

// The intact file with extra chunks before its image data.
std::string file_with(const std::string& before_data) {
  return kSignature + header_chunk() + before_data + image_data() + chunk("IEND", "");
}

// A file that ends inside a chunk that declares length bytes of data.
std::string cut_in(const std::string& type, uint32_t length) {
  return kSignature + header_chunk() + be32(length) + type + std::string(40, 'x');
}

struct Reader {
  std::string name;
  bool stack;                                           // reads "<prefix>000000.png"
  std::function<std::string(const std::string&)> read;  // the foreground mask
};

template <class Image>
std::string mask_2d(const Image& img) {
  std::string m(size_t(img.rows) * img.cols, '0');
  for (int r = 0; r < img.rows; ++r)
    for (int i = 0; i < img.rowtable[r].count; ++i)
      for (int c = img.rowtable[r].data[i].columnstart; c <= int(img.rowtable[r].data[i].columnend);
           ++c)
        m[size_t(r) * img.cols + c] = '1';
  return m;
}

template <class Volume>
std::string mask_3d(const Volume& vol) {
  std::string m(size_t(vol.slices) * vol.rows * vol.cols, '0');
  for (int s = 0; s < vol.slices; ++s)
    for (int r = 0; r < vol.rows; ++r) {
      const auto& row = vol.slicetable[s][r];
      for (int i = 0; i < row.count; ++i)
        for (int c = row.data[i].columnstart; c <= int(row.data[i].columnend); ++c)
          m[(size_t(s) * vol.rows + r) * vol.cols + c] = '1';
    }
  return m;
}

std::string mask_bytes(const uint8_t* b, size_t n) {
  return mask_of(std::vector<uint8_t>(b, b + n));
}

// A reader of one image, or of a stack of one slice, into runs, thresholded at 128..255.
template <class Image>
Reader image_reader(const std::string& name, Image (*read)(const char*, uint8_t, uint8_t),
                    void (*release)(Image*)) {
  return {name, false, [=](const std::string& p) {
            Image img = read(p.c_str(), 128, 255);
            std::string s = mask_2d(img);
            release(&img);
            return s;
          }};
}
template <class Volume>
Reader stack_reader(const std::string& name, Volume (*read)(const char*, int32_t, uint8_t, uint8_t),
                    void (*release)(Volume*)) {
  return {name, true, [=](const std::string& p) {
            Volume v = read(p.c_str(), 1, 128, 255);
            std::string s = mask_3d(v);
            release(&v);
            return s;
          }};
}

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"greyscale_png_2_bytematrix", false,
       [](const std::string& p) {
         bytematrix m = greyscale_png_2_bytematrix(p.c_str());
         std::string s = mask_bytes(m.data, size_t(m.rows) * m.cols);
         bytematrix_free(&m);
         return s;
       }},
      {"greyscale_png_2_bytematrix", false,
       [](const std::string& p) {
         std::vector<uint8_t> buf(kRows * kCols);
         greyscale_png_2_bytes(p.c_str(), buf.data(), buf.size());
         return mask_of(buf);
       }},
      image_reader("linesegmentation2d_png_threshbyte_bin_2_ls",
                   linesegmentation2d_png_threshbyte_bin_2_ls, linesegmentation2d_free),
      image_reader("linesegmentation2dstatbig_png_threshbyte_bin_2_ls",
                   linesegmentation2dstatbig_png_threshbyte_bin_2_ls,
                   linesegmentation2dstatbig_free),
      stack_reader("linesegmentation3d_png_threshbyte_bin_2_ls",
                   linesegmentation3d_png_threshbyte_bin_2_ls, linesegmentation3d_free),
      stack_reader("linesegmentation3dstat_png_threshbyte_bin_2_ls",
                   linesegmentation3dstat_png_threshbyte_bin_2_ls, linesegmentation3dstat_free),
      stack_reader("linesegmentation3dstatbig_png_threshbyte_bin_2_ls",
                   linesegmentation3dstatbig_png_threshbyte_bin_2_ls,
                   linesegmentation3dstatbig_free),
  };
  return all;
}

struct Damage {
  std::string label;
  std::string file;
  // Empty: labels as the intact file does; else the step of the ERROR line.
  std::string step;
  // Standard error, exactly; for a refused file only its last line (the library's error), the
  // lines before being the library's warnings.
  std::string err;
};

// Every chunk kind the library knows but the header, the image data and the end, and two it
// does not (a registered one and a private one).
const char* const kKinds[] = {"PLTE", "tRNS", "bKGD", "cHRM", "gAMA", "hIST", "iCCP",
                              "iTXt", "oFFs", "pCAL", "pHYs", "sBIT", "sCAL", "sPLT",
                              "sRGB", "tEXt", "tIME", "zTXt", "eXIf", "sTER", "prVt"};

std::vector<Damage> make_damages() {
  std::vector<Damage> d;
  for (const char* kind : kKinds)
    for (uint32_t length : {uint32_t(100) << 20, 0x40000003u, 0x7fffffffu})
      d.push_back({std::string(kind) + " of length " + std::to_string(length) + " cut short",
                   cut_in(kind, length), "png_read_info", "libpng error: Read Error\n"});
  d.push_back(
      {"image data of length 0x40000003 cut short",
       kSignature + header_chunk() + be32(0x40000003u) + "IDAT" + image_data().substr(8, 20),
       "png_read_row", "libpng error: Read Error\n"});
  d.push_back({"a length of 2^31", cut_in("tEXt", 0x80000000u), "png_read_info",
               "libpng error: PNG unsigned integer out of range\n"});
  // A few kilobytes that inflate to 64 MiB: never inflated.
  const std::string bomb = deflated(std::string(size_t(64) << 20, '\0'));
  d.push_back({"zTXt inflating to 64 MiB",
               file_with(chunk("zTXt", std::string("Comment\0\0", 9) + bomb)), "", ""});
  d.push_back({"iTXt inflating to 64 MiB",
               file_with(chunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + bomb)), "", ""});
  d.push_back({"iCCP inflating to 64 MiB",
               file_with(chunk("iCCP", std::string("icc\0\0", 5) + bomb)), "", ""});
  // What labels with a warning, as before.
  const std::string text = chunk("tEXt", std::string("Comment\0hello", 13));
  const std::string author = chunk("tEXt", std::string("Author\0me", 9));
  const std::string gamma = chunk("gAMA", be32(45455));
  std::string bad_text = text, bad_gamma = gamma;
  bad_text.back() ^= 1;
  bad_gamma.back() ^= 1;
  d.push_back({"intact chunks", file_with(text + gamma + author), "", ""});
  d.push_back(
      {"tEXt checksum", file_with(bad_text + gamma), "", "libpng warning: tEXt: CRC error\n"});
  d.push_back(
      {"gAMA checksum", file_with(text + bad_gamma), "", "libpng warning: gAMA: CRC error\n"});
  // A length that covers the next chunk whole: its checksum is read as this one's.
  const std::string covered = text.substr(8, 13 + 4) + author.substr(0, author.size() - 4);
  d.push_back({"tEXt length ending on a chunk boundary",
               file_with(be32(uint32_t(covered.size())) + "tEXt" + covered +
                         author.substr(author.size() - 4)),
               "", "libpng warning: tEXt: CRC error\n"});
  d.push_back({"gAMA length ending on a chunk boundary",
               file_with(be32(uint32_t(author.size())) + "gAMA" + be32(45455) + author), "",
               "libpng warning: gAMA: CRC error\nlibpng warning: gAMA: invalid\n"});
  d.push_back({"PLTE in a grey image", file_with(chunk("PLTE", std::string(9, '\0'))), "",
               "libpng warning: PLTE: ignored in grayscale PNG\n"});
  d.push_back(
      {"a 9 MB tEXt",
       file_with(chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(9000000, 'y'))), "",
       "libpng warning: tEXt: chunk data is too large\n"});
  d.push_back({"tRNS of a wrong length", file_with(chunk("tRNS", std::string(3, '\0'))), "",
               "libpng warning: tRNS: invalid\n"});
  // A skipped chunk is not checked for its place, as an unknown ancillary one never was.
  d.push_back({"tEXt before the header",
               kSignature + text + header_chunk() + image_data() + chunk("IEND", ""), "", ""});
  d.push_back({"a critical chunk the library does not know", file_with(chunk("CRiT", "abc")),
               "png_read_info", "libpng error: CRiT: unhandled critical chunk\n"});
  const std::string data = image_data();
  const std::string stream = data.substr(8, data.size() - 12);
  d.push_back({"tEXt between two image data chunks",
               kSignature + header_chunk() + chunk("IDAT", stream.substr(0, 10)) + text +
                   chunk("IDAT", stream.substr(10)) + chunk("IEND", ""),
               "png_read_row", "libpng error: Not enough image data\n"});
  // Nothing after the compressed image data is read.
  d.push_back({"tEXt of length 0x7fffffff after the image data",
               kSignature + header_chunk() + image_data() + be32(0x7fffffffu) + "tEXt" +
                   std::string(40, 'x'),
               "", ""});
  // A length that ends inside a chunk: the bytes there are taken for the next chunk's header.
  d.push_back({"tEXt length ending inside the next chunk",
               file_with(chunk("tEXt", std::string("Comment\0hello", 13), 10) + author),
               "png_read_info", "libpng error: PNG unsigned integer out of range\n"});
  return d;
}

// A field of /proc/self/status, in bytes.
size_t status_bytes(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  size_t kib = 0;
  const std::string want = std::string(field) + ": %zu kB";
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, want.c_str(), &kib) == 1) break;
  std::fclose(f);
  return kib * 1024;
}

// Where the child writes how much more memory than at its start it held at once (resident: a
// buffer the library takes for a chunk is written to), also on the way out through exit, which
// every refusal takes.
std::string peak_file;
size_t resident_at_start = 0;
void write_peak() {
  if (std::FILE* f = std::fopen(peak_file.c_str(), "w")) {
    std::fprintf(f, "%zu", status_bytes("VmHWM") - resident_at_start);
    std::fclose(f);
  }
}
const std::vector<Damage>& damages() {
  static const std::vector<Damage> all = make_damages();
  return all;
}

// The resident peak starts again from what is resident now.
bool reset_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// Rows of 8 bytes, the library's own state and a zlib window; well under a megabyte in fact.
constexpr size_t kMemoryBound = size_t(16) << 20;

class PngDamage : public ::testing::TestWithParam<size_t> {};

TEST_P(PngDamage, ReadsWithinASmallBoundOfMemory) {
  const Reader& reader = readers()[GetParam()];
  const std::string want = mask_of(pixels());
  tt::TempDir dir;
  const std::vector<Damage>& all = damages();
  for (size_t i = 0; i < all.size(); ++i) {
    const Damage& dmg = all[i];
    SCOPED_TRACE(dmg.label + " / " + reader.name);
    const std::string prefix = dir.file("d" + std::to_string(i) + "_");
    const std::string path = prefix + "000000.png";
    tt::write_file(path, dmg.file);
    peak_file = dir.file("peak");
    std::remove(peak_file.c_str());
    const auto r = tt::run_child([&] {
      if (!reset_peak()) _exit(125);
      resident_at_start = status_bytes("VmRSS");
      std::atexit(write_peak);
      const std::string got = reader.read(reader.stack ? prefix : path);
      std::fputs(got.c_str(), stdout);
      write_peak();
    });
    const std::string peak = tt::read_file(peak_file);
    ASSERT_FALSE(peak.empty()) << r.out << r.err;
    EXPECT_LT(std::stoull(peak), kMemoryBound);
    if (dmg.step.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, want);
      // A stack reader opens slice 0 twice: for its size, then for its rows.
      EXPECT_EQ(r.err, reader.stack ? dmg.err + dmg.err : dmg.err);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: " + reader.name + ": " + dmg.step + ": " + path + "\n");
    // The library's warnings, then its error, which ends the read.
    ASSERT_GE(r.err.size(), dmg.err.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - dmg.err.size()), dmg.err);
    const std::string warnings = r.err.substr(0, r.err.size() - dmg.err.size());
    for (size_t at = 0; at < warnings.size(); at = warnings.find('\n', at) + 1)
      EXPECT_EQ(warnings.compare(at, 16, "libpng warning: "), 0) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, PngDamage, ::testing::Range<size_t>(0, readers().size()));

}  // namespace
