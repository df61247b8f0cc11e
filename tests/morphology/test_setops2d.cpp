// Set operations and hole filling on 2D stat images, against bytewise NOT / OR / AND / AND-NOT of
// the rasterised operands and against a flood-fill reference of the hole rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "morphology/bytefill.h"
#include "morphology/run_support.h"
#include "morphology/setops2d.h"
#include "seg2d/label2d.h"
#include "support/support.h"

namespace {

using rt::Mask;

Mask map2(const Mask& a, const Mask& b, const std::function<uint8_t(uint8_t, uint8_t)>& f) {
  Mask m(a.rows, a.cols);
  for (size_t i = 0; i < m.px.size(); ++i) m.px[i] = f(a.px[i], b.px[i]);
  return m;
}
Mask invert(const Mask& a) {
  return map2(a, a, [](uint8_t x, uint8_t) { return uint8_t(!x); });
}

// Images of one size that exercise the row cases: empty and full rows, single-pixel runs that
// fill an odd-width row, runs touching the borders, noise and blobs.
std::vector<Mask> corpus(int32_t rows, int32_t cols, uint32_t seed) {
  std::vector<Mask> out;
  out.emplace_back(rows, cols, 0);
  out.emplace_back(rows, cols, 1);
  Mask alt(rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) alt.at(r, c) = (c + (r % 3 == 1)) % 2 == 0 && r % 3 != 2;
  out.push_back(alt);
  for (double d : {0.3, 0.5, 0.8}) out.push_back(rt::random_mask(seed++, rows, cols, d, 0));
  out.push_back(rt::random_mask(seed++, rows, cols, 0.5, 2));
  return out;
}

const std::pair<int32_t, int32_t> kSizes[] = {{1, 1}, {1, 7}, {5, 1}, {9, 13}, {16, 31}, {23, 40}};

TEST(RunSetOps, EqualBytewiseOperations) {
  uint32_t seed = 1;
  for (auto [rows, cols] : kSizes) {
    const std::vector<Mask> masks = corpus(rows, cols, seed += 10);
    for (const Mask& ma : masks) {
      {
        linesegmentation2dstat a = rt::to_ls(ma);
        linesegmentation2dstat_complement(&a);
        EXPECT_TRUE(rt::holds(a, invert(ma)));
        linesegmentation2dstat_complement(&a);
        EXPECT_TRUE(rt::holds(a, ma));
        tt::release(&a);
      }
      for (const Mask& mb : masks) {
        SCOPED_TRACE(::testing::Message() << "a\n" << ma << "b\n" << mb);
        linesegmentation2dstat a = rt::to_ls(ma), b = rt::to_ls(mb);
        linesegmentation2dstat_union(&a, &b);
        EXPECT_TRUE(rt::holds(a, map2(ma, mb, [](uint8_t x, uint8_t y) { return x | y; })));
        EXPECT_TRUE(rt::holds(b, mb));
        tt::release(&a);

        a = rt::to_ls(ma);
        linesegmentation2dstat_difference(&a, &b);
        EXPECT_TRUE(rt::holds(a, map2(ma, mb, [](uint8_t x, uint8_t y) { return x & !y; })));
        EXPECT_TRUE(rt::holds(b, mb));
        tt::release(&a);

        a = rt::to_ls(ma);
        linesegmentation2dstat_intersection(&a, &b);
        EXPECT_TRUE(rt::holds(a, map2(ma, mb, [](uint8_t x, uint8_t y) { return x & y; })));
        EXPECT_TRUE(rt::holds(b, invert(mb)));  // the intersection leaves b complemented
        tt::release(&a);
        tt::release(&b);
      }
    }
  }
}

// The widest image against its mirror: runs at column 0 and at the last column on both sides.
TEST(RunSetOps, WidestImage) {
  const Mask ma = rt::wide_mask(7);
  Mask mb(ma.rows, ma.cols);
  for (int32_t r = 0; r < ma.rows; ++r)
    for (int32_t c = 0; c < ma.cols; ++c) mb.at(r, c) = ma.at(r, ma.cols - 1 - c);
  linesegmentation2dstat b = rt::to_ls(mb);
  using Op = void (*)(linesegmentation2dstat*, linesegmentation2dstat*);
  const std::pair<Op, uint8_t (*)(uint8_t, uint8_t)> ops[] = {
      {[](linesegmentation2dstat* x, linesegmentation2dstat* y) {
         linesegmentation2dstat_union(x, y);
       },
       [](uint8_t x, uint8_t y) { return uint8_t(x | y); }},
      {[](linesegmentation2dstat* x, linesegmentation2dstat* y) {
         linesegmentation2dstat_difference(x, y);
       },
       [](uint8_t x, uint8_t y) { return uint8_t(x & !y); }},
      {[](linesegmentation2dstat* x, linesegmentation2dstat* y) {
         linesegmentation2dstat_intersection(x, y);
         linesegmentation2dstat_complement(y);
       },
       [](uint8_t x, uint8_t y) { return uint8_t(x & y); }},
  };
  for (const auto& [op, f] : ops) {
    linesegmentation2dstat a = rt::to_ls(ma);
    op(&a, &b);
    EXPECT_TRUE(rt::holds(a, map2(ma, mb, f)));
    EXPECT_TRUE(rt::holds(b, mb));
    tt::release(&a);
  }
  tt::release(&b);
}

TEST(RunSetOps, UnionOfRowsByHand) {
  using Runs = std::vector<std::pair<int, int>>;
  struct Case {
    Runs a, b, want;
  };
  const Case cases[] = {
      {{{0, 3}}, {{4, 6}}, {{0, 6}}},          // touching runs merge
      {{{0, 3}}, {{5, 6}}, {{0, 3}, {5, 6}}},  // one column apart: two runs
      {{{2, 3}}, {{0, 9}}, {{0, 9}}},          // inside the other
      {{{0, 0}, {4, 4}, {8, 8}}, {{2, 2}, {6, 6}}, {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}}},
      {{{1, 2}, {6, 7}}, {{3, 5}}, {{1, 7}}},  // one run of b bridges two of a
      {{}, {}, {}},                            // both empty
      {{{9, 9}}, {}, {{9, 9}}},                // b exhausted from the start
      {{}, {{0, 1}, {8, 9}}, {{0, 1}, {8, 9}}},
  };
  for (const Case& c : cases) {
    Mask a0(1, 10), b0(1, 10), w0(1, 10);
    a0.px = tt::mask_from_runs({c.a}, 10);
    b0.px = tt::mask_from_runs({c.b}, 10);
    w0.px = tt::mask_from_runs({c.want}, 10);
    linesegmentation2dstat a = rt::to_ls(a0), b = rt::to_ls(b0);
    linesegmentation2dstat_union(&a, &b);
    EXPECT_TRUE(rt::holds(a, w0)) << a0 << b0;
    for (int32_t i = 0; i < a.rowtable[0].count; ++i) {
      EXPECT_EQ(a.rowtable[0].data[i].row, 0);
      EXPECT_EQ(a.rowtable[0].data[i].next, nullptr);
    }
    tt::release(&a);
    tt::release(&b);
  }
}

