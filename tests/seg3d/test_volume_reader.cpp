// Reading PNG slice stacks into the plain and the stat volume: thresholds, bit depths, the
// order in which the slice files are opened, and every refusal line.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "seg3d/test_volume_api.h"
#include "support/support.h"

// While tracing, every file opened for reading is named on standard error, so that the order in
// which a reader opens its slices can be seen.
namespace {
bool trace_opens = false;
}
extern "C" FILE* fopen(const char* path, const char* mode) {
  using fopen_fn = FILE* (*)(const char*, const char*);
  static const fopen_fn real = reinterpret_cast<fopen_fn>(dlsym(RTLD_NEXT, "fopen"));
  if (trace_opens && mode[0] == 'r') std::fprintf(stderr, "open %s\n", path);
  return real(path, mode);
}

namespace {

using tt3::api;
using tt3::Bytes;

template <class Volume>
class Reader3d : public ::testing::Test {};
TYPED_TEST_SUITE(Reader3d, tt3::volume_types);

std::string slice_path(const std::string& prefix, int i) {
  char n[16];
  std::snprintf(n, sizeof n, "%06d", i);
  return prefix + n + ".png";
}

// Grey slices of w x h bytes, a pattern over every value.
std::vector<std::vector<uint8_t>> grey_stack(int slices, int w, int h) {
  std::vector<std::vector<uint8_t>> out(slices);
  for (int s = 0; s < slices; ++s)
    for (int i = 0; i < w * h; ++i) out[s].push_back(uint8_t((i * 37 + s * 91 + i / w * 5) & 255));
  return out;
}

void write_stack(const std::string& prefix, const std::vector<std::vector<uint8_t>>& stack, int w,
                 int h) {
  for (size_t s = 0; s < stack.size(); ++s)
    tt::write_grey8(slice_path(prefix, int(s)), w, h, stack[s]);
}

// The byte volume of voxels lo <= v <= hi of a stack.
Bytes threshold(const std::vector<std::vector<uint8_t>>& stack, int w, int h, int lo, int hi) {
  Bytes b{int(stack.size()), h, w, {}};
  for (const auto& sl : stack)
    for (uint8_t v : sl) b.v.push_back(v >= lo && v <= hi ? 255 : 0);
  return b;
}

TYPED_TEST(Reader3d, InclusiveThresholds) {
  using A = api<TypeParam>;
  tt::TempDir dir;
  const std::string prefix = dir.file("st");
  const int w = 70, h = 3;
  const auto stack = grey_stack(4, w, h);
  write_stack(prefix, stack, w, h);
  const std::pair<int, int> bounds[] = {{0, 255},  {37, 37},   {10, 200},
                                        {200, 10}, {255, 255}, {0, 0}};
  for (auto [lo, hi] : bounds) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    TypeParam vol = A::png_read(prefix.c_str(), 4, uint8_t(lo), uint8_t(hi));
    tt3::expect_runs_of(vol, threshold(stack, w, h, lo, hi));
    A::free(&vol);
  }
}

// A stack read in part: the slices asked for, whatever lies beyond.
TYPED_TEST(Reader3d, ReadsTheSlicesAskedFor) {
  using A = api<TypeParam>;
  tt::TempDir dir;
  const std::string prefix = dir.file("part_");
  const auto stack = grey_stack(3, 9, 4);
  write_stack(prefix, stack, 9, 4);
  TypeParam vol = A::png_read(prefix.c_str(), 2, 100, 255);
  tt3::expect_runs_of(vol, threshold({stack[0], stack[1]}, 9, 4, 100, 255));
  A::free(&vol);
  // No slices: slice 0 still gives the size.
  vol = A::png_read(prefix.c_str(), 0, 0, 255);
  EXPECT_EQ(vol.slices, 0);
  EXPECT_EQ(vol.rows, 4);
  EXPECT_EQ(vol.cols, 9);
  EXPECT_EQ(vol.nregions, 0);
  A::free(&vol);
}

