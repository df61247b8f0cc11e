// The 2D run labellers: hand-drawn fixtures with their exact records, the "|" growth output,
// and agreement of every labeller with a pixel flood fill and with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstat.h"
#include "support/oracle.h"
#include "support/support.h"

namespace {

using tt::RunRows;

using tt::captured;
using tt::zeroed;

// What every labeller leaves on one mask: the records as text and the "|" output.
struct Results {
  // Record dumps of each plain labelling route and, with _rows, their row tables; the two
  // _via_builder strings hold both together.
  std::string plain, plain_built, plain_rows, plain_built_rows, plain_via_builder, stat_via_builder;
  // Stat records from each route: stored image, statbig, the 8-bit and 16-bit threshold builders,
  // the binary builder, plus the last row dump from those builders.
  std::string stat, statbig, stat_thresh_byte, stat_thresh_short, stat_bin, stat_rows_built;
  // Captured standard output of each labelling route, which holds the growth bars.
  std::string out_plain, out_plain_built, out_stat, out_statbig, out_byte, out_short, out_bin;
};

// Runs all labellers of neighbourhood n on mask and checks each against the oracle.
Results label_all(const std::vector<uint8_t>& mask, int32_t rows, int32_t cols, int n,
                  int32_t capacity, uint32_t seed = 1) {
  // Every labeller is also checked directly against the flood-fill oracle, so expect_consistent
  // only has to compare them with each other.
  Results res;
  const uint8_t* m = mask.data();
  const size_t np = mask.size();
  // Grey forms of the mask: 8-bit foreground in 100..200, 16-bit in -5..5, either side outside.
  std::mt19937 gen(seed);
  std::vector<uint8_t> grey8(np), bin(np);
  std::vector<int16_t> grey16(np);
  for (size_t i = 0; i < np; ++i) {
    // One draw per pixel sets both grey values, so a seed gives the same grey images on every run.
    const int u = int(gen() % 1000);
    // Foreground maps to 100..200; background to 0..99 when u is odd or 201..255 when even, so
    // both sides of the range are tried.
    grey8[i] = m[i] ? uint8_t(100 + u % 101) : uint8_t(u % 2 ? u % 100 : 201 + u % 55);
    // Background becomes -6 - 30u or 6 + 30u; with u at most 999 this stays within int16 (at most
    // 29976 in size) and outside -5..5.
    grey16[i] = m[i] ? int16_t(-5 + u % 11) : int16_t(u % 2 ? -6 - u * 30 : 6 + u * 30);
    bin[i] = m[i] ? 255 : 0;
  }
  {
    // Route 1: a stored image, then the labeller of the chosen neighbourhood.
    linesegmentation2d im = tt::make_ls2d(m, rows, cols);
    res.out_plain = captured([&] {
      n == 4 ? linesegmentation2d_cc4(&im, capacity) : linesegmentation2d_cc8(&im, capacity);
    });
    EXPECT_TRUE(tt::agrees_with_oracle(im, m, n));
    res.plain = tt::dump_regions(im);
    res.plain_rows = tt::dump_rows(im);
    tt::release(&im);
  }
  {
    // Route 2: a builder that makes and labels the image in one call.
    linesegmentation2d im;
    res.out_plain_built = captured([&] {
      im = n == 4 ? linesegmentation2d_bin_2_ls_cc4(bin.data(), rows, cols, 255, 0, capacity)
                  : linesegmentation2d_bin_2_ls_cc8(bin.data(), rows, cols, 255, 0, capacity);
    });
    EXPECT_TRUE(tt::agrees_with_oracle(im, m, n));
    res.plain_built = tt::dump_regions(im);
    res.plain_built_rows = tt::dump_rows(im);
    tt::release(&im);
  }
  {
    // The image builders of the line-segment images, then the labellers of stored rows.
    linesegmentation2d im = linesegmentation2d_bin_2_ls(bin.data(), rows, cols, 255, 0);
    linesegmentation2dstat st = linesegmentation2dstat_bin_2_ls(bin.data(), rows, cols, 255, 0);
    // The output of this route is discarded; only its records are compared, in expect_consistent.
    captured([&] {
      n == 4 ? linesegmentation2d_cc4(&im, capacity) : linesegmentation2d_cc8(&im, capacity);
      n == 4 ? linesegmentation2dstat_cc4(&st, capacity)
             : linesegmentation2dstat_cc8(&st, capacity);
    });
    res.plain_via_builder = tt::dump_regions(im) + tt::dump_rows(im);
    res.stat_via_builder = tt::dump_regions(st) + tt::dump_rows(st);
    linesegmentation2d_free(&im);
    linesegmentation2dstat_free(&st);
  }
  {
    // Statbig is the reference for every stat record string in expect_consistent.
    linesegmentation2dstatbig im = tt::make_ls2dstatbig(m, rows, cols);
    res.out_statbig = captured([&] {
      n == 4 ? linesegmentation2dstatbig_cc4(&im, capacity)
             : linesegmentation2dstatbig_cc8(&im, capacity);
    });
    EXPECT_TRUE(tt::agrees_with_oracle(im, m, n));
    res.statbig = tt::dump_regions(im);
    tt::release(&im);
  }
  {
    linesegmentation2dstat im = tt::make_ls2dstat(m, rows, cols);
    res.out_stat = captured([&] {
      n == 4 ? linesegmentation2dstat_cc4(&im, capacity)
             : linesegmentation2dstat_cc8(&im, capacity);
    });
    EXPECT_TRUE(tt::agrees_with_oracle(im, m, n));
    res.stat = tt::dump_regions(im);
    tt::release(&im);
  }
  // Shared by the three stat builders: build inside captured, check against the oracle, dump
  // regions, and compare the row table with the plain one.
  auto built = [&](std::string* text, std::string* out, auto&& make) {
    linesegmentation2dstat im;
    *out = captured([&] { im = make(); });
    EXPECT_TRUE(tt::agrees_with_oracle(im, m, n));
    *text = tt::dump_regions(im);
    // Overwritten by each call, so each of the three builders is compared with plain_rows on its
    // own.
    res.stat_rows_built = tt::dump_rows(im);
    EXPECT_EQ(res.stat_rows_built, res.plain_rows);
    tt::release(&im);
  };
  built(&res.stat_thresh_byte, &res.out_byte, [&] {
    return n == 4 ? linesegmentation2dstat_threshbyte_2_ls_cc4(grey8.data(), rows, cols, 100, 200,
                                                               capacity)
                  : linesegmentation2dstat_threshbyte_2_ls_cc8(grey8.data(), rows, cols, 100, 200,
                                                               capacity);
  });
  built(&res.stat_thresh_short, &res.out_short, [&] {
    return n == 4 ? linesegmentation2dstat_threshshort_2_ls_cc4(grey16.data(), rows, cols, -5, 5,
                                                                capacity)
                  : linesegmentation2dstat_threshshort_2_ls_cc8(grey16.data(), rows, cols, -5, 5,
                                                                capacity);
  });
  // The binary stat builders on the inverted bytes: fg 0, bg 255.
  std::vector<uint8_t> inv(np);
  // Inverted bytes check that fg 0 and bg 255 are honoured, not just the usual 255 on 0.
  for (size_t i = 0; i < np; ++i) inv[i] = m[i] ? 0 : 255;
  built(&res.stat_bin, &res.out_bin, [&] {
    return n == 4 ? linesegmentation2dstat_bin_2_ls_cc4(inv.data(), rows, cols, 0, 255, capacity)
                  : linesegmentation2dstat_bin_2_ls_cc8(inv.data(), rows, cols, 0, 255, capacity);
  });
  return res;
}

// Every labeller agrees with its twins: the builders with build-then-label record for record,
// the stat labellers with the statbig labeller.
void expect_consistent(const Results& r) {
  // The labelling builders must match the store-then-label route in both records and row tables.
  EXPECT_EQ(r.plain_built, r.plain);
  EXPECT_EQ(r.plain_built_rows, r.plain_rows);
  EXPECT_EQ(r.plain_via_builder, r.plain_built + r.plain_built_rows);
  // The stat builder's records and the plain row table together must equal the stat labeller run
  // after linesegmentation2dstat_bin_2_ls.
  EXPECT_EQ(r.stat_via_builder, r.stat_bin + r.plain_rows);
  EXPECT_EQ(r.stat, r.statbig);
  EXPECT_EQ(r.stat_thresh_byte, r.statbig);
  EXPECT_EQ(r.stat_thresh_short, r.statbig);
  EXPECT_EQ(r.stat_bin, r.statbig);
  // Every route must print the same growth bars as the plain labeller.
  for (const std::string* o :
       {&r.out_plain_built, &r.out_stat, &r.out_statbig, &r.out_byte, &r.out_short, &r.out_bin})
    EXPECT_EQ(*o, r.out_plain);
}

// One hand-drawn case; rows holds, per row, the inclusive column ranges of its runs.
struct Fixture {
  const char* name;
  int32_t cols;
  RunRows rows;
  // Neighbourhood, 4 or 8.
  int n;
  // Plain records keep a region emptied by a merge as "0: -" and end with nregions 0 in every
  // fixture here.
  const char* plain;  // records of the plain labellers
  // After "|": run count, pixels, perimeter and a bracket; in these fixtures the bracket is first
  // and last row, then first and last column.
  const char* stat;   // records of the compacting labellers
};

// Perimeter counts pixel edges next to background, holes included: the 3 x 4 rectangle has 2 x (3
// + 4) = 14, the ring 12 outside plus 4 around the hole = 16.
const Fixture kFixtures[] = {
    {"tie: the region the run joined first survives",
     5,
     {{{2, 4}}, {{0, 0}, {2, 2}, {4, 4}}, {{0, 2}, {4, 4}}},
     4,
     "0: -\n1: 0:2-4 1:2-2 1:4-4 1:0-0 2:0-2 2:4-4\nnregions 0\n",
     "0: 0:2-4 1:2-2 1:4-4 1:0-0 2:0-2 2:4-4 | 6 10 22 [0,2,0,4]\n"
     "nregions 1 linesegments 6 pixels 10 perimeter 22\n"},
    {"weight: the heavier region survives",
     6,
     {{{0, 1}, {4, 5}}, {{1, 4}}},
     4,
     "0: 0:0-1 0:4-5 1:1-4\n1: -\nnregions 0\n",
     "0: 0:0-1 0:4-5 1:1-4 | 3 8 18 [0,1,0,5]\nnregions 1 linesegments 3 pixels 8 perimeter 18\n"},
    {"join left, absorb right",
     3,
     {{{0, 0}, {2, 2}}, {{0, 2}}},
     4,
     "0: 0:0-0 0:2-2 1:0-2\n1: -\nnregions 0\n",
     "0: 0:0-0 0:2-2 1:0-2 | 3 5 12 [0,1,0,2]\nnregions 1 linesegments 3 pixels 5 perimeter 12\n"},
    {"tie with older runs on both sides",
     5,
     {{{0, 0}, {2, 4}}, {{0, 0}, {2, 2}, {4, 4}}, {{0, 4}}},
     4,
     "0: 0:2-4 0:0-0 1:2-2 1:4-4 1:0-0 2:0-4\n1: -\nnregions 0\n",
     "0: 0:2-4 0:0-0 1:2-2 1:4-4 1:0-0 2:0-4 | 6 12 24 [0,2,0,4]\n"
     "nregions 1 linesegments 6 pixels 12 perimeter 24\n"},
    {"diagonal contact, 8-neighbourhood",
     2,
     {{{0, 0}}, {{1, 1}}},
     8,
     "0: 0:0-0 1:1-1\nnregions 0\n",
     "0: 0:0-0 1:1-1 | 2 2 8 [0,1,0,1]\nnregions 1 linesegments 2 pixels 2 perimeter 8\n"},
    {"diagonal contact, 4-neighbourhood",
     2,
     {{{0, 0}}, {{1, 1}}},
     4,
     "0: 0:0-0\n1: 1:1-1\nnregions 0\n",
     "0: 0:0-0 | 1 1 4 [0,0,0,0]\n1: 1:1-1 | 1 1 4 [1,1,1,1]\n"
     "nregions 2 linesegments 2 pixels 2 perimeter 8\n"},
    {"one column apart, 8-neighbourhood",
     3,
     {{{0, 0}}, {{2, 2}}},
     8,
     "0: 0:0-0\n1: 1:2-2\nnregions 0\n",
     "0: 0:0-0 | 1 1 4 [0,0,0,0]\n1: 1:2-2 | 1 1 4 [1,1,2,2]\n"
     "nregions 2 linesegments 2 pixels 2 perimeter 8\n"},
    {"one column apart, 4-neighbourhood",
     3,
     {{{0, 0}}, {{2, 2}}},
     4,
     "0: 0:0-0\n1: 1:2-2\nnregions 0\n",
     "0: 0:0-0 | 1 1 4 [0,0,0,0]\n1: 1:2-2 | 1 1 4 [1,1,2,2]\n"
     "nregions 2 linesegments 2 pixels 2 perimeter 8\n"},
    {"U shape merges at the bottom",
     3,
     {{{0, 0}, {2, 2}}, {{0, 0}, {2, 2}}, {{0, 2}}},
     4,
     "0: 0:2-2 0:0-0 1:2-2 1:0-0 2:0-2\n1: -\nnregions 0\n",
     "0: 0:2-2 0:0-0 1:2-2 1:0-0 2:0-2 | 5 7 16 [0,2,0,2]\n"
     "nregions 1 linesegments 5 pixels 7 perimeter 16\n"},
    {"ring around a hole",
     3,
     {{{0, 2}}, {{0, 0}, {2, 2}}, {{0, 2}}},
     8,
     "0: 0:0-2 1:0-0 1:2-2 2:0-2\nnregions 0\n",
     "0: 0:0-2 1:0-0 1:2-2 2:0-2 | 4 8 16 [0,2,0,2]\nnregions 1 linesegments 4 pixels 8 perimeter "
     "16\n"},
    {"full rectangle",
     4,
     {{{0, 3}}, {{0, 3}}, {{0, 3}}},
     4,
     "0: 0:0-3 1:0-3 2:0-3\nnregions 0\n",
     "0: 0:0-3 1:0-3 2:0-3 | 3 12 14 [0,2,0,3]\nnregions 1 linesegments 3 pixels 12 perimeter "
     "14\n"},
    {"single pixel",
     4,
     {{}, {{2, 2}}, {}},
     8,
     "0: 1:2-2\nnregions 0\n",
     "0: 1:2-2 | 1 1 4 [1,1,2,2]\nnregions 1 linesegments 1 pixels 1 perimeter 4\n"},
    {"one row: a region per run",
     7,
     {{{0, 1}, {3, 3}, {5, 6}}},
     8,
     "0: 0:0-1\n1: 0:3-3\n2: 0:5-6\nnregions 0\n",
     "0: 0:0-1 | 1 2 6 [0,0,0,1]\n1: 0:3-3 | 1 1 4 [0,0,3,3]\n2: 0:5-6 | 1 2 6 [0,0,5,6]\n"
     "nregions 3 linesegments 3 pixels 5 perimeter 16\n"},
    {"empty image",
     5,
     {{}, {}, {}},
     4,
     "nregions 0\n",
     "nregions 0 linesegments 0 pixels 0 perimeter 0\n"},
    {"no rows", 5, {}, 8, "nregions 0\n", "nregions 0 linesegments 0 pixels 0 perimeter 0\n"},
};

TEST(Label2d, WorkedExamples) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const int32_t rows = int32_t(f.rows.size());
    const std::vector<uint8_t> mask = tt::mask_from_runs(f.rows, f.cols);
    // Two automatic capacities and one fixed one; the records must not depend on which is used.
    for (int32_t capacity : {-2, 0, 1000}) {
      SCOPED_TRACE(capacity);
      const Results r = label_all(mask, rows, f.cols, f.n, capacity);
      EXPECT_EQ(r.plain, f.plain);
      EXPECT_EQ(r.statbig, f.stat);
      expect_consistent(r);
    }
  }
}

