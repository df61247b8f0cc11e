// The README's chooser: every call it names, in both neighbourhoods, on one image and one volume
// given in each input kind, against a flood fill; and every name it lists declared in the header
// it gives and called here.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "containers/containers.h"
#include "pixellabel/pixellabel.h"
#include "pngio/pngio.h"
#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstat.h"
#include "seg2d/linesegmentation2dstatbig.h"
#include "seg2d/xml2d.h"
#include "seg3d/label3d.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/linesegmentation3dstat.h"
#include "seg3d/linesegmentation3dstatbig.h"
#include "seg3d/xml3d.h"
#include "support/oracle.h"
#include "support/oracle3d.h"
#include "support/support.h"

namespace {

// The source tree's root. The README, the headers and this file's own text are all read by paths
// built on it.
const std::string kSource = TARNIC_SOURCE_DIR;

// One image (and one volume) in every input kind: the mask, its binary bytes (255/0), 8-bit grey
// whose foreground is 100..255, signed 16-bit grey whose foreground is 0..32767, and PNG files.
struct Input {
  // slices stays 1 for the image, so check_labels takes the 2D flood fill for it and the 3D one
  // for the volume.
  int32_t slices = 1, rows = 0, cols = 0;
  std::vector<uint8_t> mask, bin, grey;
  std::vector<int16_t> grey16;
  Input(std::vector<uint8_t> m, int32_t s, int32_t r, int32_t c)
      : slices(s), rows(r), cols(c), mask(std::move(m)) {
    // A fixed seed gives the same grey values on every run, so a failure reproduces.
    uint32_t x = 12345;
    for (uint8_t v : mask) {
      // A linear congruential step on unsigned 32 bits: it wraps by definition and never
      // overflows.
      x = x * 1103515245u + 12345u;
      // The top 16 bits taken modulo 100 give noise in 0..99; x >> 16 is at most 65535, so the int
      // conversion is exact.
      const int noise = int(x >> 16) % 100;
      bin.push_back(v ? 255 : 0);
      // Foreground is 100 + noise + noise/2, so it lies in 100..248 (noise 99 gives
      // 100+99+49=248). Background is noise, in 0..99. The threshold 100..255 therefore recovers
      // the mask exactly.
      grey.push_back(uint8_t(v ? 100 + noise + noise / 2 : noise));
      // Foreground is 300*noise, in 0..29700, and so inside 0..32767. Background is -1-300*noise,
      // in -29701..-1, and so always below 0.
      grey16.push_back(int16_t(v ? 300 * noise : -1 - 300 * noise));
    }
  }
  // Computed in size_t so that slice offsets built from it do not overflow int32_t.
  size_t slice_size() const { return size_t(rows) * size_t(cols); }
  // The element count of the whole input. Every call below takes it as its last argument, cap.
  int32_t capacity() const { return slices * rows * cols; }
};

// A function-local static, built on first use and shared by every test, so all calls see the same
// pixels.
const Input& image() {
  // The rows and columns given to Input repeat those passed to random_mask; the two must agree for
  // the buffers to line up.
  static const Input in(tt::random_mask(7, 23, 41, 0.5, 1), 1, 23, 41);
  return in;
}
const Input& volume() {
  static const Input in(tt::random_volume(11, 5, 13, 17, 0.45, 1), 5, 13, 17);
  return in;
}

// The png file of the image; the slice stack of the volume ("<prefix>000000.png", ...).
std::string png_of(const tt::TempDir& dir) {
  // The grey bytes are written, not the mask, so a PNG call thresholded at 100..255 must find the
  // same foreground as the in-memory calls.
  const std::string path = dir.file("image.png");
  tt::write_grey8(path, image().cols, image().rows, image().grey);
  return path;
}
std::string stack_of(const tt::TempDir& dir) {
  const Input& v = volume();
  for (int32_t s = 0; s < v.slices; ++s) {
    char name[32];
    // %06d gives six-digit indices, slice000000.png to slice000004.png for the 5 slices.
    std::snprintf(name, sizeof name, "slice%06d.png", s);
    // Slice s starts s*rows*cols bytes into the volume's grey buffer.
    const auto* at = v.grey.data() + size_t(s) * v.slice_size();
    tt::write_grey8(dir.file(name), v.cols, v.rows, std::vector<uint8_t>(at, at + v.slice_size()));
  }
  // Only the prefix is returned; the stack loaders are given it together with the slice count.
  return dir.file("slice");
}

// Both neighbourhoods of one call: 8 or 26 first, then 4 or 6.
template <class F>
struct Twins {
  F wide, narrow;
};

// The image is taken by value and released here, so each call's result is freed right after it is
// compared.
template <class Image>
void check_2d(Image im, int nb) {
  // The neighbourhood is streamed into the failure message to tell the 8 and 4 runs apart.
  EXPECT_TRUE(tt::agrees_with_oracle(im, image().mask.data(), nb)) << nb;
  tt::release(&im);
}
template <class Volume>
void check_3d(Volume v, int nb) {
  EXPECT_TRUE(tt::agrees_with_oracle3d(v, volume().mask.data(), nb)) << nb;
  tt::release(&v);
}

// A label image partitions the foreground as the flood fill does.
void check_labels(const int32_t* labels, const Input& in, int nb) {
  const size_t n = size_t(in.slices) * in.slice_size();
  // slices == 1 selects the 2D flood fill; anything else selects the 3D one, with the same
  // neighbourhood nb.
  const std::vector<int32_t> want =
      in.slices == 1 ? tt::oracle_label(in.mask.data(), in.rows, in.cols, nb).label
                     : tt::oracle_label3d(in.mask.data(), in.slices, in.rows, in.cols, nb).label;
  // Labels need not equal the flood fill's numbers, only match them one to one. The two maps hold
  // that matching in both directions.
  std::map<int32_t, int32_t> to_oracle, from_oracle;
  for (size_t i = 0; i < n; ++i) {
    // -1 marks background on both sides. A pixel that is background in one and foreground in the
    // other fails at once.
    if ((labels[i] == -1) != (want[i] == -1)) {
      ADD_FAILURE() << "pixel " << i << " is " << labels[i] << ", want " << want[i];
      return;
    }
    if (want[i] == -1) continue;
    // emplace keeps the first pairing it saw. On a repeat key, .first points at the earlier pair,
    // whose second may differ.
    const auto a = to_oracle.emplace(labels[i], want[i]).first;
    const auto b = from_oracle.emplace(want[i], labels[i]).first;
    // Either a label met two flood-fill components, or one component carried two labels. Both
    // break the one-to-one match.
    if (a->second != want[i] || b->second != labels[i]) {
      ADD_FAILURE() << "pixel " << i << " joins two components (" << nb << ")";
      return;
    }
  }
}

TEST(Chooser, TwoDimensionalImages) {
  tt::TempDir dir;
  const std::string png = png_of(dir);
  const Input& in = image();
  const int32_t cap = in.capacity();
  // 8 runs first, then 4; w selects the _cc8 or _cc4 member of each pair below.
  for (int nb : {8, 4}) {
    const bool w = nb == 8;
    {
      // A PNG-reading call that thresholds to 100..255 while loading; labelling then runs as a
      // separate call on the result.
      auto im = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(png.c_str(), 100, 255);
      (w ? linesegmentation2dstatbig_cc8 : linesegmentation2dstatbig_cc4)(&im, cap);
      check_2d(im, nb);
    }
    {
      auto im = linesegmentation2d_png_threshbyte_bin_2_ls(png.c_str(), 100, 255);
      (w ? linesegmentation2d_cc8 : linesegmentation2d_cc4)(&im, cap);
      check_2d(im, nb);
    }
    {
      // Checks that the PNG round trip gives back the grey bytes exactly, so the file-based calls
      // saw the same data as the in-memory ones.
      bytematrix px = greyscale_png_2_bytematrix(png.c_str());
      ASSERT_EQ(std::vector<uint8_t>(px.data, px.data + in.slice_size()), in.grey);
      bytematrix_free(&px);
    }
    // The binary calls get 255 and 0, the foreground and background byte values that in.bin was
    // built with.
    check_2d((w ? linesegmentation2d_bin_2_ls_cc8 : linesegmentation2d_bin_2_ls_cc4)(
                 in.bin.data(), in.rows, in.cols, 255, 0, cap),
             nb);
    check_2d((w ? linesegmentation2dstat_bin_2_ls_cc8 : linesegmentation2dstat_bin_2_ls_cc4)(
                 in.bin.data(), in.rows, in.cols, 255, 0, cap),
             nb);
    check_2d((w ? linesegmentation2dstat_threshbyte_2_ls_cc8
                : linesegmentation2dstat_threshbyte_2_ls_cc4)(in.grey.data(), in.rows, in.cols, 100,
                                                              255, cap),
             nb);
    // The 16-bit calls get 0..32767, which takes in every foreground value of grey16 and none of
    // the background.
    check_2d((w ? linesegmentation2dstat_threshshort_2_ls_cc8
                : linesegmentation2dstat_threshshort_2_ls_cc4)(in.grey16.data(), in.rows, in.cols,
                                                               0, 32767, cap),
             nb);
    // These return label images rather than segmentations, so check_labels compares them to the
    // flood fill instead of the oracle helpers.
    std::vector<intmatrix> labels = {
        (w ? bin_2_intmatrix_cc8 : bin_2_intmatrix_cc4)(in.bin.data(), in.rows, in.cols, 255, 0,
                                                        cap),
        (w ? threshbyte_2_intmatrix_cc8 : threshbyte_2_intmatrix_cc4)(in.grey.data(), in.rows,
                                                                      in.cols, 100, 255, cap),
        (w ? threshshort_2_intmatrix_cc8 : threshshort_2_intmatrix_cc4)(in.grey16.data(), in.rows,
                                                                        in.cols, 0, 32767, cap)};
    for (intmatrix& m : labels) {
      check_labels(m.data, in, nb);
      intmatrix_free(&m);
    }
  }
}

TEST(Chooser, VolumesStoredAndSliceBySlice) {
  tt::TempDir dir;
  const std::string prefix = stack_of(dir);
  const Input& in = volume();
  const int32_t cap = in.capacity();
  // A pointer to slice s of any buffer; s is widened to size_t by the multiplication.
  const auto slice = [&](const auto& data, int32_t s) { return data.data() + s * in.slice_size(); };
  // first, next for every further slice, end: the slice-by-slice calls of one family.
  const auto by_slices = [&](auto first, auto next, auto end, const auto& data, auto lo, auto hi) {
    // first gets slice 0 along with the total slice count and cap.
    auto v = first(slice(data, 0), in.rows, in.cols, lo, hi, in.slices, cap);
    // next receives slice indices 1 onward in order, each with its own index s.
    for (int32_t s = 1; s < in.slices; ++s)
      next(&v, slice(data, s), in.rows, in.cols, lo, hi, s, cap);
    // end is called once after the last slice, and only then is the result compared.
    end(&v);
    return v;
  };
  // 26 runs first, then 6, matching _cc26 and _cc6.
  for (int nb : {26, 6}) {
    const bool w = nb == 26;
    {
      // Loads in.slices files from the prefix, each thresholded at 100..255, as the image test
      // does.
      auto v =
          linesegmentation3dstatbig_png_threshbyte_bin_2_ls(prefix.c_str(), in.slices, 100, 255);
      (w ? linesegmentation3dstatbig_cc26 : linesegmentation3dstatbig_cc6)(&v, cap);
      check_3d(v, nb);
    }
    {
      auto v = linesegmentation3dstat_png_threshbyte_bin_2_ls(prefix.c_str(), in.slices, 100, 255);
      (w ? linesegmentation3dstat_cc26 : linesegmentation3dstat_cc6)(&v, cap);
      check_3d(v, nb);
    }
    {
      auto v = linesegmentation3d_png_threshbyte_bin_2_ls(prefix.c_str(), in.slices, 100, 255);
      (w ? linesegmentation3d_cc26 : linesegmentation3d_cc6)(&v, cap);
      check_3d(v, nb);
    }
    {
      // This conversion takes no cap; cap is given to the labelling call that follows.
      auto v = linesegmentation3dstat_bin_2_ls(in.bin.data(), in.slices, in.rows, in.cols, 255, 0);
      (w ? linesegmentation3dstat_cc26 : linesegmentation3dstat_cc6)(&v, cap);
      check_3d(v, nb);
    }
    {
      auto v = linesegmentation3d_bin_2_ls(in.bin.data(), in.slices, in.rows, in.cols, 255, 0);
      (w ? linesegmentation3d_cc26 : linesegmentation3d_cc6)(&v, cap);
      check_3d(v, nb);
    }
    // The threshold casts give lo and hi the element type of the buffer each family reads: uint8_t
    // for bytes, int16_t for shorts.
    check_3d(by_slices(w ? linesegmentation3dstat_threshbyte_2_ls_cc26_first
                         : linesegmentation3dstat_threshbyte_2_ls_cc6_first,
                       w ? linesegmentation3dstat_threshbyte_2_ls_cc26_next
                         : linesegmentation3dstat_threshbyte_2_ls_cc6_next,
                       w ? linesegmentation3dstat_threshbyte_2_ls_cc26_end
                         : linesegmentation3dstat_threshbyte_2_ls_cc6_end,
                       in.grey, uint8_t(100), uint8_t(255)),
             nb);
    check_3d(by_slices(w ? linesegmentation3dstat_threshshort_2_ls_cc26_first
                         : linesegmentation3dstat_threshshort_2_ls_cc6_first,
                       w ? linesegmentation3dstat_threshshort_2_ls_cc26_next
                         : linesegmentation3dstat_threshshort_2_ls_cc6_next,
                       w ? linesegmentation3dstat_threshshort_2_ls_cc26_end
                         : linesegmentation3dstat_threshshort_2_ls_cc6_end,
                       in.grey16, int16_t(0), int16_t(32767)),
             nb);
    check_3d(by_slices(w ? linesegmentation3dstat_bin_2_ls_cc26_first
                         : linesegmentation3dstat_bin_2_ls_cc6_first,
                       w ? linesegmentation3dstat_bin_2_ls_cc26_next
                         : linesegmentation3dstat_bin_2_ls_cc6_next,
                       w ? linesegmentation3dstat_bin_2_ls_cc26_end
                         : linesegmentation3dstat_bin_2_ls_cc6_end,
                       in.bin, uint8_t(255), uint8_t(0)),
             nb);
    check_3d(by_slices(
                 w ? linesegmentation3d_bin_2_ls_cc26_first : linesegmentation3d_bin_2_ls_cc6_first,
                 w ? linesegmentation3d_bin_2_ls_cc26_next : linesegmentation3d_bin_2_ls_cc6_next,
                 w ? linesegmentation3d_bin_2_ls_cc26_end : linesegmentation3d_bin_2_ls_cc6_end,
                 in.bin, uint8_t(255), uint8_t(0)),
             nb);
    // The 3D label image is checked one to one against the 26- or 6-connected flood fill, as the
    // 2D ones are.
    intmatrix3d labels = (w ? bin_2_intmatrix3d_cc26 : bin_2_intmatrix3d_cc6)(
        in.bin.data(), in.slices, in.rows, in.cols, 255, 0, cap);
    check_labels(labels.data, in, nb);
    intmatrix3d_free(&labels);
  }
}

TEST(Chooser, TheXmlWritersWriteTheRegions) {
  tt::TempDir dir;
  // The image and the volume's slices go into the same directory under different names.
  auto im = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(png_of(dir).c_str(), 100, 255);
  linesegmentation2dstatbig_cc8(&im, image().capacity());
  auto v = linesegmentation3dstatbig_png_threshbyte_bin_2_ls(stack_of(dir).c_str(), volume().slices,
                                                             100, 255);
  linesegmentation3dstatbig_cc26(&v, volume().capacity());
  // Whatever tt::captured collects while the two writers run must not be empty.
  const std::string out = tt::captured([&] {
    linesegmentation2dstatbig_write_xml(&im, dir.file("image.xml").c_str());
    linesegmentation3dstatbig_write_xml(&v, dir.file("volume.xml").c_str());
  });
  // Counts every occurrence of tag; stepping on from at+1 finds the next one after each match.
  const auto count = [](const std::string& xml, const std::string& tag) {
    size_t n = 0;
    for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) ++n;
    return n;
  };
  // Each region must be written as exactly one "<region " element.
  EXPECT_EQ(count(tt::read_file(dir.file("image.xml")), "<region "), size_t(im.nregions));
  EXPECT_EQ(count(tt::read_file(dir.file("volume.xml")), "<region "), size_t(v.nregions));
  EXPECT_NE(out, "");
  tt::release(&im);
  tt::release(&v);
}