TEST(RunSetOps, ComplementKeepsTheBlockWhenARunIsLost) {
  // A row from column 0 to the last column loses a run: the count drops, the block stays.
  Mask m = rt::mask_of({"##..#..###", "##########", ".#.#......"});
  linesegmentation2dstat a = rt::to_ls(m);
  const linesegment2d* before = a.rowtable[0].data;
  linesegmentation2dstat_complement(&a);
  EXPECT_EQ(a.rowtable[0].data, before);
  EXPECT_EQ(a.rowtable[0].count, 2);
  EXPECT_EQ(a.rowtable[1].count, 0);
  EXPECT_TRUE(rt::holds(a, invert(m)));
  tt::release(&a);
}

TEST(RunSetOps, NoColumnsNoRuns) {
  for (int32_t rows : {0, 3}) {
    Mask m(rows, 0);
    linesegmentation2dstat a = rt::to_ls(m), b = rt::to_ls(m);
    linesegmentation2dstat_complement(&a);
    EXPECT_TRUE(rt::holds(a, m));
    linesegmentation2dstat_intersection(&a, &b);
    linesegmentation2dstat_difference(&a, &b);
    linesegmentation2dstat_union(&a, &b);
    linesegmentation2dstat_fill_holes(&a, 0);
    EXPECT_TRUE(rt::holds(a, m));
    EXPECT_TRUE(rt::holds(b, m));
    tt::release(&a);
    tt::release(&b);
  }
}