TEST(Label2d, GrowthPrintsOneBarPerBlock) {
  struct Case {
    int32_t rows, cols, capacity;
    const char* bars;
  };
  // -2 on 4 x 40: capacity 12, 0 + 20 >= 12 grows once to 24. 0 on 2 x 20: blocks of 2 until
  // the capacity exceeds 10, five growths. A fixed capacity never grows.
  const Case cases[] = {{4, 40, -2, "|"},
                        {2, 20, 0, "|||||"},
                        {4, 40, 1000, ""},
                        {10, 5, -2, ""},
                        {1, 9, 0, "|||||"}};
  // Masks are all background, so bars come only from the room kept for the most runs a row can
  // hold, not from regions found.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " " << c.capacity);
    for (int n : {4, 8}) {
      // The last two cases follow the same rule: 10 x 5 at -2 starts at 30 against 3 runs a row,
      // so no bar; 1 x 9 at 0 grows 1, 2, 3, 4, 5, 6, five bars, to exceed width 9's 5 runs.
      const std::vector<uint8_t> mask(size_t(c.rows) * size_t(c.cols), 0);
      const Results r = label_all(mask, c.rows, c.cols, n, c.capacity);
      EXPECT_EQ(r.out_plain, c.bars);
      expect_consistent(r);
    }
  }
}