// The chooser's calls, each with the header the README gives it. In its last column a name
// stands for itself and its twin of the other neighbourhood (_cc8 and _cc4, _cc26 and _cc6), a
// name that starts with "_" replaces the last "_part" of the name before it, and a header
// belongs to the names before it back to the previous header.
std::vector<std::pair<std::string, std::string>> chooser_calls() {
  const std::string readme = tt::read_file(kSource + "/README.md");
  // The table is looked for only under the "### Which call" heading.
  const size_t from = readme.find("\n### Which call\n");
  EXPECT_NE(from, std::string::npos);
  if (from == std::string::npos) return {};
  // The section ends at the next line starting with '#'. If there is none, to is npos and substr
  // takes the rest of the file.
  const size_t to = readme.find("\n#", from + 1);
  std::istringstream lines(readme.substr(from, to - from));
  std::vector<std::pair<std::string, std::string>> calls;
  int table_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    // Only lines starting with '|' count as table lines, and the first two are skipped as header
    // and separator. Short-circuiting means only table lines advance the counter.
    if (line.rfind("|", 0) != 0 || ++table_lines <= 2) continue;
    // Searching back from size-2 steps past a trailing '|', so cell is the last column, for
    // example " `a_cc8` `h.h` |".
    const std::string cell = line.substr(line.rfind('|', line.size() - 2) + 1);
    std::vector<std::string> pending;
    std::string last;
    const std::regex token("`([^`]+)`");
    for (std::sregex_iterator it(cell.begin(), cell.end(), token), e; it != e; ++it) {
      std::string name = (*it)[1];
      // A name ending in ".h" is a header. Every name pending since the last header gets paired
      // with it.
      if (name.size() > 2 && name.substr(name.size() - 2) == ".h") {
        for (const std::string& p : pending) calls.emplace_back(p, name);
        EXPECT_FALSE(pending.empty()) << "a header with no call: " << line;
        pending.clear();
        continue;
      }
      // For example, last "x_cc26_first" followed by "_next" gives "x_cc26_next": the part after
      // last's final '_' is replaced.
      if (name[0] == '_') name = last.substr(0, last.rfind('_')) + name;
      last = name;
      pending.push_back(name);
      // A name holding _cc8 also adds its _cc4 twin, and _cc26 adds _cc6, so each listed name
      // stands for both neighbourhoods.
      for (const auto& [wide, narrow] :
           {std::pair<std::string, std::string>{"_cc8", "_cc4"}, {"_cc26", "_cc6"}}) {
        const size_t at = name.find(wide);
        if (at != std::string::npos)
          pending.push_back(name.substr(0, at) + narrow + name.substr(at + wide.size()));
      }
    }
    // Each row must end in a header. Otherwise its trailing names would be dropped unchecked.
    EXPECT_TRUE(pending.empty()) << "calls without a header: " << line;
  }
  return calls;
}

TEST(Chooser, EveryNameIsDeclaredInItsHeaderAndCalledHere) {
  const auto calls = chooser_calls();
  // A floor of 60, so that a table the parser fails to read cannot pass with few or no names.
  EXPECT_GE(calls.size(), 60u);
  // This file's own text, so every name must appear spelled out here. That is why each ternary
  // above names both twins.
  const std::string here = tt::read_file(kSource + "/tests/examples/test_chooser.cpp");
  for (const auto& [name, header] : calls) {
    const std::string text = tt::read_file(kSource + "/" + header);
    // The header must hold the name as a whole word followed directly by '('.
    EXPECT_TRUE(std::regex_search(text, std::regex("\\b" + name + "\\(")))
        << name << " is not declared in " << header;
    EXPECT_TRUE(std::regex_search(here, std::regex("\\b" + name + "\\b")))
        << name << " is not called by this test";
  }
}

}  // namespace