// One image as both operands, and two records over the same rows: union and intersection keep
// it, difference empties it (and the sanitizers see no use of a released block).
TEST(RunSetOps, AliasedOperands) {
  const Mask m = rt::random_mask(7, 12, 19, 0.5, 1);
  const Mask none(12, 19, 0);
  for (bool same_record : {true, false}) {
    SCOPED_TRACE(same_record ? "same record" : "record copy");
    linesegmentation2dstat a = rt::to_ls(m);
    linesegmentation2dstat b = a;  // shares the row table
    linesegmentation2dstat* other = same_record ? &a : &b;
    linesegmentation2dstat_union(&a, other);
    EXPECT_TRUE(rt::holds(a, m));
    linesegmentation2dstat_intersection(&a, other);
    EXPECT_TRUE(rt::holds(a, m));
    linesegmentation2dstat_difference(&a, other);
    EXPECT_TRUE(rt::holds(a, none));
    tt::release(&a);
  }
}

TEST(RunSetOps, UnequalSizesAreRefused) {
  linesegmentation2dstat a = rt::to_ls(Mask(3, 4)), b = rt::to_ls(Mask(3, 5)),
                         c = rt::to_ls(Mask(4, 4));
  const struct {
    const char* line;
    std::function<void()> call;
  } cases[] = {
      {"ERROR: linesegmentation2dstat_union: size: operands should have the same rows and cols\n",
       [&] { linesegmentation2dstat_union(&a, &b); }},
      {"ERROR: linesegmentation2dstat_intersection: size: operands should have the same rows and "
       "cols\n",
       [&] { linesegmentation2dstat_intersection(&a, &c); }},
      {"ERROR: linesegmentation2dstat_difference: size: operands should have the same rows and "
       "cols\n",
       [&] { linesegmentation2dstat_difference(&c, &a); }},
  };
  for (const auto& t : cases) {
    const tt::ProcessResult r = tt::run_child(t.call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, t.line);
  }
  tt::release(&a);
  tt::release(&b);
  tt::release(&c);
}

// ---- hole filling ----