// Growth inside the image: vertical stripes that continue from row to row, isolated pixels
// that start new regions on every other row, and full rows that merge everything, so that the
// array grows (and may move) between rows while the previous row's map is read and re-pointed.
TEST(Label2d, GrowthBetweenRowsKeepsTheMapValid) {
  for (int32_t cols : {3, 8, 33, 101}) {
    const int32_t rows = 40;
    std::vector<uint8_t> mask(size_t(rows) * size_t(cols));
    // Vertical stripes at c % 4 == 0, extra stripes at c % 4 == 2 only on even rows, and full rows
    // where r % 9 == 5.
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c)
        mask[size_t(r) * size_t(cols) + size_t(c)] =
            c % 4 == 0 || (c % 4 == 2 && r % 2 == 0) || r % 9 == 5;
    for (int n : {4, 8}) {
      const Results r = label_all(mask, rows, cols, n, 0);
      // Capacity 0 starts at 40 records; from width 33 at least two growths are expected, so a
      // move during labelling is exercised.
      if (cols >= 33) {
        EXPECT_GE(r.out_plain.size(), 2u);
      }
      expect_consistent(r);
    }
  }
}

TEST(Label2d, AgreesWithFloodFillOnRandomImages) {
  // Fixed seed, so a failing iteration can be rerun.
  std::mt19937 gen(20261215);
  for (int iter = 0; iter < 300; ++iter) {
    const int32_t rows = 1 + int32_t(gen() % 40), cols = 1 + int32_t(gen() % 70);
    const double density = (gen() % 100) / 100.0;
    const int smoothing = int(gen() % 3);
    const int n = iter % 2 ? 8 : 4;
    // Every fifth iteration uses a large fixed capacity; the rest use an automatic one from 0 to
    // -3.
    const int32_t capacity = iter % 5 == 0 ? 100000 : -int32_t(gen() % 4);
    SCOPED_TRACE(testing::Message() << "iteration " << iter << ": " << rows << "x" << cols
                                    << " density " << density << " cc" << n);
    const std::vector<uint8_t> mask = tt::random_mask(gen(), rows, cols, density, smoothing);
    const Results r = label_all(mask, rows, cols, n, capacity, uint32_t(iter));
    expect_consistent(r);
    // Stops at the first failing iteration rather than repeating failures across all 300.
    if (testing::Test::HasFailure()) break;
  }
}

