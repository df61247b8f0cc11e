// The README's worked examples: their output against a pixel or voxel flood fill, their refusal
// of a file they cannot read, and the README showing them and their output as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "containers/containers.h"
#include "pngio/pngio.h"
#include "support/oracle.h"
#include "support/oracle3d.h"
#include "support/support.h"

namespace {

// The source tree's root, from which the example images, sources and README are read.
const std::string kSource = TARNIC_SOURCE_DIR;

TEST(Example, PrintsEveryRegionOfTheSampleImage) {
  const std::string image = kSource + "/examples/coins.png";
  // Runs the 2D example on the sample image with the thresholds 108 and 255.
  const auto r = tt::run_process({TARNIC_EXAMPLE, image, "108", "255"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  bytematrix px = greyscale_png_2_bytematrix(image.c_str());
  std::vector<uint8_t> mask(px.data, px.data + size_t(px.rows) * px.cols);
  // Uses the same threshold as the run. The upper bound 255 holds for every byte, so only >= 108
  // is tested.
  for (uint8_t& v : mask) v = v >= 108 ? 1 : 0;
  // The example's output is expected to match an 8-connected flood fill.
  const tt::Oracle o = tt::oracle_label(mask.data(), px.rows, px.cols, 8);
  bytematrix_free(&px);
  ASSERT_EQ(o.regions.size(), 96u);
  std::vector<std::string> want;
  for (const tt::OracleRegion& g : o.regions) {
    std::ostringstream line;
    // Each expected line must match the example's print format character for character.
    line << "pixels " << g.pixels << ", perimeter " << g.perimeter << ", rows " << g.minrow << ".."
         << g.maxrow << ", columns " << g.mincol << ".." << g.maxcol << ", runs " << g.runs;
    want.push_back(line.str());
  }
  // The count, then one line per region in an order of the labeller's own.
  std::istringstream out(r.out);
  std::string first;
  std::getline(out, first);
  EXPECT_EQ(first, "96 regions");
  std::vector<std::string> got;
  for (std::string line; std::getline(out, line);) got.push_back(line);
  // Both sides are sorted because the example lists regions in its own order; only the set of
  // lines is compared.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // getline accepts a last line with no newline, so the final newline is checked separately.
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(Example, ARefusedFileEndsItWithTheErrorLine) {
  tt::TempDir dir;
  const std::string path = dir.file("missing.png");
  const auto r = tt::run_process({TARNIC_EXAMPLE, path, "108", "255"});
  // A file that cannot be opened ends the run with status 1 and the error line on standard output.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "ERROR: linesegmentation2dstatbig_png_threshbyte_bin_2_ls: fopen: " + path + "\n");
}

// The lines of a command's output, sorted after the first.
std::vector<std::string> sorted_after_first(const std::string& out) {
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The first line, the region count, stays first; the rest are sorted to compare without regard
  // to order.
  if (!lines.empty()) std::sort(lines.begin() + 1, lines.end());
  return lines;
}

// A stack of `copies` slices, each the sample image, as the README's 3D run makes it.
std::string coins_stack(const tt::TempDir& dir, int copies) {
  const std::string coins = tt::read_file(kSource + "/examples/coins.png");
  for (int i = 0; i < copies; ++i)
    tt::write_file(dir.file("coins00000" + std::to_string(i) + ".png"), coins);
  return dir.file("coins");
}

TEST(Example, VolumePrintsEveryRegionOfAStack) {
  // Slices of blobs whose grey values put thresholds 100..200 between foreground and others.
  const int32_t slices = 6, rows = 29, cols = 37;
  const std::vector<uint8_t> mask = tt::random_volume(5, slices, rows, cols, 0.4, 2);
  tt::TempDir dir;
  for (int32_t s = 0; s < slices; ++s) {
    std::vector<uint8_t> px(size_t(rows) * cols);
    // Foreground gets 100..200. Background gets 0..99 on odd i and 201..255 on even i, so both
    // bounds of 100..200 are tested.
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = mask[size_t(s) * px.size() + i] ? uint8_t(100 + (i * 7) % 101)
                                              : uint8_t(i % 2 ? (i * 13) % 100 : 201 + i % 55);
    tt::write_grey8(dir.file("cube00000" + std::to_string(s) + ".png"), cols, rows, px);
  }
  const auto r =
      tt::run_process({TARNIC_EXAMPLE_3D, dir.file("cube"), std::to_string(slices), "100", "200"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const tt::Oracle3d o = tt::oracle_label3d(mask.data(), slices, rows, cols, 26);
  // More than five regions, so the comparison is not made against a trivial volume.
  ASSERT_GT(o.regions.size(), 5u);
  std::vector<std::string> want = {std::to_string(o.regions.size()) + " regions"};
  for (const tt::OracleRegion3d& g : o.regions) {
    std::ostringstream line;
    line << "voxels " << g.voxels << ", surface " << g.surface << ", slices " << g.minslice << ".."
         << g.maxslice << ", rows " << g.minrow << ".." << g.maxrow << ", columns " << g.mincol
         << ".." << g.maxcol;
    want.push_back(line.str());
  }
  std::sort(want.begin() + 1, want.end());
  EXPECT_EQ(sorted_after_first(r.out), want);
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(Example, VolumeRefusesAMissingSliceAndBadArguments) {
  tt::TempDir dir;
  const std::string prefix = coins_stack(dir, 2);
  // A stack of 2 slices asked for 3: the run fails at fopen of slice 000002 with status 1.
  auto r = tt::run_process({TARNIC_EXAMPLE_3D, prefix, "3", "108", "255"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: linesegmentation3dstatbig_png_threshbyte_bin_2_ls: fopen: " + prefix +
                       "000002.png\n");
  // A zero, negative or non-numeric slice count gives status 2 and prints nothing on standard
  // output.
  for (const char* slices : {"0", "-1", "x"}) {
    r = tt::run_process({TARNIC_EXAMPLE_3D, prefix, slices, "108", "255"});
    EXPECT_EQ(r.status, 2) << slices;
    EXPECT_EQ(r.out, "") << slices;
  }
  r = tt::run_process({TARNIC_EXAMPLE_3D, prefix, "2", "108"});
  EXPECT_EQ(r.status, 2);
}

// Each example's source is shown in the README as it is, and so is the start of its output on
// the run the README gives.
TEST(Example, TheReadmeShowsThemAsTheyAre) {
  const std::string readme = tt::read_file(kSource + "/README.md");
  for (const char* name : {"label_regions", "label_volume"}) {
    const std::string source = tt::read_file(kSource + "/examples/" + name + ".cpp");
    // Each example's source must appear verbatim inside a cpp code fence.
    EXPECT_NE(readme.find("```cpp\n" + source + "```\n"), std::string::npos) << name;
  }
  tt::TempDir dir;
  const std::string stack = coins_stack(dir, 3);
  // Each command line as the README shows it, paired with the argv that is actually run.
  const struct {
    std::string command;
    std::vector<std::string> argv;
  } runs[] = {
      {"$ ./build/label_regions examples/coins.png 108 255\n",
       {TARNIC_EXAMPLE, kSource + "/examples/coins.png", "108", "255"}},
      {"$ ./build/label_volume /tmp/coins 3 108 255\n",
       {TARNIC_EXAMPLE_3D, stack, "3", "108", "255"}},
  };
  for (const auto& run : runs) {
    const size_t at = readme.find(run.command);
    ASSERT_NE(at, std::string::npos) << run.command;
    // The shown output runs from the end of the command up to the first "...\n".
    const size_t end = readme.find("...\n", at);
    ASSERT_NE(end, std::string::npos) << run.command;
    const std::string shown = readme.substr(at + run.command.size(), end - at - run.command.size());
    const auto r = tt::run_process(run.argv);
    EXPECT_EQ(r.status, 0);
    // Only the shown start of the output is compared, since the README cuts it short at "...".
    EXPECT_EQ(r.out.substr(0, shown.size()), shown) << run.command;
  }
}

}  // namespace