// Checks filled against the hole rule on m: every background component (4-neighbourhood) stays
// or is filled whole; only candidates are filled, and they are the c - keep smallest.
::testing::AssertionResult fills_by_the_rule(const Mask& m, const Mask& filled, int32_t keep) {
  const Mask bg = invert(m);
  const tt::Oracle o = tt::oracle_label(bg.px.data(), m.rows, m.cols, 4);
  std::vector<int> state(o.regions.size(), -1);  // 0 stays, 1 filled
  for (size_t i = 0; i < m.px.size(); ++i) {
    if (m.px[i] && !filled.px[i]) return ::testing::AssertionFailure() << "foreground lost";
    if (m.px[i]) continue;
    int& s = state[size_t(o.label[i])];
    if (s == -1) s = filled.px[i];
    if (s != filled.px[i]) return ::testing::AssertionFailure() << "component filled in part";
  }
  std::vector<int64_t> candidates, chosen;
  for (size_t k = 0; k < o.regions.size(); ++k) {
    const tt::OracleRegion& r = o.regions[k];
    const bool cand =
        (r.minrow != 0 && r.maxrow != m.rows - 1) || (r.mincol != 0 && r.maxcol != m.cols - 1);
    if (cand) candidates.push_back(r.pixels);
    if (state[k] == 1) {
      if (!cand) return ::testing::AssertionFailure() << "component " << k << " is no hole";
      chosen.push_back(r.pixels);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  const size_t nfill = candidates.size() - std::min(candidates.size(), size_t(std::max(keep, 0)));
  candidates.resize(nfill);
  std::sort(chosen.begin(), chosen.end());
  if (chosen != candidates)
    return ::testing::AssertionFailure()
           << chosen.size() << " holes filled, want the " << nfill << " smallest";
  return ::testing::AssertionSuccess();
}

// The byte filler on the same image (its labelling's "|" lines dropped).
Mask byte_filled(const Mask& m, int32_t keep) {
  bytematrix b = bytematrix_alloc(m.rows, m.cols);
  for (size_t i = 0; i < m.px.size(); ++i) b.data[i] = m.px[i] ? 255 : 0;
  ::testing::internal::CaptureStdout();
  bytematrix_fill_holes(&b, 255, 0, keep);
  ::testing::internal::GetCapturedStdout();
  Mask out(m.rows, m.cols);
  for (size_t i = 0; i < m.px.size(); ++i) out.px[i] = b.data[i] == 255;
  bytematrix_free(&b);
  return out;
}

// The "|" lines that labelling the background with region_capacity -2 prints, by the labeller
// itself on the background built from the inverted mask.
std::string growth_marks(const Mask& m) {
  const Mask bg = invert(m);
  linesegmentation2dstat b = rt::to_ls(bg);
  ::testing::internal::CaptureStdout();
  linesegmentation2dstat_cc4(&b, -2);
  std::string out = ::testing::internal::GetCapturedStdout();
  tt::release(&b);
  return out;
}

TEST(RunFillHoles, FollowsTheHoleRule) {
  std::vector<Mask> masks = {
      rt::mask_of({"#####.", "#...#.", "#.#.#.", "#####.", "..#..#", "...#.#"}),
      rt::mask_of({"##.#..#.#"}),  // one row: the inner gaps are holes
      rt::mask_of({"..#..", "###..", ".....", "###..", "..#.."}),  // touches the left only
      rt::mask_of({".#...", "##...", "....."}),  // top row and left column: never a hole
  };
  uint32_t seed = 40;
  for (auto [rows, cols] : {std::pair{20, 20}, {33, 17}, {8, 60}})
    for (double d : {0.45, 0.6, 0.7}) masks.push_back(rt::random_mask(seed++, rows, cols, d, 1));
  masks.emplace_back(6, 7, 0);
  masks.emplace_back(6, 7, 1);
  for (const Mask& m : masks) {
    const std::string marks = growth_marks(m);
    for (int32_t keep : {-3, 0, 1, 2, 1000}) {
      SCOPED_TRACE(::testing::Message() << "keep " << keep << "\n" << m);
      linesegmentation2dstat img = rt::to_ls(m);
      ::testing::internal::CaptureStdout();
      linesegmentation2dstat_fill_holes(&img, keep);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), marks);
      EXPECT_TRUE(rt::rows_maximal(img));
      EXPECT_TRUE(fills_by_the_rule(m, rt::raster(img), keep));
      // Where no tie among equal sizes can decide, the byte filler fills the same pixels.
      if (keep <= 0 || keep == 1000) {
        EXPECT_EQ(rt::raster(img), byte_filled(m, keep));
      }
      tt::release(&img);
    }
  }
}

TEST(RunFillHoles, KeepsTheLargestHoles) {
  // Holes of 1, 4 and 9 pixels.
  const Mask m = rt::mask_of({
      "###########.",
      "#.#....#...#",
      "###....#...#",
      "#..#...#...#",
      "#..#...#####",
      "####........",
  });
  for (int32_t keep : {0, 1, 2, 3}) {
    linesegmentation2dstat img = rt::to_ls(m);
    ::testing::internal::CaptureStdout();
    linesegmentation2dstat_fill_holes(&img, keep);
    ::testing::internal::GetCapturedStdout();
    Mask want = m;
    if (keep < 3) want.at(1, 1) = 1;
    if (keep < 2)
      for (int32_t r = 3; r <= 4; ++r)
        for (int32_t c = 1; c <= 2; ++c) want.at(r, c) = 1;
    if (keep < 1)
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 8; c <= 10; ++c) want.at(r, c) = 1;
    EXPECT_TRUE(rt::holds(img, want)) << "keep " << keep;
    EXPECT_EQ(want, byte_filled(m, keep));
    tt::release(&img);
  }
}

}  // namespace
