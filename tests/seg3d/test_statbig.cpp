// The 3D statbig volume: its labellers against the stat labellers on the same volumes and against
// the voxel flood fill (run counts and totals included), its worked examples, columns beyond
// 16 bits and sums beyond 32 bits, its slice-stack reader and its refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "memory/mem.h"
#include "seg3d/label3d.h"
#include "seg3d/label3d_core.h"
#include "seg3d/linesegmentation3dstatbig.h"
#include "support/oracle3d.h"
#include "support/support.h"

namespace {

using tt::Voxel;

using tt::captured;

void label(linesegmentation3dstat* v, int n, int32_t cap) {
  n == 6 ? linesegmentation3dstat_cc6(v, cap) : linesegmentation3dstat_cc26(v, cap);
}
void label(linesegmentation3dstatbig* v, int n, int32_t cap) {
  n == 6 ? linesegmentation3dstatbig_cc6(v, cap) : linesegmentation3dstatbig_cc26(v, cap);
}

// The statbig records without what only they have (run counts, the three further totals): the
// form in which the stat records are dumped.
std::string as_stat(const std::string& big) {
  std::string s = std::regex_replace(big, std::regex(" runs [0-9]+"), "");
  return std::regex_replace(s, std::regex(" linesegments .*"), "");
}

struct Labelled {
  std::string big, out_big, out_stat;
};

// Labels the mask as a statbig and as a stat volume: the statbig records must be the stat
// records (same order, lists and statistics) and agree with the flood fill; the "|" output must
// be the same.
Labelled label_both(const std::vector<uint8_t>& mask, int32_t slices, int32_t rows, int32_t cols,
                    int n, int32_t cap) {
  Labelled res;
  linesegmentation3dstatbig big = tt::make_ls3dstatbig(mask.data(), slices, rows, cols);
  linesegmentation3dstat stat = tt::make_ls3dstat(mask.data(), slices, rows, cols);
  res.out_big = captured([&] { label(&big, n, cap); });
  res.out_stat = captured([&] { label(&stat, n, cap); });
  EXPECT_TRUE(tt::agrees_with_oracle3d(big, mask.data(), n));
  res.big = tt::dump_regions3d(big);
  EXPECT_EQ(as_stat(res.big), tt::dump_regions3d(stat));
  EXPECT_EQ(res.out_big, res.out_stat);
  linesegmentation3dstatbig_free(&big);
  tt::release(&stat);
  return res;
}

TEST(Statbig3d, WorkedExamples) {
  struct Example {
    const char* name;
    int32_t slices, rows, cols;
    std::vector<Voxel> voxels;
    int n;
    const char* records;
  } cases[] = {
      {"single voxel",
       1,
       1,
       1,
       {{0, 0, 0}},
       6,
       "0: 0:0:0-0 | 1 6 [0,0,0,0,0,0] runs 1\n"
       "nregions 1 linesegments 1 voxels 1 surface 6\n"},
      {"U",
       1,
       2,
       3,
       {{0, 0, 0}, {0, 0, 2}, {0, 1, 0}, {0, 1, 1}, {0, 1, 2}},
       6,
       "0: 0:0:2-2 0:0:0-0 0:1:0-2 | 5 22 [0,0,0,1,0,2] runs 3\n"
       "nregions 1 linesegments 3 voxels 5 surface 22\n"},
      {"two separate voxels",
       1,
       1,
       3,
       {{0, 0, 0}, {0, 0, 2}},
       26,
       "0: 0:0:0-0 | 1 6 [0,0,0,0,0,0] runs 1\n1: 0:0:2-2 | 1 6 [0,0,0,0,2,2] runs 1\n"
       "nregions 2 linesegments 2 voxels 2 surface 12\n"},
      {"one row per slice, cc26",
       2,
       1,
       3,
       {{0, 0, 1}, {1, 0, 1}},
       26,
       "0: 0:0:1-1 1:0:1-1 | 2 10 [0,1,0,0,1,1] runs 2\n"
       "nregions 1 linesegments 2 voxels 2 surface 10\n"},
      {"no runs", 2, 3, 4, {}, 26, "nregions 0 linesegments 0 voxels 0 surface 0\n"},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(e.name);
    const auto mask = tt::mask_from_voxels(e.voxels, e.slices, e.rows, e.cols);
    EXPECT_EQ(label_both(mask, e.slices, e.rows, e.cols, e.n, 100).big, e.records);
  }
}

// Seeded volumes of mixed sizes and densities, with growing and fixed capacities.
TEST(Statbig3d, EqualsStatAndFloodFillOnRandomVolumes) {
  std::mt19937 gen(1216);
  for (int iter = 0; iter < 80; ++iter) {
    const int32_t slices = 1 + int32_t(gen() % 8), rows = 1 + int32_t(gen() % 10),
                  cols = 1 + int32_t(gen() % 28);
    const double density = (gen() % 100) / 100.0;
    const int n = iter % 2 ? 26 : 6;
    const int32_t cap = iter % 5 == 0 ? 5000 : -int32_t(gen() % 3);
    SCOPED_TRACE(testing::Message() << "iteration " << iter << ": " << slices << "x" << rows << "x"
                                    << cols << " density " << density << " cc" << n);
    const auto mask = tt::random_volume(gen(), slices, rows, cols, density, int(gen() % 3));
    if (iter % 3 == 0) {
      // Every growth moves the array, so that the stored addresses must follow it.
      tarnic::label3d::TestStorage::move_on_growth = true;
      label_both(mask, slices, rows, cols, n, cap);
      tarnic::label3d::TestStorage::move_on_growth = false;
    } else {
      label_both(mask, slices, rows, cols, n, cap);
    }
    if (testing::Test::HasFailure()) break;
  }
}

// One "|" per block, as the stat labeller; no slices or no rows: no regions, no growth.
TEST(Statbig3d, GrowthAndEmptyVolumes) {
  const auto corners = tt::mask_from_voxels({{0, 0, 0}, {0, 0, 2}, {0, 2, 0}, {0, 2, 2}}, 1, 3, 3);
  EXPECT_EQ(label_both(corners, 1, 3, 3, 26, 0).out_big, "|");  // capacity 3, reserve 4
  EXPECT_EQ(label_both(std::vector<uint8_t>(8), 1, 2, 4, 6, 0).out_big, "||");
  for (int n : {6, 26})
    for (auto [s, r, c] : {std::tuple{0, 3, 3}, std::tuple{3, 0, 3}, std::tuple{0, 0, 0}}) {
      const Labelled res = label_both({}, s, r, c, n, 0);
      EXPECT_EQ(res.out_big, "");
      EXPECT_EQ(res.big, "nregions 0 linesegments 0 voxels 0 surface 0\n");
    }
}

TEST(Statbig3d, LabellingTwiceRecomputesTheTotals) {
  const auto mask = tt::random_volume(3, 5, 8, 16, 0.5, 1);
  for (int n : {6, 26}) {
    linesegmentation3dstatbig v = tt::make_ls3dstatbig(mask.data(), 5, 8, 16);
    captured([&] { label(&v, n, -1); });
    const std::string first = tt::dump_regions3d(v);
    captured([&] { label(&v, n, -1); });
    EXPECT_EQ(tt::dump_regions3d(v), first);
    EXPECT_TRUE(tt::agrees_with_oracle3d(v, mask.data(), n));
    linesegmentation3dstatbig_free(&v);
    linesegmentation3dstatbig_free(&v);  // a second free finds nothing to release
    EXPECT_EQ(v.slices + v.rows + v.cols, 0);
    EXPECT_EQ(v.nregions + v.linesegments + v.voxels + v.surface, 0);
    EXPECT_EQ(v.rowtable, nullptr);
    EXPECT_EQ(v.slicetable, nullptr);
    EXPECT_EQ(v.regions.data, nullptr);
  }
  linesegmentation3dstatbig e = linesegmentation3dstatbig_init();
  EXPECT_EQ(e.regions.count, 0);
  EXPECT_EQ(e.regions.data, nullptr);
  linesegmentation3dstatbig_free(&e);
}

std::string slice_path(const std::string& prefix, int i) {
  char n[16];
  std::snprintf(n, sizeof n, "%06d", i);
  return prefix + n + ".png";
}

// A stack wider than 16-bit columns, read from PNG slices: runs beyond column 65535, one across
// it, and voxels whose columns differ by exactly 65536 (which 16-bit columns would confuse).
TEST(Statbig3d, ReadsAndLabelsColumnsBeyond65535) {
  const int32_t S = 3, R = 2, C = 70001;
  std::vector<uint8_t> mask(size_t(S) * R * C, 0);
  const auto set = [&](int32_t s, int32_t r, int32_t c0, int32_t c1) {
    for (int32_t c = c0; c <= c1; ++c) mask[(size_t(s) * R + r) * C + size_t(c)] = 1;
  };
  set(1, 0, 0, 0);          // in 16 bits, the column of the voxel below it
  set(2, 0, 65536, 65536);  // a region of its own
  set(0, 1, 65530, 65540);  // across the 16-bit boundary
  set(1, 1, 65540, 65545);  // joins it in 6-neighbourhood through column 65540
  set(2, 1, 69990, 70000);  // at the last column
  set(2, 0, 69989, 69989);  // diagonal to it: joins only in 26-neighbourhood
  set(1, 0, 3, 9), set(1, 0, 11, 12);
  tt::TempDir dir;
  const std::string prefix = dir.file("wide");
  for (int32_t s = 0; s < S; ++s) {
    std::vector<uint8_t> px(size_t(R) * C);
    for (size_t i = 0; i < px.size(); ++i) px[i] = mask[size_t(s) * R * C + i] ? 200 : 20;
    tt::write_grey8(slice_path(prefix, s), C, R, px);
  }
  for (int n : {6, 26}) {
    linesegmentation3dstatbig v =
        linesegmentation3dstatbig_png_threshbyte_bin_2_ls(prefix.c_str(), S, 100, 200);
    ASSERT_EQ(v.cols, C);
    EXPECT_EQ(v.nregions + v.linesegments + v.voxels + v.surface, 0);
    EXPECT_EQ(v.regions.count, 0);
    EXPECT_EQ(v.slicetable[0][1].data[0].columnstart, 65530);
    EXPECT_EQ(v.slicetable[0][1].data[0].columnend, 65540);
    captured([&] { label(&v, n, 64); });
    EXPECT_TRUE(tt::agrees_with_oracle3d(v, mask.data(), n));
    EXPECT_EQ(v.nregions, n == 6 ? 7 : 6);
    // The region of column 65536 alone, by its full columns.
    bool found = false;
    for (int32_t i = 0; i < v.regions.count; ++i) {
      const region3dstatbig& r = v.regions.data[i];
      if (r.mincol == 65536 && r.volume == 1) found = r.minslice == 2 && r.surface == 6;
    }
    EXPECT_TRUE(found);
    linesegmentation3dstatbig_free(&v);
  }
}

// Runs whose lengths approach 2^31 columns, built by hand: sums beyond 32 bits and columns at the
// top of the signed 32-bit range, without holding any voxel. One row per slice: a long run
// 0..C-2 in slices 0, 2 and 3, a single voxel at column C-1 in slice 1, which touches the long
// runs beside it only diagonally.
TEST(Statbig3d, SixtyFourBitSums) {
  const int32_t S = 4, C = INT32_MAX;
  const int64_t L = int64_t(C) - 1;
  for (int n : {6, 26}) {
    linesegmentation3dstatbig v = linesegmentation3dstatbig_init();
    v.slices = S;
    v.rows = 1;
    v.cols = C;
    v.rowtable = static_cast<linesegment3dbigarray*>(mem_calloc(S, sizeof(linesegment3dbigarray)));
    v.slicetable =
        static_cast<linesegment3dbigarray**>(mem_calloc(S, sizeof(linesegment3dbigarray*)));
    for (int32_t s = 0; s < S; ++s) {
      v.slicetable[s] = &v.rowtable[s];
      v.rowtable[s] = linesegment3dbigarray_alloc(1);
      v.rowtable[s].data[0] = s == 1 ? linesegment3dbig{0, 0, C - 1, C - 1, nullptr}
                                     : linesegment3dbig{0, 0, 0, C - 2, nullptr};
    }
    label(&v, n, 4);
    if (n == 6) {
      ASSERT_EQ(v.nregions, 3);
      const region3dstatbig* r = v.regions.data;
      EXPECT_EQ(r[0].volume, L);
      EXPECT_EQ(r[0].surface, 4 * L + 2);
      EXPECT_EQ(r[0].maxcol, C - 2);
      EXPECT_EQ(r[1].mincol, C - 1);
      EXPECT_EQ(r[1].surface, 6);
      EXPECT_EQ(r[2].volume, 2 * L);
      EXPECT_EQ(r[2].surface, 6 * L + 4);  // two stacked runs share L faces each
      EXPECT_EQ(r[2].linesegments, 2);
      EXPECT_EQ(r[2].minslice, 2);
    } else {
      ASSERT_EQ(v.nregions, 1);
      const region3dstatbig& r = v.regions.data[0];
      EXPECT_EQ(r.volume, 3 * L + 1);
      EXPECT_EQ(r.surface, 10 * L + 12);
      EXPECT_EQ(r.linesegments, 4);
      EXPECT_EQ(r.mincol, 0);
      EXPECT_EQ(r.maxcol, C - 1);
      EXPECT_EQ(r.maxslice, 3);
    }
    EXPECT_EQ(v.linesegments, 4);
    EXPECT_EQ(v.voxels, 3 * L + 1);
    EXPECT_EQ(v.surface, 10 * L + 12);
    linesegmentation3dstatbig_free(&v);
  }
}

TEST(Statbig3d, Refusals) {
  tt::TempDir dir;
  const std::string prefix = dir.file("s");
  tt::write_grey8(slice_path(prefix, 0), 4, 3, std::vector<uint8_t>(12, 0));
  tt::write_grey8(slice_path(prefix, 1), 5, 3, std::vector<uint8_t>(15, 0));
  const std::string reader = "ERROR: linesegmentation3dstatbig_png_threshbyte_bin_2_ls: ";
  tt::PngSpec deep;
  deep.width = 4;
  deep.height = 3;
  deep.bit_depth = 16;
  const std::string deep_prefix = dir.file("d");
  tt::write_png(slice_path(deep_prefix, 0), deep, std::vector<uint16_t>(12, 1));
  // Three voxels that touch only at edges: three regions in 6-neighbourhood.
  const auto checker = tt::mask_from_voxels({{0, 0, 0}, {0, 0, 2}, {0, 1, 1}}, 1, 2, 3);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string out;
  } cases[] = {
      {"slice of another size",
       [&] { linesegmentation3dstatbig_png_threshbyte_bin_2_ls(prefix.c_str(), 3, 1, 255); },
       reader + "png_get_IHDR: size should equal slice 0's: " + slice_path(prefix, 1) + "\n"},
      {"missing file",
       [&] { linesegmentation3dstatbig_png_threshbyte_bin_2_ls(dir.file("x").c_str(), 1, 1, 255); },
       reader + "fopen: " + slice_path(dir.file("x"), 0) + "\n"},
      {"16-bit slice",
       [&] { linesegmentation3dstatbig_png_threshbyte_bin_2_ls(deep_prefix.c_str(), 1, 1, 255); },
       reader + "png_get_IHDR: bit depth should be <= 8: " + slice_path(deep_prefix, 0) + "\n"},
      {"fixed capacity too small",
       [&] {
         linesegmentation3dstatbig v = tt::make_ls3dstatbig(checker.data(), 1, 2, 3);
         linesegmentation3dstatbig_cc6(&v, 2);
       },
       "ERROR: linesegmentation3dstatbig_cc6: region_capacity: too small for the image\n"},
      // (1 - region_capacity) x rows x slices = 2^32 records, beyond the array's 32-bit count.
      {"capacity beyond a 32-bit count",
       [&] {
         linesegmentation3dstatbig v = tt::make_ls3dstatbig(checker.data(), 1, 2, 3);
         linesegmentation3dstatbig_cc26(&v, INT32_MIN + 1);
       },
       "ERROR: linesegmentation3dstatbig_cc26: region_capacity: capacity too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tt::ProcessResult r = tt::run_child(c.call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
  }
  // Two regions in a fixed capacity of two is enough.
  const auto two = tt::mask_from_voxels({{0, 0, 0}, {0, 0, 2}}, 1, 1, 3);
  EXPECT_EQ(label_both(two, 1, 1, 3, 6, 2).out_big, "");
}

}  // namespace
