// The README's worked example: its output on the sample image against a pixel flood fill, its
// refusal of a file it cannot read, and the README showing it as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "containers/containers.h"
#include "pngio/pngio.h"
#include "support/oracle.h"
#include "support/support.h"

namespace {

const std::string kSource = TARNIC_SOURCE_DIR;

TEST(Example, PrintsEveryRegionOfTheSampleImage) {
  const std::string image = kSource + "/examples/coins.png";
  const auto r = tt::run_process({TARNIC_EXAMPLE, image, "108", "255"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  bytematrix px = greyscale_png_2_bytematrix(image.c_str());
  std::vector<uint8_t> mask(px.data, px.data + size_t(px.rows) * px.cols);
  for (uint8_t& v : mask) v = v >= 108 ? 1 : 0;
  const tt::Oracle o = tt::oracle_label(mask.data(), px.rows, px.cols, 8);
  bytematrix_free(&px);
  ASSERT_EQ(o.regions.size(), 96u);
  std::vector<std::string> want;
  for (const tt::OracleRegion& g : o.regions) {
    std::ostringstream line;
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
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(Example, ARefusedFileEndsItWithTheErrorLine) {
  tt::TempDir dir;
  const std::string path = dir.file("missing.png");
  const auto r = tt::run_process({TARNIC_EXAMPLE, path, "108", "255"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "ERROR: linesegmentation2dstatbig_png_threshbyte_bin_2_ls: fopen: " + path + "\n");
}

TEST(Example, TheReadmeShowsItAsItIs) {
  const std::string readme = tt::read_file(kSource + "/README.md");
  const std::string open = "```cpp\n";
  const size_t from = readme.find(open);
  ASSERT_NE(from, std::string::npos);
  const size_t to = readme.find("```\n", from + open.size());
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(readme.substr(from + open.size(), to - from - open.size()),
            tt::read_file(kSource + "/examples/label_regions.cpp"));
}

}  // namespace
