// The 3D run labellers of stored volumes: hand-drawn fixtures with their exact records and
// statistics, the "|" growth output, agreement with a voxel flood fill on seeded volumes, and the
// refusals of capacities that cannot serve.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "seg3d/label3d.h"
#include "seg3d/label3d_core.h"
#include "support/oracle3d.h"
#include "support/support.h"

namespace {

using tt::captured;
using tt::Voxel;

// Every growth of a region array moves it while this lives.
struct MovingGrowth {
  MovingGrowth() { tarnic::label3d::TestStorage::move_on_growth = true; }
  ~MovingGrowth() { tarnic::label3d::TestStorage::move_on_growth = false; }
};

void label(linesegmentation3d* v, int n, int32_t cap) {
  n == 6 ? linesegmentation3d_cc6(v, cap) : linesegmentation3d_cc26(v, cap);
}
void label(linesegmentation3dstat* v, int n, int32_t cap) {
  n == 6 ? linesegmentation3dstat_cc6(v, cap) : linesegmentation3dstat_cc26(v, cap);
}

// The live lists of a plain labelling, in record order, as the compacted records give them.
std::string live_lists(const linesegmentation3d& v) {
  std::string all = tt::dump_regions3d(v), out;
  size_t i = 0;
  int k = 0;
  while (i < all.size()) {
    const size_t e = all.find('\n', i);
    const std::string line = all.substr(i, e - i);
    i = e + 1;
    if (line.rfind("nregions", 0) == 0 || line.find(": -") != std::string::npos) continue;
    out += std::to_string(k++) + line.substr(line.find(':'));
    out += "\n";
  }
  return out;
}
std::string lists_only(const linesegmentation3dstat& v) {
  std::string all = tt::dump_regions3d(v), out;
  size_t i = 0;
  while (i < all.size()) {
    const size_t e = all.find('\n', i);
    std::string line = all.substr(i, e - i);
    i = e + 1;
    if (line.rfind("nregions", 0) == 0) continue;
    out += line.substr(0, line.find(" |")) + "\n";
  }
  return out;
}

struct Labelled {
  std::string plain, stat, out_plain, out_stat;
};

// Both labellers of neighbourhood n on one mask, each checked against the oracle.
Labelled label_both(const std::vector<uint8_t>& mask, int32_t slices, int32_t rows, int32_t cols,
                    int n, int32_t cap) {
  Labelled res;
  linesegmentation3d a = tt::make_ls3d(mask.data(), slices, rows, cols);
  res.out_plain = captured([&] { label(&a, n, cap); });
  EXPECT_TRUE(tt::agrees_with_oracle3d(a, mask.data(), n));
  res.plain = tt::dump_regions3d(a);
  linesegmentation3dstat b = tt::make_ls3dstat(mask.data(), slices, rows, cols);
  res.out_stat = captured([&] { label(&b, n, cap); });
  EXPECT_TRUE(tt::agrees_with_oracle3d(b, mask.data(), n));
  res.stat = tt::dump_regions3d(b);
  // One engine: the stat records are the plain live records, lists and all.
  EXPECT_EQ(live_lists(a), lists_only(b));
  EXPECT_EQ(res.out_plain, res.out_stat);
  tt::release(&a);
  tt::release(&b);
  return res;
}

struct Example {
  const char* name;
  int32_t slices, rows, cols;
  std::vector<Voxel> voxels;
  int n;
  const char* stat;  // the stat records, exactly
};

// The worked examples, with their lists in the order the splices leave.
TEST(Label3d, WorkedExamples) {
  const Example cases[] = {
      {"single voxel", 1, 1, 1, {{0, 0, 0}}, 6, "0: 0:0:0-0 | 1 6 [0,0,0,0,0,0]\nnregions 1\n"},
      {"stacked pair",
       2,
       1,
       1,
       {{0, 0, 0}, {1, 0, 0}},
       26,
       "0: 0:0:0-0 1:0:0-0 | 2 10 [0,1,0,0,0,0]\nnregions 1\n"},
      {"stacked pair cc6",
       2,
       1,
       1,
       {{0, 0, 0}, {1, 0, 0}},
       6,
       "0: 0:0:0-0 1:0:0-0 | 2 10 [0,1,0,0,0,0]\nnregions 1\n"},
      {"edge across slices, cc26",
       2,
       2,
       1,
       {{0, 0, 0}, {1, 1, 0}},
       26,
       "0: 0:0:0-0 1:1:0-0 | 2 12 [0,1,0,1,0,0]\nnregions 1\n"},
      {"edge across slices, cc6",
       2,
       2,
       1,
       {{0, 0, 0}, {1, 1, 0}},
       6,
       "0: 0:0:0-0 | 1 6 [0,0,0,0,0,0]\n1: 1:1:0-0 | 1 6 [1,1,1,1,0,0]\nnregions 2\n"},
      // Met in the face row with an overlap of 0.
      {"edge in the face row, cc26",
       2,
       1,
       2,
       {{1, 0, 1}, {0, 0, 0}},
       26,
       "0: 0:0:0-0 1:0:1-1 | 2 12 [0,1,0,0,0,1]\nnregions 1\n"},
      {"corner, cc26",
       2,
       2,
       2,
       {{0, 0, 0}, {1, 1, 1}},
       26,
       "0: 0:0:0-0 1:1:1-1 | 2 12 [0,1,0,1,0,1]\nnregions 1\n"},
      {"corner, cc6",
       2,
       2,
       2,
       {{0, 0, 0}, {1, 1, 1}},
       6,
       "0: 0:0:0-0 | 1 6 [0,0,0,0,0,0]\n1: 1:1:1-1 | 1 6 [1,1,1,1,1,1]\nnregions 2\n"},
      // Row 0: columns 0 and 2; row 1: 0..2. The left region survives, being the heavier.
      {"U",
       1,
       2,
       3,
       {{0, 0, 0}, {0, 0, 2}, {0, 1, 0}, {0, 1, 1}, {0, 1, 2}},
       6,
       "0: 0:0:2-2 0:0:0-0 0:1:0-2 | 5 22 [0,0,0,1,0,2]\nnregions 1\n"},
      {"2 x 2 block",
       1,
       2,
       2,
       {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}},
       26,
       "0: 0:0:0-1 0:1:0-1 | 4 16 [0,0,0,1,0,1]\nnregions 1\n"},
      // Runs 0..4 and 3..9 in consecutive slices: 22 + 30 - 4.
      {"overlapping runs",
       2,
       1,
       10,
       {{0, 0, 0},
        {0, 0, 1},
        {0, 0, 2},
        {0, 0, 3},
        {0, 0, 4},
        {1, 0, 3},
        {1, 0, 4},
        {1, 0, 5},
        {1, 0, 6},
        {1, 0, 7},
        {1, 0, 8},
        {1, 0, 9}},
       6,
       "0: 0:0:0-4 1:0:3-9 | 12 48 [0,1,0,0,0,9]\nnregions 1\n"},
      // Slice 0 columns 0 and 2, slice 1 columns 0..2: the recent-recent splice.
      {"recent meets recent",
       2,
       1,
       3,
       {{0, 0, 0}, {0, 0, 2}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}},
       6,
       "0: 0:0:0-0 0:0:2-2 1:0:0-2 | 5 22 [0,1,0,0,0,2]\nnregions 1\n"},
  };
  for (const Example& e : cases) {
    SCOPED_TRACE(e.name);
    const auto mask = tt::mask_from_voxels(e.voxels, e.slices, e.rows, e.cols);
    const Labelled r = label_both(mask, e.slices, e.rows, e.cols, e.n, 100);
    EXPECT_EQ(r.stat, e.stat);
  }
}