// A second labelling of the same image releases the first one's regions and gives the same.
TEST(Label2d, LabellingTwiceGivesTheSameRecords) {
  // One 30 x 50 mask of density 0.5, labelled repeatedly on the same three images.
  const std::vector<uint8_t> mask = tt::random_mask(7, 30, 50, 0.5, 1);
  for (int n : {4, 8}) {
    linesegmentation2d a = tt::make_ls2d(mask.data(), 30, 50);
    linesegmentation2dstat b = tt::make_ls2dstat(mask.data(), 30, 50);
    linesegmentation2dstatbig c = tt::make_ls2dstatbig(mask.data(), 30, 50);
    auto once = [&](int32_t cap) {
      n == 4 ? linesegmentation2d_cc4(&a, cap) : linesegmentation2d_cc8(&a, cap);
      n == 4 ? linesegmentation2dstat_cc4(&b, cap) : linesegmentation2dstat_cc8(&b, cap);
      n == 4 ? linesegmentation2dstatbig_cc4(&c, cap) : linesegmentation2dstatbig_cc8(&c, cap);
      return tt::dump_regions(a) + tt::dump_regions(b) + tt::dump_regions(c);
    };
    // The same capacity, then a larger and a smaller one than the array on hand.
    const std::string first = once(-2);
    // Each call labels an image that already holds records from the call before.
    EXPECT_EQ(once(-2), first);
    EXPECT_EQ(once(100000), first);
    EXPECT_EQ(once(400), first);
    // The oracle check runs after the last labelling, at capacity 400.
    EXPECT_TRUE(tt::agrees_with_oracle(b, mask.data(), n));
    EXPECT_TRUE(tt::agrees_with_oracle(c, mask.data(), n));
    tt::release(&a);
    tt::release(&b);
    tt::release(&c);
  }
}

