// Set operations and hole filling on 3D volumes (plain and stat), against bytewise NOT / OR /
// AND / AND-NOT of the rasterised operands, against the 2D operations on one-slice volumes, and
// against the byte filler and a flood-fill reference of the hole rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "morphology/bytefill.h"
#include "morphology/run3d_support.h"
#include "morphology/runfill3d.h"
#include "morphology/setops2d.h"
#include "morphology/setops3d.h"
#include "seg3d/label3d.h"
#include "support/oracle.h"
#include "support/support.h"

namespace {

using rt3::Vol;

Vol map2(const Vol& a, const Vol& b, const std::function<uint8_t(uint8_t, uint8_t)>& f) {
  Vol m(a.slices, a.rows, a.cols);
  for (size_t i = 0; i < m.vx.size(); ++i) m.vx[i] = f(a.vx[i], b.vx[i]);
  return m;
}
Vol invert(const Vol& a) {
  return map2(a, a, [](uint8_t x, uint8_t) { return uint8_t(!x); });
}

// Volumes of one size that exercise the row cases: empty and full rows, single-voxel runs that
// fill an odd-width row, runs touching the borders, noise and blobs.
std::vector<Vol> corpus(int32_t s, int32_t r, int32_t c, uint32_t seed) {
  std::vector<Vol> out;
  out.emplace_back(s, r, c, 0);
  out.emplace_back(s, r, c, 1);
  Vol alt(s, r, c);
  for (int32_t k = 0; k < s; ++k)
    for (int32_t i = 0; i < r; ++i)
      for (int32_t j = 0; j < c; ++j) alt.at(k, i, j) = (j + (i + k) % 2) % 2 == 0 && i % 3 != 2;
  out.push_back(alt);
  for (double d : {0.3, 0.7}) out.push_back(rt3::random_vol(seed++, s, r, c, d, 0));
  out.push_back(rt3::random_vol(seed++, s, r, c, 0.5, 1));
  return out;
}

struct Size3 {
  int32_t s, r, c;
};
const Size3 kSizes[] = {{1, 1, 1}, {1, 4, 7}, {3, 1, 9}, {2, 5, 1}, {4, 6, 11}, {3, 9, 16}};

template <class Volume>
void check_bytewise() {
  uint32_t seed = 5;
  for (const Size3& z : kSizes) {
    const std::vector<Vol> vols = corpus(z.s, z.r, z.c, seed += 10);
    for (const Vol& ma : vols) {
      {
        Volume a = rt3::to_ls<Volume>(ma);
        linesegmentation3d_complement(&a);
        EXPECT_TRUE(rt3::holds(a, invert(ma)));
        linesegmentation3d_complement(&a);
        EXPECT_TRUE(rt3::holds(a, ma));
        tt::release(&a);
      }
      for (const Vol& mb : vols) {
        SCOPED_TRACE(::testing::Message() << "a\n" << ma << "b\n" << mb);
        Volume a = rt3::to_ls<Volume>(ma), b = rt3::to_ls<Volume>(mb);
        linesegmentation3d_union(&a, &b);
        EXPECT_TRUE(rt3::holds(a, map2(ma, mb, [](uint8_t x, uint8_t y) { return x | y; })));
        EXPECT_TRUE(rt3::holds(b, mb));
        tt::release(&a);

        a = rt3::to_ls<Volume>(ma);
        linesegmentation3d_difference(&a, &b);
        EXPECT_TRUE(rt3::holds(a, map2(ma, mb, [](uint8_t x, uint8_t y) { return x & !y; })));
        EXPECT_TRUE(rt3::holds(b, mb));
        tt::release(&a);

        a = rt3::to_ls<Volume>(ma);
        linesegmentation3d_intersection(&a, &b);
        EXPECT_TRUE(rt3::holds(a, map2(ma, mb, [](uint8_t x, uint8_t y) { return x & y; })));
        EXPECT_TRUE(rt3::holds(b, invert(mb)));  // the intersection leaves b complemented
        tt::release(&a);
        tt::release(&b);
      }
    }
  }
}

TEST(RunSetOps3d, EqualBytewiseOperationsPlain) { check_bytewise<linesegmentation3d>(); }
TEST(RunSetOps3d, EqualBytewiseOperationsStat) { check_bytewise<linesegmentation3dstat>(); }

// Touching, nested and one-column-apart runs, and a row of single voxels filling an odd width.
TEST(RunSetOps3d, RowCasesGiveExactRuns) {
  struct Case {
    std::string a, b, want;
  };
  const Case cases[] = {
      {"####...", "....###", "#######"}, {"####...", ".....##", "####.##"},
      {".######", "..##...", ".######"}, {"#.#.#.#", ".......", "#.#.#.#"},
      {".......", ".......", "......."}, {"#.#.#.#", ".#.#.#.", "#######"},
  };
  for (const Case& k : cases) {
    Vol ma(1, 1, 7), mb(1, 1, 7), want(1, 1, 7);
    for (int c = 0; c < 7; ++c) {
      ma.at(0, 0, c) = k.a[size_t(c)] == '#';
      mb.at(0, 0, c) = k.b[size_t(c)] == '#';
      want.at(0, 0, c) = k.want[size_t(c)] == '#';
    }
    linesegmentation3d a = rt3::to_ls<linesegmentation3d>(ma);
    linesegmentation3d b = rt3::to_ls<linesegmentation3d>(mb);
    linesegmentation3d_union(&a, &b);
    EXPECT_TRUE(rt3::holds(a, want)) << k.a << " | " << k.b;
    tt::release(&a);
    tt::release(&b);
  }
}

// A volume of one slice gives the runs of the 2D operations on that slice.
TEST(RunSetOps3d, OneSliceEqualsTwoD) {
  const Vol ma = rt3::random_vol(71, 1, 12, 29, 0.5, 1),
            mb = rt3::random_vol(72, 1, 12, 29, 0.4, 0);
  using Op3 = std::function<void(linesegmentation3dstat*, linesegmentation3dstat*)>;
  using Op2 = std::function<void(linesegmentation2dstat*, linesegmentation2dstat*)>;
  const std::pair<Op3, Op2> ops[] = {
      {[](auto* a, auto*) { linesegmentation3d_complement(a); },
       [](auto* a, auto*) { linesegmentation2dstat_complement(a); }},
      {[](auto* a, auto* b) { linesegmentation3d_union(a, b); },
       [](auto* a, auto* b) { linesegmentation2dstat_union(a, b); }},
      {[](auto* a, auto* b) { linesegmentation3d_intersection(a, b); },
       [](auto* a, auto* b) { linesegmentation2dstat_intersection(a, b); }},
      {[](auto* a, auto* b) { linesegmentation3d_difference(a, b); },
       [](auto* a, auto* b) { linesegmentation2dstat_difference(a, b); }},
  };
  for (const auto& [op3, op2] : ops) {
    linesegmentation3dstat a3 = rt3::to_ls<linesegmentation3dstat>(ma);
    linesegmentation3dstat b3 = rt3::to_ls<linesegmentation3dstat>(mb);
    linesegmentation2dstat a2 = tt::make_ls2dstat(ma.vx.data(), ma.rows, ma.cols);
    linesegmentation2dstat b2 = tt::make_ls2dstat(mb.vx.data(), mb.rows, mb.cols);
    op3(&a3, &b3);
    op2(&a2, &b2);
    for (int32_t r = 0; r < ma.rows; ++r) {
      const auto* pa = &a3.rowtable[r];
      const auto* qa = &a2.rowtable[r];
      ASSERT_EQ(pa->count, qa->count) << "row " << r;
      for (int32_t i = 0; i < pa->count; ++i) {
        EXPECT_EQ(pa->data[i].columnstart, qa->data[i].columnstart);
        EXPECT_EQ(pa->data[i].columnend, qa->data[i].columnend);
      }
      EXPECT_EQ(b3.rowtable[r].count, b2.rowtable[r].count);
    }
    tt::release(&a3);
    tt::release(&b3);
    tt::release(&a2);
    tt::release(&b2);
  }
}

// The same volume as both operands is one set: union and intersection keep it, difference
// empties it; the region array of a labelled volume stays as it was.
TEST(RunSetOps3d, AliasedOperandsAndRegionsKept) {
  const Vol m = rt3::random_vol(81, 3, 7, 13, 0.5, 1);
  linesegmentation3dstat v = rt3::to_ls<linesegmentation3dstat>(m);
  tt::captured([&] { linesegmentation3dstat_cc6(&v, 0); });
  const int32_t nregions = v.nregions;
  const region3dstat* regions = v.regions.data;
  const int32_t count = v.regions.count;
  linesegmentation3d_union(&v, &v);
  EXPECT_TRUE(rt3::holds(v, m));
  linesegmentation3d_intersection(&v, &v);
  EXPECT_TRUE(rt3::holds(v, m));
  linesegmentation3d_complement(&v);
  linesegmentation3d_complement(&v);
  EXPECT_TRUE(rt3::holds(v, m));
  EXPECT_EQ(v.nregions, nregions);
  EXPECT_EQ(v.regions.data, regions);
  EXPECT_EQ(v.regions.count, count);
  linesegmentation3d_difference(&v, &v);
  EXPECT_TRUE(rt3::holds(v, Vol(3, 7, 13, 0)));
  tt::release(&v);
}

// Rows without columns have no gaps; rows without slices or rows nothing to do.
TEST(RunSetOps3d, EmptyDimensions) {
  for (const Size3& z : {Size3{2, 3, 0}, Size3{0, 3, 4}, Size3{2, 0, 4}}) {
    linesegmentation3d a = rt3::to_ls<linesegmentation3d>(Vol(z.s, z.r, z.c));
    linesegmentation3d b = rt3::to_ls<linesegmentation3d>(Vol(z.s, z.r, z.c));
    linesegmentation3d_complement(&a);
    linesegmentation3d_union(&a, &b);
    linesegmentation3d_intersection(&a, &b);
    linesegmentation3d_difference(&a, &b);
    EXPECT_TRUE(rt3::holds(a, Vol(z.s, z.r, z.c)));
    tt::release(&a);
    tt::release(&b);
  }
}

// Each operation against a second volume that differs in one dimension.
TEST(RunSetOps3d, OperandsOfUnequalSizeAreRefused) {
  struct Case {
    const char* name;
    std::function<void(linesegmentation3d*, linesegmentation3d*)> op;
    Size3 b;
  };
  const Case cases[] = {
      {"linesegmentation3d_union",
       [](auto* a, auto* b) { linesegmentation3d_union(a, b); },
       {3, 4, 5}},
      {"linesegmentation3d_intersection",
       [](auto* a, auto* b) { linesegmentation3d_intersection(a, b); },
       {2, 5, 5}},
      {"linesegmentation3d_difference",
       [](auto* a, auto* b) { linesegmentation3d_difference(a, b); },
       {2, 4, 6}},
  };
  for (const Case& k : cases) {
    const tt::ProcessResult r = tt::run_child([&] {
      linesegmentation3d a = rt3::to_ls<linesegmentation3d>(Vol(2, 4, 5, 1));
      linesegmentation3d b = rt3::to_ls<linesegmentation3d>(Vol(k.b.s, k.b.r, k.b.c, 1));
      k.op(&a, &b);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("ERROR: ") + k.name +
                         ": size: operands should have the same slices, rows and cols\n");
  }
}

// ---------------------------------------------------------------------------------------------
// Hole filling.

Vol byte_fill(const Vol& m, int32_t keep) {
  bytematrix3d b = bytematrix3d_alloc(m.slices, m.rows, m.cols);
  for (size_t i = 0; i < m.vx.size(); ++i) b.data[i] = m.vx[i] ? 255 : 0;
  bytematrix3d_fill_holes(&b, 255, 0, keep);
  Vol out(m.slices, m.rows, m.cols);
  for (size_t i = 0; i < m.vx.size(); ++i) out.vx[i] = b.data[i] == 255;
  bytematrix3d_free(&b);
  return out;
}

Vol run_fill(const Vol& m, int32_t keep, std::string* out = nullptr) {
  linesegmentation3dstat v = rt3::to_ls<linesegmentation3dstat>(m);
  const std::string printed = tt::captured([&] { linesegmentation3dstat_fill_holes(&v, keep); });
  if (out) *out = printed;
  EXPECT_TRUE(rt3::rows_maximal(v));
  EXPECT_EQ(v.nregions, 0);
  EXPECT_EQ(v.regions.data, nullptr);
  Vol got = rt3::raster(v);
  tt::release(&v);
  return got;
}

// Seeded volumes of several sizes, shapes and keeps against the byte filler and the reference.
TEST(RunFillHoles3d, EqualsByteFillerAndReference) {
  uint32_t seed = 100;
  int compared = 0;
  for (const Size3& z :
       {Size3{1, 9, 14}, Size3{5, 1, 17}, Size3{6, 8, 1}, Size3{7, 9, 12}, Size3{12, 14, 19}})
    for (double d : {0.35, 0.55, 0.75})
      for (int smooth : {0, 1})
        for (int32_t keep : {0, 1, 3, -2}) {
          const Vol m = rt3::random_vol(seed++, z.s, z.r, z.c, d, smooth);
          SCOPED_TRACE(::testing::Message() << "keep " << keep << "\n" << m);
          const Vol got = run_fill(m, keep);
          Vol want = m;
          if (rt3::reference_fill(&want, keep)) {
            EXPECT_EQ(got, want);
            ++compared;
          }
          if (keep <= 0) {
            Vol bytes;
            tt::captured([&] { bytes = byte_fill(m, keep); });
            EXPECT_EQ(got, bytes);
          }
        }
  EXPECT_GT(compared, 100);
}

// A shell around a cavity, a tunnel through every slice, a corner pocket reaching three faces,
// and two cavities of 8 and 27 voxels with keep 1.
TEST(RunFillHoles3d, HandVolumes) {
  Vol shell(5, 5, 5, 0);
  for (int s = 1; s < 4; ++s)
    for (int r = 1; r < 4; ++r)
      for (int c = 1; c < 4; ++c) shell.at(s, r, c) = !(s == 2 && r == 2 && c == 2);
  Vol solid = shell;
  solid.at(2, 2, 2) = 1;
  EXPECT_EQ(run_fill(shell, 0), solid);
  EXPECT_EQ(run_fill(shell, 1), shell);

  // Foreground everywhere but a tunnel along the slices at row 2, column 2, and a pocket at the
  // corner of the first slice, top row and left column.
  Vol tunnel(4, 5, 5, 1);
  for (int s = 0; s < 4; ++s) tunnel.at(s, 2, 2) = 0;
  tunnel.at(0, 0, 0) = tunnel.at(0, 0, 1) = 0;
  Vol want = tunnel;
  for (int s = 0; s < 4; ++s) want.at(s, 2, 2) = 1;
  EXPECT_EQ(run_fill(tunnel, 0), want);

  Vol two(5, 6, 12, 1);
  for (int s = 1; s < 3; ++s)
    for (int r = 1; r < 3; ++r)
      for (int c = 1; c < 3; ++c) two.at(s, r, c) = 0;  // 8 voxels
  for (int s = 1; s < 4; ++s)
    for (int r = 1; r < 4; ++r)
      for (int c = 6; c < 9; ++c) two.at(s, r, c) = 0;  // 27 voxels
  want = two;
  for (int s = 1; s < 3; ++s)
    for (int r = 1; r < 3; ++r)
      for (int c = 1; c < 3; ++c) want.at(s, r, c) = 1;
  EXPECT_EQ(run_fill(two, 1), want);
  EXPECT_EQ(run_fill(two, 2), two);
  EXPECT_EQ(run_fill(two, 7), two);

  for (uint8_t v : {0, 1}) EXPECT_EQ(run_fill(Vol(3, 4, 5, v), 0), Vol(3, 4, 5, v));
  for (const Size3& z : {Size3{0, 3, 4}, Size3{2, 0, 4}, Size3{2, 3, 0}})
    EXPECT_EQ(run_fill(Vol(z.s, z.r, z.c), 0), Vol(z.s, z.r, z.c));
}

// The background is labelled with growth blocks of 3 x rows x slices records: on one slice of
// 2 x 40 the block is 6 and the reserve of one slice 40, so seven blocks are needed before the
// first slice, six of them grown.
TEST(RunFillHoles3d, GrowthBlocksOfThreeRowsBySlices) {
  std::string out;
  run_fill(Vol(1, 2, 40, 1), 0, &out);
  EXPECT_EQ(out, "||||||");
  // 2 slices of 2 x 12: block 12, reserve 12: one growth before slice 0; slice 0 starts one
  // region (a full background), far from the next block.
  run_fill(Vol(2, 2, 12, 0), 0, &out);
  EXPECT_EQ(out, "|");
}

}  // namespace