// Four slices of 2 x 3, foreground in row 0 only: column 0 in slices 0..2, column 2 in slices 1
// and 2, columns 0..2 in slice 3. The older runs of the two regions stand one after the other.
TEST(Label3d, OlderRunsOfMergedRegionsAreNotInSliceOrder) {
  const auto mask = tt::mask_from_voxels(
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 2}, {2, 0, 2}, {3, 0, 0}, {3, 0, 1}, {3, 0, 2}}, 4,
      2, 3);
  for (int n : {6, 26}) {
    const Labelled r = label_both(mask, 4, 2, 3, n, 0);
    EXPECT_EQ(r.stat,
              "0: 1:0:2-2 0:0:0-0 1:0:0-0 2:0:2-2 2:0:0-0 3:0:0-2 | 8 34 [0,3,0,0,0,2]\n"
              "nregions 1\n");
  }
}

// The plain records keep absorbed slots; on equal weights the region joined first survives.
TEST(Label3d, PlainRecordsAndTieRule) {
  // Slice 0: columns 0 and 2 (weights 1 and 1 at slice 1 after the join: 2 against 1).
  auto mask =
      tt::mask_from_voxels({{0, 0, 0}, {0, 0, 2}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}}, 2, 1, 3);
  Labelled r = label_both(mask, 2, 1, 3, 6, 0);
  EXPECT_EQ(r.plain, "0: 0:0:0-0 0:0:2-2 1:0:0-2\n1: -\nnregions 0\n");
  // Slice 0 row 0: columns 0 and 4; slice 1 row 0: column 0 and column 4, row 1: 0..4. In row 1
  // the run joins the left region (weight 2) and meets the right one (weight 2): the left
  // survives; d and m are both recent.
  mask = tt::mask_from_voxels({{0, 0, 0},
                               {0, 0, 4},
                               {1, 0, 0},
                               {1, 0, 4},
                               {1, 1, 0},
                               {1, 1, 1},
                               {1, 1, 2},
                               {1, 1, 3},
                               {1, 1, 4}},
                              2, 2, 5);
  r = label_both(mask, 2, 2, 5, 6, 0);
  EXPECT_EQ(r.plain, "0: 0:0:0-0 0:0:4-4 1:0:4-4 1:0:0-0 1:1:0-4\n1: -\nnregions 0\n");
}

