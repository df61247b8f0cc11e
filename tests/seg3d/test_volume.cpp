// Building volumes from bytes and back, init, free and copy, for the plain and the stat volume.
#include <gtest/gtest.h>

#include <cstring>

#include "seg2d/raster_guard.h"
#include "seg3d/test_volume_api.h"
#include "support/support.h"

namespace {

using tt3::api;
using tt3::Bytes;

// Fixture with no state of its own; each typed test below runs once per volume type in
// tt3::volume_types and reaches that type's functions through api<TypeParam>.
template <class Volume>
class Volume3d : public ::testing::Test {};
TYPED_TEST_SUITE(Volume3d, tt3::volume_types);

struct Shape {
  const char* name;
  Bytes bytes;
};

// Voxel (s, r, c) gets f(s, r, c), placed slice by slice, then row by row, through Bytes::at; if
// any dimension is zero the byte vector stays empty.
Bytes filled(int slices, int rows, int cols, uint8_t (*f)(int, int, int)) {
  Bytes b{slices, rows, cols, {}};
  b.v.resize(size_t(slices) * rows * cols);
  for (int s = 0; s < slices; ++s)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) b.v[b.at(s, r, c)] = f(s, r, c);
  return b;
}

// Odd widths across the 64-byte blocks of the run extraction, and rows of every kind.
std::vector<Shape> shapes() {
  // The first three shapes have one zero dimension, so the builder and rasteriser must handle a
  // volume with no bytes. Widths 65, 129 and 131 go one to three columns past a multiple of 64.
  return {
      {"no slices", Bytes{0, 3, 5, {}}},
      {"no rows", Bytes{2, 0, 5, {}}},
      {"no columns", Bytes{2, 3, 0, {}}},
      {"background", filled(2, 3, 7, [](int, int, int) -> uint8_t { return 0; })},
      {"foreground", filled(3, 2, 65, [](int, int, int) -> uint8_t { return 255; })},
      {"alternating odd",
       filled(2, 3, 129, [](int s, int r, int c) -> uint8_t { return (s + r + c) % 2 ? 0 : 255; })},
      {"one slice", tt3::bytes_of({{"#..##.#", "..###..", "#.....#"}})},
      {"one row", tt3::bytes_of({{"##.#"}, {".#.."}, {"####"}})},
      {"one column",
       filled(3, 4, 1, [](int s, int r, int) -> uint8_t { return (s ^ r) & 1 ? 255 : 0; })},
      {"blocks", filled(3, 5, 131,
                        [](int s, int r, int c) -> uint8_t {
                          // Columns 64 and 130 are always foreground, so runs reach the first
                          // column after a 64-byte block and the last column of the row.
                          return ((c / (3 + s)) + r) % 3 == 0 || c == 64 || c == 130 ? 255 : 0;
                        })},
  };
}

TYPED_TEST(Volume3d, BytesToRunsToBytes) {
  using A = api<TypeParam>;
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const Bytes& b = shape.bytes;
    TypeParam vol = A::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
    tt3::expect_runs_of(vol, b);
    // One extra byte holding 77 follows the volume. It is compared on its own, to catch a write
    // beyond slices x rows x cols bytes, and cut off before the voxels are compared.
    std::vector<uint8_t> back(b.v.size() + 1, 77);
    A::ls_2_bin(&vol, 255, 0, back.data());
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), b.v);
    EXPECT_EQ(back.back(), 77) << "wrote past the volume";
    A::free(&vol);
  }
}

TYPED_TEST(Volume3d, RasterisingRefusesARunOutsideTheVolume) {
  using A = api<TypeParam>;
  const std::string line =
      std::string("ERROR: ") + A::name + "_ls_2_bin: run: outside the volume\n";
  for (const tt3::BadRun& c : tt3::kBadRuns) {
    TypeParam vol = tt3::with_bad_run<TypeParam>(c);
    // The 20-byte buffer is exactly the 2 x 2 x 5 volume the bad runs are set in. Each case must
    // end the child with status 1 and exactly the one error line.
    const auto r = tt::guarded_child(20, [&](uint8_t* bytes) { A::ls_2_bin(&vol, 255, 0, bytes); });
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, line) << c.what;
    A::free(&vol);
  }
}

// fg and bg are any two bytes; ls_2_bin may paint with other values than it was built from.
TYPED_TEST(Volume3d, OtherForegroundAndBackground) {
  using A = api<TypeParam>;
  Bytes b = tt3::bytes_of({{"#.##", "...#"}, {"##..", "...."}});
  std::vector<uint8_t> in(b.v.size());
  // Foreground 3 and background 200 on input, then 9 and 1 on output, so neither direction can
  // depend on 255 and 0.
  for (size_t i = 0; i < in.size(); ++i) in[i] = b.v[i] ? 3 : 200;
  TypeParam vol = A::bin_2_ls(in.data(), b.slices, b.rows, b.cols, 3, 200);
  tt3::expect_runs_of(vol, b);
  std::vector<uint8_t> out(b.v.size());
  A::ls_2_bin(&vol, 9, 1, out.data());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], b.v[i] ? 9 : 1) << i;
  A::free(&vol);
}

