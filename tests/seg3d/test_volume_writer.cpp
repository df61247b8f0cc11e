// Writing volumes as PNG slice stacks, read back with the byte-image reader.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>

#include "pngio/pngio.h"
#include "seg3d/slicewriter.h"
#include "seg3d/test_volume_api.h"
#include "support/support.h"

namespace {

using tt3::api;
using tt3::Bytes;

template <class Volume>
class Writer3d : public ::testing::Test {};
TYPED_TEST_SUITE(Writer3d, tt3::volume_types);

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') out.insert(e->d_name);
  closedir(d);
  return out;
}

// Every slice file holds exactly 255 on the voxels of b and 0 elsewhere.
void expect_slices(const std::string& dir, const Bytes& b) {
  for (int s = 0; s < b.slices; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "/data%04d.png", s);
    bytematrix m = greyscale_png_2_bytematrix((dir + name).c_str());
    ASSERT_EQ(m.rows, b.rows);
    ASSERT_EQ(m.cols, b.cols);
    const std::vector<uint8_t> got(m.data, m.data + size_t(b.rows) * b.cols);
    const std::vector<uint8_t> want(b.v.begin() + b.at(s, 0, 0),
                                    b.v.begin() + b.at(s, 0, 0) + size_t(b.rows) * b.cols);
    EXPECT_EQ(got, want) << name;
    bytematrix_free(&m);
  }
}

TYPED_TEST(Writer3d, SlicesHold255OnTheRuns) {
  using A = api<TypeParam>;
  // An empty slice, one of one run across, blocks that cross 64 columns.
  Bytes b{4, 3, 70, {}};
  for (int s = 0; s < 4; ++s)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 70; ++c)
        b.v.push_back(s == 1 ? 0 : s == 2 ? 255 : ((c / (2 + r)) + s) % 2 ? 255 : 0);
  TypeParam vol = A::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
  tt::TempDir dir;
  // Files of the same names are replaced.
  tt::write_file(dir.file("data0001.png"), "old");
  linesegmentation3d_2_png_slices(&vol, dir.path.c_str());
  EXPECT_EQ(files_in(dir.path), (std::set<std::string>{"data0000.png", "data0001.png",
                                                       "data0002.png", "data0003.png"}));
  expect_slices(dir.path, b);
  A::free(&vol);
}

// Runs that overlap, as add-region leaves them before the rows are sorted, paint bytes twice.
TYPED_TEST(Writer3d, OverlappingRuns) {
  using A = api<TypeParam>;
  Bytes b = tt3::bytes_of({{"..#####.", "#......#"}});
  const std::vector<uint8_t> zeros(16, 0);
  TypeParam like = A::bin_2_ls(zeros.data(), 1, 2, 8, 255, 0);
  TypeParam vol = A::alloc_like(&like, 3);
  A::free(&like);
  linesegment3darray& row = vol.rowtable[0];
  row.data[0].columnstart = 4, row.data[0].columnend = 6;
  row.data[1].columnstart = 2, row.data[1].columnend = 5;
  row.count = 2;
  linesegment3darray& row1 = vol.rowtable[1];
  row1.data[0].columnstart = 7, row1.data[0].columnend = 7;
  row1.data[1].columnstart = 0, row1.data[1].columnend = 0;
  row1.data[2].columnstart = 0, row1.data[2].columnend = 0;
  row1.count = 3;
  tt::TempDir dir;
  linesegmentation3d_2_png_slices(&vol, dir.path.c_str());
  expect_slices(dir.path, b);
  A::free(&vol);
}

TYPED_TEST(Writer3d, NoSlicesWritesNoFile) {
  using A = api<TypeParam>;
  TypeParam vol = A::bin_2_ls(nullptr, 0, 4, 4, 255, 0);
  tt::TempDir dir;
  linesegmentation3d_2_png_slices(&vol, dir.path.c_str());
  EXPECT_TRUE(files_in(dir.path).empty());
  A::free(&vol);
}

// Four digits at least: slice 12345 goes to data12345.png.
TEST(Writer3d, FiveDigitSliceNumbers) {
  std::vector<uint8_t> bytes(12346, 0);
  bytes[12345] = 255;
  bytes[9999] = 255;
  linesegmentation3d vol = linesegmentation3d_bin_2_ls(bytes.data(), 12346, 1, 1, 255, 0);
  tt::TempDir dir;
  linesegmentation3d_2_png_slices(&vol, dir.path.c_str());
  const auto files = files_in(dir.path);
  EXPECT_EQ(files.size(), 12346u);
  EXPECT_EQ(*files.begin(), "data0000.png");
  EXPECT_EQ(*files.rbegin(), "data9999.png");
  for (const char* name : {"data10000.png", "data12345.png", "data0999.png"})
    EXPECT_EQ(files.count(name), 1u) << name;
  for (auto [name, value] : {std::pair<const char*, int>{"/data12345.png", 255},
                             {"/data12344.png", 0},
                             {"/data9999.png", 255}}) {
    bytematrix m = greyscale_png_2_bytematrix((dir.path + name).c_str());
    ASSERT_EQ(m.rows * m.cols, 1);
    EXPECT_EQ(m.data[0], value) << name;
    bytematrix_free(&m);
  }
  linesegmentation3d_free(&vol);
}

// Refused before the first file: a slice buffer is painted at the runs' columns.
TYPED_TEST(Writer3d, RefusesARunOutsideTheVolume) {
  for (const tt3::BadRun& c : tt3::kBadRuns) {
    TypeParam vol = tt3::with_bad_run<TypeParam>(c);
    tt::TempDir dir;
    const auto r = tt::run_child([&] { linesegmentation3d_2_png_slices(&vol, dir.path.c_str()); });
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "ERROR: linesegmentation3d_2_png_slices: run: outside the volume\n") << c.what;
    EXPECT_TRUE(files_in(dir.path).empty()) << c.what;
    api<TypeParam>::free(&vol);
  }
}

// A slice that cannot be created ends the process with the writer's line naming it; the slices
// before it are written.
TEST(Writer3d, UnwritableSliceEndsTheProcess) {
  const Bytes b = tt3::bytes_of({{"#."}, {".#"}, {"##"}});
  linesegmentation3dstat vol = linesegmentation3dstat_bin_2_ls(b.v.data(), 3, 1, 2, 255, 0);
  tt::TempDir dir;
  auto r = tt::run_child([&] { linesegmentation3d_2_png_slices(&vol, dir.file("none").c_str()); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: bytes_2_greyscale_png: fopen: " + dir.file("none/data0000.png") + "\n");
  // A directory in the place of slice 1.
  ASSERT_EQ(system(("mkdir " + dir.file("data0001.png")).c_str()), 0);
  r = tt::run_child([&] { linesegmentation3d_2_png_slices(&vol, dir.path.c_str()); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: bytes_2_greyscale_png: fopen: " + dir.file("data0001.png") + "\n");
  EXPECT_EQ(files_in(dir.path), (std::set<std::string>{"data0000.png", "data0001.png"}));
  // A directory name of any length.
  const std::string deep = dir.file(std::string(3000, 'd'));
  r = tt::run_child([&] { linesegmentation3d_2_png_slices(&vol, deep.c_str()); });
  EXPECT_EQ(r.out, "ERROR: bytes_2_greyscale_png: fopen: " + deep + "/data0000.png\n");
  linesegmentation3dstat_free(&vol);
}

}  // namespace