TYPED_TEST(Reader3d, WidensSmallBitDepths) {
  using A = api<TypeParam>;
  tt::TempDir dir;
  const std::string prefix = dir.file("d");
  // Sample value v of a depth widens to v x 255 / (2^depth - 1); thresholds between two widened
  // values tell them apart.
  struct Depth {
    int bits, lo, hi;
  };
  for (Depth d : {Depth{1, 255, 255}, Depth{2, 85, 170}, Depth{4, 136, 153}, Depth{4, 17, 17}}) {
    SCOPED_TRACE(d.bits);
    const int w = 11, h = 3, top = (1 << d.bits) - 1;
    Bytes want{2, h, w, {}};
    for (int s = 0; s < 2; ++s) {
      std::vector<uint16_t> samples;
      for (int i = 0; i < w * h; ++i) {
        const int v = (i * 7 + s * 3) % (top + 1);
        samples.push_back(uint16_t(v));
        const int widened = v * 255 / top;
        want.v.push_back(widened >= d.lo && widened <= d.hi ? 255 : 0);
      }
      tt::PngSpec spec;
      spec.width = w;
      spec.height = h;
      spec.bit_depth = d.bits;
      tt::write_png(slice_path(prefix, s), spec, samples);
    }
    TypeParam vol = A::png_read(prefix.c_str(), 2, uint8_t(d.lo), uint8_t(d.hi));
    tt3::expect_runs_of(vol, want);
    A::free(&vol);
  }
}

// Slice 0 is opened for its size, then again with the others, each once, in order.
TYPED_TEST(Reader3d, OpensSliceZeroTwiceThenEachSliceInOrder) {
  using A = api<TypeParam>;
  tt::TempDir dir;
  const std::string prefix = dir.file("o");
  write_stack(prefix, grey_stack(3, 5, 2), 5, 2);
  for (int slices : {0, 1, 3}) {
    auto r = tt::run_child([&] {
      trace_opens = true;
      TypeParam vol = A::png_read(prefix.c_str(), slices, 1, 255);
      trace_opens = false;
      A::free(&vol);
    });
    std::string want = "open " + slice_path(prefix, 0) + "\n";
    for (int s = 0; s < slices; ++s) want += "open " + slice_path(prefix, s) + "\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
  }
}