// One "|" per block; fixed capacities and volumes without slices or rows print nothing.
TEST(Label3d, GrowthPrintsOneBarPerBlock) {
  const auto corners = tt::mask_from_voxels({{0, 0, 0}, {0, 0, 2}, {0, 2, 0}, {0, 2, 2}}, 1, 3, 3);
  // cc26: capacity 3, reserve 4: one growth to 6.
  Labelled r = label_both(corners, 1, 3, 3, 26, 0);
  EXPECT_EQ(r.out_plain, "|");
  EXPECT_EQ(r.plain.substr(r.plain.rfind("nregions")), "nregions 0\n");
  std::vector<uint8_t> checker(9);
  for (int i = 0; i < 9; i += 2) checker[size_t(i)] = 1;
  // cc6: reserve 9/2 = 4, capacity 3 grows once to 6 for the five regions.
  r = label_both(checker, 1, 3, 3, 6, 0);
  EXPECT_EQ(r.out_plain, "|");
  EXPECT_NE(r.stat.find("nregions 5"), std::string::npos);
  r = label_both(checker, 1, 3, 3, 6, 5);
  EXPECT_EQ(r.out_plain, "");
  // -2 on 3 slices of 2 x 4: blocks of 18, reserves 4 (cc6) and 2 (cc26); the 12 separate voxels
  // of the checkerboard need no second block.
  std::vector<uint8_t> boards(24);
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 8; ++k) boards[size_t(s * 8 + k)] = (k / 4 + k % 4 + s) % 2;
  EXPECT_EQ(label_both(boards, 3, 2, 4, 6, -2).out_plain, "");
  // Capacity 0 on one slice of 2 x 4: blocks of 2, reserve 4 grows twice before slice 0 (2, 4, 6).
  EXPECT_EQ(label_both(std::vector<uint8_t>(8), 1, 2, 4, 6, 0).out_plain, "||");
  // No slices, no rows: no regions and no growth.
  for (int n : {6, 26}) {
    for (auto [s, rows, cols] : {std::tuple{0, 3, 3}, std::tuple{3, 0, 3}, std::tuple{0, 0, 0}}) {
      r = label_both({}, s, rows, cols, n, 0);
      EXPECT_EQ(r.out_plain, "");
      EXPECT_EQ(r.plain, "nregions 0\n");
      EXPECT_EQ(r.stat, "nregions 0\n");
    }
  }
}

// Seeded volumes of mixed sizes and densities against the flood fill, with growths that move the
// region array between slices (so that the previous slice's map must follow it).
TEST(Label3d, AgreesWithFloodFillOnRandomVolumes) {
  std::mt19937 gen(20261216);
  for (int iter = 0; iter < 160; ++iter) {
    const int32_t slices = 1 + int32_t(gen() % 9), rows = 1 + int32_t(gen() % 12),
                  cols = 1 + int32_t(gen() % 30);
    const double density = (gen() % 100) / 100.0;
    const int smoothing = int(gen() % 3);
    const int n = iter % 2 ? 26 : 6;
    const int32_t cap = iter % 7 == 0 ? 100000 : -int32_t(gen() % 3);
    SCOPED_TRACE(testing::Message() << "iteration " << iter << ": " << slices << "x" << rows << "x"
                                    << cols << " density " << density << " cc" << n);
    const auto mask = tt::random_volume(gen(), slices, rows, cols, density, smoothing);
    if (iter % 3 == 0) {
      MovingGrowth moving;
      label_both(mask, slices, rows, cols, n, cap);
    } else {
      label_both(mask, slices, rows, cols, n, cap);
    }
    if (testing::Test::HasFailure()) break;
  }
}