// Images without runs (no rows, no columns, empty rows), with fixed and automatic capacities,
// also after an earlier labelling left records in the array: count 0 and nregions 0; the first
// block, a fixed capacity or (1 - capacity) x rows records, is allocated zeroed and
// stays with the plain labellers, the compacting ones shrink it to an empty array (null).
TEST(Label2d, EmptyImagesLeaveZeroedOrEmptyArrays) {
  // One case: image size, capacity passed to the labeller, and whether a labelled region array is
  // swapped in first.
  struct Case {
    int32_t rows, cols, capacity;
    bool before;  // labelled with regions first (the stored labellers)
  };
  const Case cases[] = {{0, 0, 5, false}, {0, 0, 0, false},  {0, 0, -2, false}, {0, 7, 5, false},
                        {3, 0, 5, false}, {3, 0, -2, false}, {3, 4, 5, false},  {3, 4, 0, false},
                        {0, 0, 5, true},  {3, 4, 5, true},   {3, 4, -2, true},  {3, 0, 5, true}};
  // Pixels at (0,0), (0,2), (2,0) and (2,2) touch no other foreground even diagonally, so both
  // neighbourhoods give four regions.
  const std::vector<uint8_t> dots = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0};  // 3 x 4, four regions
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << ", capacity " << c.capacity
                                    << (c.before ? ", labelled before" : ""));
    const std::vector<uint8_t> none(size_t(c.rows) * size_t(c.cols), 0);
    // Capacity 5 gives 5; -2 on 3 rows gives (1 + 2) x 3 = 9; 0 on 3 rows gives 3; no rows gives
    // 0. The 64-bit product cannot overflow.
    const int64_t first_block = c.capacity >= 1 ? c.capacity : (1 - int64_t(c.capacity)) * c.rows;
    // An image of the case without runs; before: it takes over the region array that a labelling
    // of four regions left.
    auto image = [&](auto make, auto label) {
      // The empty image of the case, of the requested type.
      auto im = make(none.data(), c.rows, c.cols);
      if (c.before) {
        auto full = make(dots.data(), 3, 4);
        captured([&] { label(&full, 5); });
        EXPECT_EQ(full.regions.count, 4);
        // The empty image takes over the four-region array, and the full image, now holding the
        // empty array, is released.
        std::swap(full.regions, im.regions);
        tt::release(&full);
      }
      return im;
    };
    // Plain labellers must leave first_block zeroed records; compacting ones a null array.
    auto check = [&](const char* name, auto& im, bool compacting) {
      SCOPED_TRACE(name);
      EXPECT_EQ(im.regions.count, 0);
      EXPECT_EQ(im.nregions, 0);
      if (compacting)
        EXPECT_EQ(im.regions.data, nullptr);
      else
        EXPECT_TRUE(zeroed(im.regions.data, first_block));
      tt::release(&im);
    };
    for (int n : {4, 8}) {
      SCOPED_TRACE(n);
      auto cc_plain = [n](linesegmentation2d* im, int32_t cap) {
        n == 4 ? linesegmentation2d_cc4(im, cap) : linesegmentation2d_cc8(im, cap);
      };
      auto cc_stat = [n](linesegmentation2dstat* im, int32_t cap) {
        n == 4 ? linesegmentation2dstat_cc4(im, cap) : linesegmentation2dstat_cc8(im, cap);
      };
      auto cc_big = [n](linesegmentation2dstatbig* im, int32_t cap) {
        n == 4 ? linesegmentation2dstatbig_cc4(im, cap) : linesegmentation2dstatbig_cc8(im, cap);
      };
      linesegmentation2d a = image(tt::make_ls2d, cc_plain);
      linesegmentation2dstat b = image(tt::make_ls2dstat, cc_stat);
      linesegmentation2dstatbig d = image(tt::make_ls2dstatbig, cc_big);
      // No runs means no growth, so no labeller may print a bar.
      EXPECT_EQ(captured([&] {
                  cc_plain(&a, c.capacity);
                  cc_stat(&b, c.capacity);
                  cc_big(&d, c.capacity);
                }),
                "");
      check("plain", a, false);
      check("stat", b, true);
      check("statbig", d, true);
      // Builders make their own arrays, so the swapped-in array of the before cases cannot be
      // given to them.
      if (c.before) continue;
      const uint8_t* px = none.data();
      const std::vector<int16_t> px16(none.size(), 0);
      linesegmentation2d e =
          n == 4 ? linesegmentation2d_bin_2_ls_cc4(px, c.rows, c.cols, 255, 0, c.capacity)
                 : linesegmentation2d_bin_2_ls_cc8(px, c.rows, c.cols, 255, 0, c.capacity);
      check("plain built", e, false);
      linesegmentation2dstat f =
          n == 4 ? linesegmentation2dstat_bin_2_ls_cc4(px, c.rows, c.cols, 255, 0, c.capacity)
                 : linesegmentation2dstat_bin_2_ls_cc8(px, c.rows, c.cols, 255, 0, c.capacity);
      check("stat built", f, true);
      linesegmentation2dstat g =
          n == 4
              ? linesegmentation2dstat_threshbyte_2_ls_cc4(px, c.rows, c.cols, 1, 255, c.capacity)
              : linesegmentation2dstat_threshbyte_2_ls_cc8(px, c.rows, c.cols, 1, 255, c.capacity);
      check("stat thresholded", g, true);
      linesegmentation2dstat h = n == 4 ? linesegmentation2dstat_threshshort_2_ls_cc4(
                                              px16.data(), c.rows, c.cols, 1, 9, c.capacity)
                                        : linesegmentation2dstat_threshshort_2_ls_cc8(
                                              px16.data(), c.rows, c.cols, 1, 9, c.capacity);
      check("stat thresholded, 16-bit", h, true);
    }
  }
}