TYPED_TEST(Reader3d, MissingSliceIsNamedAfterTheSlicesBeforeIt) {
  using A = api<TypeParam>;
  tt::TempDir dir;
  const std::string prefix = dir.file("m");
  write_stack(prefix, grey_stack(3, 4, 4), 4, 4);
  auto r = tt::run_child([&] {
    trace_opens = true;
    A::png_read(prefix.c_str(), 5, 1, 255);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("ERROR: ") + A::name +
                       "_png_threshbyte_bin_2_ls: fopen: " + slice_path(prefix, 3) + "\n");
  std::string opened;
  for (int s : {0, 0, 1, 2, 3}) opened += "open " + slice_path(prefix, s) + "\n";
  EXPECT_EQ(r.err, opened);
  // A stack without slice 0: the name's number part is six zeros.
  r = tt::run_child([&] { A::png_read(dir.file("none").c_str(), 0, 1, 255); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("ERROR: ") + A::name +
                       "_png_threshbyte_bin_2_ls: fopen: " + dir.file("none000000.png") + "\n");
}

// Slice 0, then a later slice, made bad in each way the reader refuses: the line names the slice.
TYPED_TEST(Reader3d, RefusalLinesNameTheSlice) {
  using A = api<TypeParam>;
  const std::string fn = std::string("ERROR: ") + A::name + "_png_threshbyte_bin_2_ls: ";
  const auto spec = [](int w, int h, int depth, int colour, bool interlaced, bool trns) {
    return [=](const std::string& p) {
      tt::PngSpec s;
      s.width = w;
      s.height = h;
      s.bit_depth = depth;
      s.color_type = colour;
      s.interlaced = interlaced;
      s.trns = trns;
      const int channels = colour == 2 ? 3 : 1;
      tt::write_png(p, s, std::vector<uint16_t>(size_t(w) * h * channels, 1));
    };
  };
  struct Bad {
    const char* label;
    std::function<void(const std::string&)> make;
    std::string step;
    bool later_only = false;  // a size that slice 0 itself sets
  };
  const Bad bads[] = {
      {"missing", [](const std::string&) {}, "fopen"},
      {"not a png", [](const std::string& p) { tt::write_file(p, "P5 6 4 255\n"); },
       "png_check_sig"},
      {"interlaced", spec(6, 4, 8, 0, true, false), "png_get_IHDR: should not be interlaced"},
      {"transparency", spec(6, 4, 8, 0, false, true),
       "png_get_tRNS: should not contain alpha channel"},
      {"rgb", spec(6, 4, 8, 2, false, false), "png_get_IHDR: color type should be grey"},
      {"16-bit", spec(6, 4, 16, 0, false, false), "png_get_IHDR: bit depth should be <= 8"},
      {"too wide", spec(65536, 1, 1, 0, false, false), "png_get_IHDR: width should be <= 65535"},
      {"too high", spec(1, 65536, 1, 0, false, false), "png_get_IHDR: height should be <= 65535"},
      {"wider", spec(7, 4, 8, 0, false, false), "png_get_IHDR: size should equal slice 0's", true},
      {"higher", spec(6, 5, 8, 0, false, false), "png_get_IHDR: size should equal slice 0's", true},
      {"narrower", spec(5, 4, 1, 0, false, false), "png_get_IHDR: size should equal slice 0's",
       true},
  };
  tt::TempDir dir;
  int n = 0;
  for (const Bad& bad : bads) {
    for (int at : {0, 2}) {
      if (bad.later_only && at == 0) continue;
      SCOPED_TRACE(std::string(bad.label) + " at slice " + std::to_string(at));
      const std::string prefix = dir.file("b" + std::to_string(n++) + "_");
      const auto good = grey_stack(4, 6, 4);
      write_stack(prefix, good, 6, 4);
      std::remove(slice_path(prefix, at).c_str());
      bad.make(slice_path(prefix, at));
      auto r = tt::run_child([&] {
        std::printf("before ");
        trace_opens = true;
        A::png_read(prefix.c_str(), 4, 1, 255);
      });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "before " + fn + bad.step + ": " + slice_path(prefix, at) + "\n");
      // A later slice is refused before any of its rows is read, and nothing after it is opened.
      std::string opened = "open " + slice_path(prefix, 0) + "\n";
      if (at)
        opened += "open " + slice_path(prefix, 0) + "\nopen " + slice_path(prefix, 1) + "\nopen " +
                  slice_path(prefix, 2) + "\n";
      EXPECT_EQ(r.err, opened);
    }
  }
}

TYPED_TEST(Reader3d, SliceCountRefusals) {
  using A = api<TypeParam>;
  const std::string fn = std::string("ERROR: ") + A::name + "_png_threshbyte_bin_2_ls: ";
  tt::TempDir dir;
  const std::string prefix = dir.file("c");
  write_stack(prefix, grey_stack(1, 2, 2), 2, 2);
  for (auto [slices, line] : {std::pair<int32_t, const char*>{-1, "slices: should not be negative"},
                              {65536, "slices: should be <= 65535"}}) {
    auto r = tt::run_child([&, slices = slices] { A::png_read(prefix.c_str(), slices, 1, 255); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, fn + line + "\n");
  }
}

// The file names are built from a prefix of any length.
TYPED_TEST(Reader3d, LongPrefix) {
  using A = api<TypeParam>;
  tt::TempDir dir;
  const std::string prefix = dir.file(std::string(200, 'p'));
  write_stack(prefix, grey_stack(2, 3, 3), 3, 3);
  TypeParam vol = A::png_read(prefix.c_str(), 2, 0, 127);
  tt3::expect_runs_of(vol, threshold(grey_stack(2, 3, 3), 3, 3, 0, 127));
  A::free(&vol);
  const std::string deep = dir.file(std::string(5000, 'q'));
  auto r = tt::run_child([&] { A::png_read(deep.c_str(), 1, 0, 127); });
  EXPECT_EQ(r.out, std::string("ERROR: ") + A::name + "_png_threshbyte_bin_2_ls: fopen: " + deep +
                       "000000.png\n");
}

}  // namespace
