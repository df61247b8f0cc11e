// The 3D run labellers of stored volumes: hand-drawn fixtures with their exact records and
// statistics, the "|" growth output, agreement with a voxel flood fill on seeded volumes, and the
// refusals of capacities that cannot serve.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "seg3d/label3d.h"
#include "seg3d/label3d_core.h"
#include "seg3d/linesegmentation3dstatbig.h"
#include "support/oracle3d.h"
#include "support/support.h"

namespace {

using tt::captured;
using tt::Voxel;
using tt::zeroed;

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

// A capacity far above the regions found: the compacted records move to a block of their size,
// and their back links follow them (also after growths that moved the array).
TEST(Label3d, CompactionIntoASmallerBlockKeepsTheBackLinks) {
  const auto mask = tt::random_volume(17, 4, 8, 12, 0.3, 0);
  for (int n : {6, 26}) {
    linesegmentation3dstat v = tt::make_ls3dstat(mask.data(), 4, 8, 12);
    linesegmentation3dstat_cc6(&v, 20000);
    EXPECT_TRUE(tt::agrees_with_oracle3d(v, mask.data(), 6));
    {
      MovingGrowth moving;
      captured([&] {
        n == 6 ? linesegmentation3dstat_cc6(&v, -600) : linesegmentation3dstat_cc26(&v, -600);
      });
    }
    EXPECT_TRUE(tt::agrees_with_oracle3d(v, mask.data(), n));
    tt::release(&v);
  }
}

// The statbig volume is one more instantiation: its records and the 64-bit policy, with run counts
// and totals, and columns beyond 16 bits.
TEST(Label3d, StatbigIsAnInstantiationOfTheEngine) {
  using namespace tarnic::label3d;
  static Labeller3D<region3dstatbig, Statistics3D<int64_t>> state;
  std::mt19937 gen(77);
  for (int iter = 0; iter < 20; ++iter) {
    const int32_t slices = 1 + int32_t(gen() % 6), rows = 1 + int32_t(gen() % 8),
                  cols = 1 + int32_t(gen() % 20);
    const int n = iter % 2 ? 26 : 6;
    const auto mask = tt::random_volume(gen(), slices, rows, cols, 0.45, int(gen() % 2));
    linesegmentation3dstatbig v = tt::make_ls3dstatbig(mask.data(), slices, rows, cols);
    captured([&] {
      n == 6 ? label_volume<6>(state, &v, 0, reserve_cc6(rows, cols), "statbig")
             : label_volume<26>(state, &v, 0, reserve_cc26(rows, cols), "statbig");
    });
    EXPECT_TRUE(tt::agrees_with_oracle3d(v, mask.data(), n));
    tt::release(&v);
  }
  // A run at columns 70000..70002 and one at 70002..70004 in the next slice: 14 + 14 - 2 faces.
  linesegmentation3dstatbig v = tt::make_ls3dstatbig(nullptr, 2, 1, 0);
  v.cols = 80000;
  for (int s = 0; s < 2; ++s) {
    v.rowtable[s].count = 1;
    v.rowtable[s].data[0].columnstart = 70000 + 2 * s;
    v.rowtable[s].data[0].columnend = 70002 + 2 * s;
  }
  label_volume<6>(state, &v, 10, reserve_cc6(1, 80000), "statbig");
  EXPECT_EQ(tt::dump_regions3d(v),
            "0: 0:0:70000-70002 1:0:70002-70004 | 6 26 [0,1,0,0,70000,70004] runs 2\n"
            "nregions 1 linesegments 2 voxels 6 surface 26\n");
  tt::release(&v);
}

// Volumes without runs, also without slices or rows, leave count 0 and nregions 0. A fixed capacity
// is allocated zeroed on every volume, as the 2D labellers do on every image: the plain labellers
// keep it, the compacting ones shrink it to an empty array (null). An automatic capacity on a
// volume without slices or rows has nothing to allocate (no array); on other volumes its first
// block of (1 - capacity) x rows x slices records is zeroed. The slice-by-slice labellers take at
// least one slice and row: a volume without runs.
TEST(Label3d, EmptyVolumesLeaveZeroedOrEmptyArrays) {
  struct Case {
    int32_t slices, rows, cols, capacity;
    bool before;  // labelled with regions first
  };
  const Case cases[] = {{0, 0, 0, 5, false},  {0, 3, 4, 5, false},  {2, 0, 4, 5, false},
                        {0, 3, 4, 0, false},  {2, 0, 4, -2, false}, {2, 3, 0, 5, false},
                        {2, 3, 0, -2, false}, {2, 3, 4, 5, false},  {2, 3, 4, 0, false},
                        {2, 0, 4, 5, true},   {2, 3, 4, 5, true}};
  const std::vector<uint8_t> dots = tt::mask_from_voxels({{0, 0, 0}, {1, 2, 3}}, 2, 3, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.slices << " x " << c.rows << " x " << c.cols << ", capacity " << c.capacity
                 << (c.before ? ", labelled before" : ""));
    const std::vector<uint8_t> none(size_t(c.slices) * size_t(c.rows) * size_t(c.cols), 0);
    const bool no_rows = c.slices <= 0 || c.rows <= 0;
    const int64_t first_block =
        c.capacity >= 1 ? c.capacity : (1 - int64_t(c.capacity)) * c.rows * c.slices;
    auto check = [&](const char* name, auto& v, bool compacting) {
      SCOPED_TRACE(name);
      EXPECT_EQ(v.regions.count, 0);
      EXPECT_EQ(v.nregions, 0);
      if (compacting || (no_rows && c.capacity < 1))
        EXPECT_EQ(v.regions.data, nullptr);
      else
        EXPECT_TRUE(zeroed(v.regions.data, first_block));
      tt::release(&v);
    };
    auto stored = [&](const char* name, auto make, auto cc, bool compacting) {
      auto v = make(none.data(), c.slices, c.rows, c.cols);
      if (c.before) {
        auto full = make(dots.data(), 2, 3, 4);
        cc(&full, 5);
        EXPECT_EQ(full.regions.count, 2);
        std::swap(full.regions, v.regions);
        tt::release(&full);
      }
      // Growth before a slice as usual; none without slices or rows.
      const std::string out = captured([&] { cc(&v, c.capacity); });
      if (no_rows) {
        EXPECT_EQ(out, "");
      }
      if constexpr (std::is_same_v<decltype(v), linesegmentation3dstatbig>) {
        EXPECT_EQ(v.linesegments + v.voxels + v.surface, 0);
      }
      check(name, v, compacting);
    };
    for (int n : {6, 26}) {
      SCOPED_TRACE(n);
      stored(
          "plain", tt::make_ls3d, [n](linesegmentation3d* v, int32_t k) { label(v, n, k); }, false);
      stored(
          "stat", tt::make_ls3dstat, [n](linesegmentation3dstat* v, int32_t k) { label(v, n, k); },
          true);
      stored(
          "statbig", tt::make_ls3dstatbig,
          [n](linesegmentation3dstatbig* v, int32_t k) {
            n == 6 ? linesegmentation3dstatbig_cc6(v, k) : linesegmentation3dstatbig_cc26(v, k);
          },
          true);
      if (no_rows || c.cols < 1 || c.before) continue;
      const size_t plane = size_t(c.rows) * size_t(c.cols);
      auto slices = [&](const char* name, auto first, auto next, auto end, bool compacting) {
        decltype(first(nullptr, 0, 0, 0, 0, 0, 0)) v;
        captured([&] {
          v = first(none.data(), c.rows, c.cols, 255, 0, c.slices, c.capacity);
          for (int32_t q = 1; q < c.slices; ++q)
            next(&v, none.data() + q * plane, c.rows, c.cols, 255, 0, q, c.capacity);
          end(&v);
        });
        check(name, v, compacting);
      };
      if (n == 6) {
        slices("plain slices", linesegmentation3d_bin_2_ls_cc6_first,
               linesegmentation3d_bin_2_ls_cc6_next, linesegmentation3d_bin_2_ls_cc6_end, false);
        slices("stat slices", linesegmentation3dstat_bin_2_ls_cc6_first,
               linesegmentation3dstat_bin_2_ls_cc6_next, linesegmentation3dstat_bin_2_ls_cc6_end,
               true);
      } else {
        slices("plain slices", linesegmentation3d_bin_2_ls_cc26_first,
               linesegmentation3d_bin_2_ls_cc26_next, linesegmentation3d_bin_2_ls_cc26_end, false);
        slices("stat slices", linesegmentation3dstat_bin_2_ls_cc26_first,
               linesegmentation3dstat_bin_2_ls_cc26_next, linesegmentation3dstat_bin_2_ls_cc26_end,
               true);
      }
    }
  }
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

#if !defined(__SANITIZE_ADDRESS__)
// A capacity that can be counted but not allocated.
TEST(Label3d, UnobtainableCapacityEndsTheProcess) {
  const tt::ProcessResult res = tt::run_child([] {
    static const uint8_t one = 1;
    linesegmentation3dstat v = tt::make_ls3dstat(&one, 1, 1, 1);
    linesegmentation3dstat_cc6(&v, -(INT32_MAX - 1));
  });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "ERROR: linesegmentation3dstat_cc6: mem_calloc: out of memory\n");
}
#endif

}  // namespace