// Thresholds: both bounds inclusive, 8-bit unsigned, 16-bit signed across zero.
TEST(Label2d, ThresholdsAreInclusiveAndSigned) {
  // In 100..200: indices 1 to 3 and 7, so runs 1-3 and 7-7; 99, 201, 255 and 0 fall outside.
  const uint8_t g8[] = {99, 100, 150, 200, 201, 255, 0, 100};
  linesegmentation2dstat a = linesegmentation2dstat_threshbyte_2_ls_cc8(g8, 1, 8, 100, 200, 10);
  EXPECT_EQ(tt::dump_rows(a), "0: 1-3 7-7\n");
  tt::release(&a);
  // In -5..5: indices 1 to 4, 6 and 9; -6, 6, -32768 and 300 lie outside, so -32768 must not be
  // read as small.
  const int16_t g16[] = {-6, -5, -3, 0, 5, 6, -1, -32768, 300, -3};
  for (auto f :
       {linesegmentation2dstat_threshshort_2_ls_cc4, linesegmentation2dstat_threshshort_2_ls_cc8}) {
    // Three runs in one row are separate regions in either neighbourhood.
    linesegmentation2dstat b = f(g16, 1, 10, -5, 5, 10);
    EXPECT_EQ(tt::dump_rows(b), "0: 1-4 6-6 9-9\n");
    EXPECT_EQ(b.nregions, 3);
    tt::release(&b);
  }
  // A lower bound above the upper one: no foreground.
  linesegmentation2dstat c = linesegmentation2dstat_threshbyte_2_ls_cc4(g8, 1, 8, 200, 100, 10);
  EXPECT_EQ(tt::dump_rows(c), "0:\n");
  EXPECT_EQ(c.nregions, 0);
  tt::release(&c);
}

}  // namespace