TYPED_TEST(Volume3d, InitFreeAndFreeAgain) {
  using A = api<TypeParam>;
  TypeParam empty = A::init();
  EXPECT_EQ(empty.slices, 0);
  EXPECT_EQ(empty.rows, 0);
  EXPECT_EQ(empty.cols, 0);
  EXPECT_EQ(empty.nregions, 0);
  EXPECT_EQ(empty.slicetable, nullptr);
  EXPECT_EQ(empty.rowtable, nullptr);
  EXPECT_EQ(empty.regions.count, 0);
  EXPECT_EQ(empty.regions.data, nullptr);
  A::free(&empty);
  // Freeing an initialised volume, then freeing it again, must both succeed.
  A::free(&empty);
  Bytes b = tt3::bytes_of({{"#.#"}, {"###"}});
  TypeParam vol = A::bin_2_ls(b.v.data(), 2, 1, 3, 255, 0);
  // A hand-attached region array must be released by free too, after which every byte of the
  // volume equals that of init's result.
  vol.regions = A::regions_alloc(2);
  vol.nregions = 2;
  A::free(&vol);
  EXPECT_EQ(std::memcmp(&vol, &empty, sizeof vol), 0);
  A::free(&vol);
}

TYPED_TEST(Volume3d, CopyOwnsItsRowsAndKeepsEveryField) {
  using A = api<TypeParam>;
  Bytes b = tt3::bytes_of({{"##.#.", "....."}, {".###.", "#...#"}});
  TypeParam vol = A::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
  // The second run of slice 1, row 1 ("#...#", the run at column 4) gets nonzero slice and row and
  // a next pointer into another row; the memcmp below requires the copy to keep them unchanged.
  linesegment3d& marked = vol.slicetable[1][1].data[1];
  marked.slice = 1;
  marked.row = 1;
  marked.next = &vol.slicetable[0][0].data[0];
  vol.regions = A::regions_alloc(1);
  vol.nregions = 1;
  TypeParam copy = A::copy(&vol);
  // The copy takes the runs but none of the regions, although the source has one.
  EXPECT_EQ(copy.nregions, 0);
  EXPECT_EQ(copy.regions.count, 0);
  ASSERT_EQ(copy.slices, 2);
  // Four row records, 2 slices x 2 rows; each must have its own array with the same bytes.
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NE(copy.rowtable[k].data, vol.rowtable[k].data);
    ASSERT_EQ(copy.rowtable[k].count, vol.rowtable[k].count);
    EXPECT_EQ(std::memcmp(copy.rowtable[k].data, vol.rowtable[k].data,
                          sizeof(linesegment3d) * size_t(vol.rowtable[k].count)),
              0);
  }
  // Slice 1 begins at row record 2, since each slice has 2 rows.
  EXPECT_EQ(copy.slicetable[1], copy.rowtable + 2);
  A::free(&vol);
  // The source is freed and a volume built with fg and bg swapped is freed too, before the copy is
  // read.
  vol = A::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 0, 255);
  A::free(&vol);
  // The copy lives on after its source is gone.
  EXPECT_EQ(tt3::runs_of(copy, 2), (tt3::Runs{{1, 3}}));
  A::free(&copy);
}

// The runs hold slices, rows and columns in 16 bits; bytes other than fg and bg would make runs
// that touch.
TYPED_TEST(Volume3d, BuilderRefusals) {
  using A = api<TypeParam>;
  const std::string fn = std::string("ERROR: ") + A::name + "_bin_2_ls: ";
  // Byte 7 is neither fg 255 nor bg 0. It lies in the only row of 1 x 1 x 8 and in slice 0 of 2 x
  // 1 x 4.
  const uint8_t odd[] = {0, 255, 7, 255, 0, 0, 0, 0};
  struct Case {
    int32_t slices, rows, cols;
    const uint8_t* bytes;
    std::string line;
  };
  // In the 65536 cases the other two dimensions are 0, so the volume holds no voxels and only the
  // limit can refuse it.
  const Case cases[] = {
      {-1, 1, 1, odd, "slices: should not be negative"},
      {1, -1, 1, odd, "rows: should not be negative"},
      {1, 1, -1, odd, "cols: should not be negative"},
      {65536, 0, 0, odd, "slices: should be <= 65535"},
      {0, 65536, 0, odd, "rows: height should be <= 65535"},
      {0, 0, 65536, odd, "cols: width should be <= 65535"},
      {1, 1, 8, odd, "image: bytes should be fg or bg"},
      {2, 1, 4, odd, "image: bytes should be fg or bg"},
  };
  for (const Case& c : cases) {
    auto r = tt::run_child([&] {
      TypeParam vol = A::bin_2_ls(c.bytes, c.slices, c.rows, c.cols, 255, 0);
      A::free(&vol);
    });
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.out, fn + c.line + "\n");
  }
}

// The largest dimensions the runs hold are taken, and byte offsets pass 2^32 nowhere here but
// are 64-bit: a volume of 65535 slices of one row of one voxel.
TYPED_TEST(Volume3d, LimitsAreTaken) {
  using A = api<TypeParam>;
  // The same 65535 bytes serve as 65535 x 1 x 1 and as 1 x 1 x 65535. Only the last voxel is set,
  // giving one run in slice 65534 or one run at column 65534.
  std::vector<uint8_t> bytes(65535, 0);
  bytes[65534] = 255;
  TypeParam deep = A::bin_2_ls(bytes.data(), 65535, 1, 1, 255, 0);
  EXPECT_EQ(deep.slicetable[65534][0].count, 1);
  TypeParam wide = A::bin_2_ls(bytes.data(), 1, 1, 65535, 255, 0);
  ASSERT_EQ(wide.rowtable[0].count, 1);
  EXPECT_EQ(wide.rowtable[0].data[0].columnstart, 65534);
  EXPECT_EQ(wide.rowtable[0].data[0].columnend, 65534);
  A::free(&deep);
  A::free(&wide);
}

}  // namespace