// Growth inside the volume: separate voxels that start regions in every slice and full slices
// that merge everything, with every growth moving the array.
TEST(Label3d, GrowthBetweenSlicesKeepsTheMapValid) {
  MovingGrowth moving;
  const int32_t slices = 12, rows = 4, cols = 15;
  std::vector<uint8_t> mask(size_t(slices * rows * cols));
  for (int32_t s = 0; s < slices; ++s)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c)
        mask[size_t((s * rows + r) * cols + c)] =
            s % 5 == 4 || ((r + s) % 2 == 0 && c % 2 == 0) || (c == 4 && s % 2 == 1);
  for (int n : {6, 26}) {
    const Labelled r = label_both(mask, slices, rows, cols, n, 0);
    if (n == 6) {
      EXPECT_GE(r.out_plain.size(), 2u);
    }
  }
}

// A second labelling releases the first one's regions and gives the same records.
TEST(Label3d, LabellingTwiceGivesTheSameRecords) {
  const auto mask = tt::random_volume(5, 6, 10, 20, 0.5, 1);
  for (int n : {6, 26}) {
    linesegmentation3d a = tt::make_ls3d(mask.data(), 6, 10, 20);
    linesegmentation3dstat b = tt::make_ls3dstat(mask.data(), 6, 10, 20);
    std::string first_a, first_b;
    for (int pass = 0; pass < 2; ++pass) {
      captured([&] {
        label(&a, n, 0);
        label(&b, n, -1);
      });
      if (pass == 0) {
        first_a = tt::dump_regions3d(a);
        first_b = tt::dump_regions3d(b);
      }
    }
    EXPECT_EQ(tt::dump_regions3d(a), first_a);
    EXPECT_EQ(tt::dump_regions3d(b), first_b);
    EXPECT_TRUE(tt::agrees_with_oracle3d(b, mask.data(), n));
    tt::release(&a);
    tt::release(&b);
  }
}

// The 32-bit sums of the stat records wrap: a region of more than 2^32 / 6 faces... is too large
// for a test; the wrap is checked on the type: the surface of a long run is 4L + 2 in 32 bits.
TEST(Label3d, StatSumsAreThirtyTwoBit) {
  static_assert(sizeof(region3dstat::volume) == 4 && sizeof(region3dstat::surface) == 4);
  std::vector<uint8_t> row(65535, 1);
  linesegmentation3dstat v = tt::make_ls3dstat(row.data(), 1, 1, 65535);
  linesegmentation3dstat_cc26(&v, 10);
  ASSERT_EQ(v.nregions, 1);
  EXPECT_EQ(v.regions.data[0].volume, 65535u);
  EXPECT_EQ(v.regions.data[0].surface, 4u * 65535u + 2u);
  tt::release(&v);
}

TEST(Label3d, RefusalsEndTheProcess) {
  struct Refusal {
    const char* line;
    std::function<void()> call;
  };
  static const auto three = tt::mask_from_voxels({{0, 0, 0}, {1, 0, 2}, {2, 1, 1}}, 3, 2, 3);
  const Refusal cases[] = {
      {"ERROR: linesegmentation3d_cc6: region_capacity: too small for the image\n",
       [] {
         linesegmentation3d v = tt::make_ls3d(three.data(), 3, 2, 3);
         linesegmentation3d_cc6(&v, 2);
       }},
      {"ERROR: linesegmentation3dstat_cc26: region_capacity: too small for the image\n",
       [] {
         linesegmentation3dstat v = tt::make_ls3dstat(three.data(), 3, 2, 3);
         linesegmentation3dstat_cc26(&v, 1);
       }},
      // (1 - region_capacity) x rows x slices records cannot be counted in the array's 32 bits.
      {"ERROR: linesegmentation3d_cc26: region_capacity: capacity too large\n",
       [] {
         linesegmentation3d v = tt::make_ls3d(three.data(), 3, 2, 3);
         linesegmentation3d_cc26(&v, -400000000);
       }},
      {"ERROR: linesegmentation3dstat_cc6: region_capacity: capacity too large\n",
       [] {
         linesegmentation3dstat v = tt::make_ls3dstat(three.data(), 3, 2, 3);
         linesegmentation3dstat_cc6(&v, INT_MIN);
       }},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.line);
    const tt::ProcessResult res = tt::run_child(r.call);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, r.line);
  }
}

}  // namespace
