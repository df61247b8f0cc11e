// The pixel and voxel labellers against a flood-fill reference: provisional labels before
// renumbering, component numbers after it, the threshold and binary inputs, growth and limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "containers/containers.h"
#include "pixellabel/pixellabel.h"
#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2d.h"
#include "support/support.h"
#include "tests/pixellabel/voxel_oracle.h"

namespace {

using pt::Vol;

// Keeps the "|" of the growing labellers off the test log.
struct Quiet {
  Quiet() { testing::internal::CaptureStdout(); }
  ~Quiet() { testing::internal::GetCapturedStdout(); }
};

std::vector<int32_t> cells(const intmatrix& m) {
  return std::vector<int32_t>(m.data, m.data + size_t(m.rows) * size_t(m.cols));
}
std::vector<int32_t> cells(const intmatrix3d& m) {
  return std::vector<int32_t>(m.data, m.data + size_t(m.slices) * m.rows * m.cols);
}

std::vector<uint8_t> to_bytes(const Vol& m, uint8_t fg, uint8_t bg) {
  std::vector<uint8_t> b(m.v.size());
  for (size_t i = 0; i < b.size(); ++i) b[i] = m.v[i] ? fg : bg;
  return b;
}

// Every 2D labeller on one image of one slice: the provisional labels, then the components.
void check_2d(const Vol& m, const std::string& what) {
  ASSERT_EQ(m.slices, 1);
  for (int n : {4, 8}) {
    SCOPED_TRACE(what + " cc" + std::to_string(n));
    const std::vector<int32_t> want = pt::provisional(m, n == 4 ? 6 : 26);
    const std::vector<int32_t> comp = pt::flood(m, n == 4 ? 6 : 26);
    int32_t ncomp = 0;
    for (int32_t c : comp) ncomp = std::max(ncomp, c + 1);
    const std::vector<uint8_t> bin = to_bytes(m, 7, 3);
    std::vector<uint8_t> grey(m.v.size());
    std::vector<int16_t> shorts(m.v.size());
    for (size_t i = 0; i < grey.size(); ++i) {
      grey[i] = m.v[i] ? uint8_t(128 + i % 128) : uint8_t(i % 128);
      shorts[i] = m.v[i] ? int16_t(-100 + int(i % 100)) : int16_t(i % 2 ? 0 : -101 - int(i % 50));
    }
    for (int32_t rc : {0, -3, 1 << 20}) {
      intmatrix out[3] = {
          n == 4 ? bin_2_intmatrix_cc4(bin.data(), m.rows, m.cols, 7, 3, rc)
                 : bin_2_intmatrix_cc8(bin.data(), m.rows, m.cols, 7, 3, rc),
          n == 4 ? threshbyte_2_intmatrix_cc4(grey.data(), m.rows, m.cols, 128, 255, rc)
                 : threshbyte_2_intmatrix_cc8(grey.data(), m.rows, m.cols, 128, 255, rc),
          n == 4 ? threshshort_2_intmatrix_cc4(shorts.data(), m.rows, m.cols, -100, -1, rc)
                 : threshshort_2_intmatrix_cc8(shorts.data(), m.rows, m.cols, -100, -1, rc)};
      for (intmatrix& o : out) {
        EXPECT_EQ(o.rows, m.rows);
        EXPECT_EQ(o.cols, m.cols);
        EXPECT_EQ(cells(o), want);
        EXPECT_EQ(intmatrix_relabel(&o, -1), ncomp);
        EXPECT_EQ(cells(o), comp);
        intmatrix_free(&o);
      }
    }
  }
}

void check_3d(const Vol& m, const std::string& what) {
  for (int n : {6, 26}) {
    SCOPED_TRACE(what + " cc" + std::to_string(n));
    const std::vector<int32_t> want = pt::provisional(m, n);
    const std::vector<int32_t> comp = pt::flood(m, n);
    int32_t ncomp = 0;
    for (int32_t c : comp) ncomp = std::max(ncomp, c + 1);
    const std::vector<uint8_t> bin = to_bytes(m, 255, 0);
    for (int32_t rc : {0, -2, 1 << 20}) {
      intmatrix3d o =
          n == 6 ? bin_2_intmatrix3d_cc6(bin.data(), m.slices, m.rows, m.cols, 255, 0, rc)
                 : bin_2_intmatrix3d_cc26(bin.data(), m.slices, m.rows, m.cols, 255, 0, rc);
      EXPECT_EQ(o.slices, m.slices);
      EXPECT_EQ(o.rows, m.rows);
      EXPECT_EQ(o.cols, m.cols);
      EXPECT_EQ(cells(o), want);
      EXPECT_EQ(intmatrix3d_relabel(&o, -1), ncomp);
      EXPECT_EQ(cells(o), comp);
      intmatrix3d_free(&o);
    }
  }
}

// Random, packed, checkerboard and staircase images (depth 1) or volumes, and thin shapes.
std::vector<std::pair<std::string, Vol>> shapes(int32_t depth) {
  std::vector<std::pair<std::string, Vol>> v;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const int32_t slices = depth == 1 ? 1 : 1 + int32_t(seed % 5),
                  rows = 1 + int32_t(seed * 7 % (depth == 1 ? 23 : 13)),
                  cols = 1 + int32_t(seed * 13 % (depth == 1 ? 71 : 37));
    v.emplace_back("random " + std::to_string(seed),
                   pt::random_vol(seed, slices, rows, cols, 0.1 + 0.065 * seed));
  }
  v.emplace_back("packed", pt::packed_vol(depth, 9, 70 / depth));
  v.emplace_back("checkerboard", pt::checker_vol(depth, 11, 67 / depth));
  v.emplace_back("staircase", pt::staircase_vol(depth, 40 / depth, 80 / depth, false));
  v.emplace_back("staircase mirrored", pt::staircase_vol(depth, 40 / depth, 80 / depth, true));
  v.emplace_back("one voxel", pt::packed_vol(1, 1, 1));
  v.emplace_back("one row", pt::random_vol(6, depth, 1, 200 / depth, 0.5));
  v.emplace_back("one column", pt::random_vol(7, depth, 150 / depth, 1, 0.6));
  return v;
}

TEST(PixelLabel, ImagesAgainstFloodFill) {
  Quiet quiet;
  for (const auto& [name, m] : shapes(1)) check_2d(m, name);
}

TEST(VoxelLabel, VolumesAgainstFloodFill) {
  Quiet quiet;
  for (const auto& [name, m] : shapes(4)) check_3d(m, name);
  check_3d(pt::random_vol(8, 1, 9, 20, 0.5), "one slice");
}

// A single slice gives the 2D binary labeller's labels: 4-neighbourhood for 6, 8 for 26.
TEST(VoxelLabel, OneSliceIsTheImageLabelling) {
  Quiet quiet;
  const Vol m = pt::random_vol(21, 1, 17, 33, 0.5);
  const std::vector<uint8_t> b = to_bytes(m, 1, 0);
  intmatrix a4 = bin_2_intmatrix_cc4(b.data(), 17, 33, 1, 0, 0);
  intmatrix a8 = bin_2_intmatrix_cc8(b.data(), 17, 33, 1, 0, 0);
  intmatrix3d v6 = bin_2_intmatrix3d_cc6(b.data(), 1, 17, 33, 1, 0, 0);
  intmatrix3d v26 = bin_2_intmatrix3d_cc26(b.data(), 1, 17, 33, 1, 0, 0);
  EXPECT_EQ(cells(a4), cells(v6));
  EXPECT_EQ(cells(a8), cells(v26));
  intmatrix_free(&a4);
  intmatrix_free(&a8);
  intmatrix3d_free(&v6);
  intmatrix3d_free(&v26);
}

// The worked examples: (rows of the image, cc4 labels, cc8 labels).
TEST(PixelLabel, WorkedExamples) {
  Quiet quiet;
  struct Case {
    const char* name;
    int32_t rows, cols;
    std::vector<uint8_t> px;
    std::vector<int32_t> cc4, cc8;
  };
  const int32_t _ = -1;
  const std::vector<Case> cases = {
      {"no foreground", 2, 3, {0, 0, 0, 0, 0, 0}, {_, _, _, _, _, _}, {_, _, _, _, _, _}},
      {"one row", 1, 7, {1, 0, 1, 1, 0, 0, 1}, {0, _, 1, 1, _, _, 2}, {0, _, 1, 1, _, _, 2}},
      {"diagonal pair", 2, 2, {1, 0, 0, 1}, {0, _, _, 1}, {0, _, _, 0}},
      // U: arms 0 and 1 meet, 1 is absorbed; the next component gets 2.
      {"U then a dot",
       3,
       5,
       {1, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0},
       {0, _, 0, _, 2, 0, _, 0, _, _, 0, 0, 0, _, _},
       {0, _, 0, _, 2, 0, _, 0, _, _, 0, 0, 0, _, _}},
      {"10101 over 10100",
       2,
       5,
       {1, 0, 1, 0, 1, 1, 0, 1, 0, 0},
       {0, _, 1, _, 2, 0, _, 1, _, _},
       {0, _, 1, _, 2, 0, _, 1, _, _}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    intmatrix a = bin_2_intmatrix_cc4(k.px.data(), k.rows, k.cols, 1, 0, 0);
    intmatrix b = bin_2_intmatrix_cc8(k.px.data(), k.rows, k.cols, 1, 0, 0);
    EXPECT_EQ(cells(a), k.cc4);
    EXPECT_EQ(cells(b), k.cc8);
    intmatrix_free(&a);
    intmatrix_free(&b);
  }
}

TEST(VoxelLabel, WorkedExamples) {
  Quiet quiet;
  struct Case {
    const char* name;
    int32_t slices, rows, cols;
    std::vector<size_t> fg;  // voxel indices
    int32_t n6, n26;         // components
  };
  const std::vector<Case> cases = {
      {"corner pair", 2, 2, 2, {0, 7}, 2, 1},
      {"face pair", 2, 2, 2, {0, 4}, 1, 1},
      {"edge pair across slices", 2, 2, 2, {0, 6}, 2, 1},
      {"one column of five rows, two slices", 2, 5, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 1},
      {"one row per slice, diagonal", 2, 1, 5, {0, 6}, 2, 1},
      {"one row per slice, apart", 1, 1, 5, {0, 2}, 2, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> v(size_t(k.slices) * k.rows * k.cols, 0);
    for (size_t i : k.fg) v[i] = 1;
    intmatrix3d a = bin_2_intmatrix3d_cc6(v.data(), k.slices, k.rows, k.cols, 1, 0, 0);
    intmatrix3d b = bin_2_intmatrix3d_cc26(v.data(), k.slices, k.rows, k.cols, 1, 0, 0);
    EXPECT_EQ(intmatrix3d_relabel(&a, -1), k.n6);
    EXPECT_EQ(intmatrix3d_relabel(&b, -1), k.n26);
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_EQ(a.data[i] >= 0, v[i] == 1);
      EXPECT_EQ(b.data[i] >= 0, v[i] == 1);
    }
    intmatrix3d_free(&a);
    intmatrix3d_free(&b);
  }
  // No voxel of fg.
  std::vector<uint8_t> none(3 * 4 * 5, 9);
  intmatrix3d c = bin_2_intmatrix3d_cc26(none.data(), 3, 4, 5, 1, 9, 0);
  EXPECT_EQ(cells(c), std::vector<int32_t>(none.size(), -1));
  intmatrix3d_free(&c);
}

// The 2D partitions are those of the run labellers: one label per region, no label on two.
TEST(PixelLabel, AgreesWithRunLabellers) {
  Quiet quiet;
  const Vol m = pt::random_vol(33, 1, 60, 90, 0.55);
  const std::vector<uint8_t> b = to_bytes(m, 255, 0);
  for (int n : {4, 8}) {
    intmatrix lab = n == 4 ? bin_2_intmatrix_cc4(b.data(), 60, 90, 255, 0, 0)
                           : bin_2_intmatrix_cc8(b.data(), 60, 90, 255, 0, 0);
    linesegmentation2d ls = n == 4 ? linesegmentation2d_bin_2_ls_cc4(b.data(), 60, 90, 255, 0, 0)
                                   : linesegmentation2d_bin_2_ls_cc8(b.data(), 60, 90, 255, 0, 0);
    std::vector<int32_t> label_of_region;
    std::vector<int> region_of_label(size_t(60 * 90), -1);
    size_t covered = 0;
    for (int32_t i = 0; i < ls.regions.count; ++i) {
      const region2d& r = ls.regions.data[i];
      if (!r.first) continue;
      const int32_t want = lab.rowtable[r.first->row][r.first->columnstart];
      ASSERT_GE(want, 0);
      EXPECT_EQ(region_of_label[size_t(want)], -1) << "label on two regions";
      region_of_label[size_t(want)] = i;
      for (const linesegment2d* x = r.first;; x = x->next) {
        for (int32_t c = x->columnstart; c <= x->columnend; ++c) {
          EXPECT_EQ(lab.rowtable[x->row][c], want);
          ++covered;
        }
        if (x == r.last) break;
      }
    }
    size_t fg = 0;
    for (uint8_t v : m.v) fg += v;
    EXPECT_EQ(covered, fg);
    linesegmentation2d_free(&ls);
    intmatrix_free(&lab);
  }
}

// A byte neither fg nor bg starts a run that goes on over the fg bytes after it and gets -1;
// such bytes side by side each start a run, beyond what the growth reserve foresees.
TEST(PixelLabel, ThirdValueInBinaryImage) {
  Quiet quiet;
  const uint8_t px[] = {5, 1, 1, 0, 1, 5, 5, 1};
  intmatrix a = bin_2_intmatrix_cc4(px, 1, 8, 1, 0, 0);
  EXPECT_EQ(cells(a), (std::vector<int32_t>{-1, 0, 0, -1, 1, -1, -1, 3}));
  intmatrix_free(&a);
  // Two rows of third values only: every byte a run; the second row joins the first.
  std::vector<uint8_t> odd(2 * 40, 5);
  intmatrix b = bin_2_intmatrix_cc8(odd.data(), 2, 40, 1, 0, 0);
  EXPECT_EQ(cells(b), std::vector<int32_t>(odd.size(), -1));
  intmatrix_free(&b);
  intmatrix3d c = bin_2_intmatrix3d_cc26(odd.data(), 2, 1, 40, 1, 0, 0);
  EXPECT_EQ(cells(c), std::vector<int32_t>(odd.size(), -1));
  intmatrix3d_free(&c);
  // A third value bridges two fg runs of the row above.
  const uint8_t bridge[] = {1, 0, 1, 5, 1, 1};
  intmatrix d = bin_2_intmatrix_cc4(bridge, 2, 3, 1, 0, 0);
  EXPECT_EQ(cells(d), (std::vector<int32_t>{0, -1, 0, -1, 0, 0}));
  // ... but a third value after fg ends the run, and the next one starts with it.
  const uint8_t apart[] = {1, 0, 1, 1, 5, 1};
  intmatrix e = bin_2_intmatrix_cc4(apart, 2, 3, 1, 0, 0);
  EXPECT_EQ(cells(e), (std::vector<int32_t>{0, -1, 1, 0, -1, 1}));
  intmatrix_free(&e);
  intmatrix_free(&d);
}

TEST(PixelLabel, ThresholdIntervals) {
  Quiet quiet;
  // int16 across zero and an empty interval.
  const int16_t s[] = {-101, -100, -1, 0, 5, -50, -32768, 32767};
  intmatrix a = threshshort_2_intmatrix_cc4(s, 1, 8, -100, -1, 0);
  EXPECT_EQ(cells(a), (std::vector<int32_t>{-1, 0, 0, -1, -1, 1, -1, -1}));
  intmatrix_free(&a);
  intmatrix b = threshshort_2_intmatrix_cc8(s, 1, 8, -1, 5, 0);
  EXPECT_EQ(cells(b), (std::vector<int32_t>{-1, -1, 0, 0, 0, -1, -1, -1}));
  intmatrix_free(&b);
  intmatrix c = threshshort_2_intmatrix_cc8(s, 2, 4, 5, -5, 0);
  EXPECT_EQ(cells(c), std::vector<int32_t>(8, -1));
  intmatrix_free(&c);
  const uint8_t g[] = {200, 0, 1, 127, 128, 255};
  intmatrix d = threshbyte_2_intmatrix_cc4(g, 2, 3, 128, 255, 0);
  EXPECT_EQ(cells(d), (std::vector<int32_t>{0, -1, -1, -1, 1, 1}));
  intmatrix_free(&d);
  intmatrix e = threshbyte_2_intmatrix_cc8(g, 2, 3, 200, 100, 0);
  EXPECT_EQ(cells(e), std::vector<int32_t>(6, -1));
  intmatrix_free(&e);
}

// "|" per growth of the binary labellers' arrays; the threshold ones grow silently.
TEST(PixelLabel, GrowthMarks) {
  std::vector<uint8_t> row(10, 1);
  for (size_t c = 1; c < row.size(); c += 2) row[c] = 0;
  auto out = [&](const std::function<intmatrix()>& f) {
    return tt::run_child([&] {
      intmatrix m = f();
      std::fflush(stdout);
      intmatrix_free(&m);
    });
  };
  // Capacity 1, reserve 10 / 2 = 5: blocks of 1 until it passes 5.
  EXPECT_EQ(out([&] { return bin_2_intmatrix_cc4(row.data(), 1, 10, 1, 0, 0); }).out, "|||||");
  EXPECT_EQ(out([&] { return bin_2_intmatrix_cc8(row.data(), 1, 10, 1, 0, -1); }).out, "||");
  EXPECT_EQ(out([&] { return bin_2_intmatrix_cc4(row.data(), 1, 10, 1, 0, 5); }).out, "");
  EXPECT_EQ(out([&] { return threshbyte_2_intmatrix_cc4(row.data(), 1, 10, 1, 1, 0); }).out, "");
  EXPECT_EQ(out([&] { return threshbyte_2_intmatrix_cc8(row.data(), 1, 10, 1, 1, 0); }).out, "");
  // 3D: before every slice while used + rows x cols / 2 reaches the capacity (blocks of
  // rows x slices = 2).
  std::vector<uint8_t> vol(2 * 10, 0);
  for (size_t i = 0; i < vol.size(); i += 2) vol[i] = 1;
  const tt::ProcessResult v = tt::run_child([&] {
    intmatrix3d m = bin_2_intmatrix3d_cc6(vol.data(), 2, 1, 10, 1, 0, 0);
    std::fflush(stdout);
    intmatrix3d_free(&m);
  });
  // Slice 0: 0 + 5 reaches 2 and 4, not 6; slice 1 (no new labels): 5 + 5 reaches 6, 8 and 10.
  EXPECT_EQ(v.out, "|||||");
}

TEST(PixelLabel, Refusals) {
  const std::vector<uint8_t> row = {1, 0, 1, 0, 1, 0, 1};
  struct Case {
    std::function<void()> f;
    std::string out;
  };
  const std::vector<Case> cases = {
      {[&] { bin_2_intmatrix_cc4(row.data(), 1, 7, 1, 0, 3); },
       "ERROR: bin_2_intmatrix_cc4: region_capacity: too small for the image\n"},
      {[&] { threshbyte_2_intmatrix_cc8(row.data(), 1, 7, 1, 1, 2); },
       "ERROR: threshbyte_2_intmatrix_cc8: region_capacity: too small for the image\n"},
      {[&] { bin_2_intmatrix3d_cc26(row.data(), 1, 1, 7, 1, 0, 1); },
       "ERROR: bin_2_intmatrix3d_cc26: region_capacity: too small for the image\n"},
      {[&] { bin_2_intmatrix_cc8(row.data(), 1, 70000, 1, 0, 0); },
       "ERROR: bin_2_intmatrix_cc8: cols: width should be <= 65535\n"},
      {[&] { bin_2_intmatrix3d_cc6(row.data(), 1, 1, 70000, 1, 0, 0); },
       "ERROR: bin_2_intmatrix3d_cc6: cols: width should be <= 65535\n"},
      {[&] { bin_2_intmatrix_cc4(row.data(), -1, 7, 1, 0, 0); },
       "ERROR: bin_2_intmatrix_cc4: rows: height should not be negative\n"},
      {[&] { bin_2_intmatrix3d_cc6(row.data(), -1, 1, 7, 1, 0, 0); },
       "ERROR: bin_2_intmatrix3d_cc6: slices: depth should not be negative\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const tt::ProcessResult r = tt::run_child(cases[i].f);
    EXPECT_EQ(r.status, 1) << i;
    EXPECT_EQ(r.out, cases[i].out) << i;
  }
  // The capacity products in 64 bits: (1 - region_capacity) x rows (x slices) above INT32_MAX.
  const std::vector<uint8_t> two(2 * 7, 1);
  const tt::ProcessResult big =
      tt::run_child([&] { bin_2_intmatrix_cc4(two.data(), 2, 7, 1, 0, -(INT32_MAX / 2) - 1); });
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.out, "ERROR: bin_2_intmatrix_cc4: region_capacity: capacity too large\n");
  const tt::ProcessResult big3 = tt::run_child(
      [&] { bin_2_intmatrix3d_cc6(two.data(), 2, 1, 7, 1, 0, -(INT32_MAX / 2) - 1); });
  EXPECT_EQ(big3.status, 1);
  EXPECT_EQ(big3.out, "ERROR: bin_2_intmatrix3d_cc6: region_capacity: capacity too large\n");
}

// Empty images and volumes, with fixed and automatic capacities: a label image of their size
// with no cells, nothing printed (no row or slice to grow the label arrays before), no labels.
// The label arrays are working storage of the call, so nothing else shows.
TEST(PixelLabel, EmptyShapes) {
  const uint8_t px[1] = {1};
  const int16_t px16[1] = {1};
  using Label2 = std::function<intmatrix(int32_t, int32_t, int32_t)>;
  const std::pair<const char*, Label2> labellers[] = {
      {"threshbyte cc4", [&](int32_t r, int32_t c,
                             int32_t k) { return threshbyte_2_intmatrix_cc4(px, r, c, 1, 1, k); }},
      {"threshbyte cc8", [&](int32_t r, int32_t c,
                             int32_t k) { return threshbyte_2_intmatrix_cc8(px, r, c, 1, 1, k); }},
      {"threshshort cc4",
       [&](int32_t r, int32_t c, int32_t k) {
         return threshshort_2_intmatrix_cc4(px16, r, c, 1, 1, k);
       }},
      {"threshshort cc8",
       [&](int32_t r, int32_t c, int32_t k) {
         return threshshort_2_intmatrix_cc8(px16, r, c, 1, 1, k);
       }},
      {"bin cc4",
       [&](int32_t r, int32_t c, int32_t k) { return bin_2_intmatrix_cc4(px, r, c, 1, 0, k); }},
      {"bin cc8",
       [&](int32_t r, int32_t c, int32_t k) { return bin_2_intmatrix_cc8(px, r, c, 1, 0, k); }},
  };
  for (auto [s, r, c] :
       {std::tuple{0, 3, 3}, std::tuple{3, 0, 3}, std::tuple{3, 3, 0}, std::tuple{0, 0, 0}})
    for (int32_t capacity : {5, 0, -2}) {
      SCOPED_TRACE(testing::Message()
                   << s << " x " << r << " x " << c << ", capacity " << capacity);
      for (int n : {6, 26}) {
        intmatrix3d v;
        EXPECT_EQ(tt::captured([&] {
                    v = n == 6 ? bin_2_intmatrix3d_cc6(px, s, r, c, 1, 0, capacity)
                               : bin_2_intmatrix3d_cc26(px, s, r, c, 1, 0, capacity);
                  }),
                  "");
        EXPECT_EQ(std::tuple(v.slices, v.rows, v.cols), std::tuple(s, r, c));
        EXPECT_EQ(intmatrix3d_relabel(&v, -1), 0);
        intmatrix3d_free(&v);
      }
      if (s == 0) continue;  // the 2D labellers on the rows x cols of a slice
      for (const auto& [name, label] : labellers) {
        SCOPED_TRACE(name);
        intmatrix m;
        EXPECT_EQ(tt::captured([&] { m = label(r, c, capacity); }), "");
        EXPECT_EQ(std::pair(m.rows, m.cols), std::pair(r, c));
        EXPECT_EQ(intmatrix_relabel(&m, -1), 0);
        intmatrix_free(&m);
      }
    }
  // One foreground pixel: the 8-neighbourhood threshold start of rows x cols / 4 is 0 labels.
  intmatrix one = threshbyte_2_intmatrix_cc8(px, 1, 1, 1, 1, 0);
  EXPECT_EQ(one.data[0], 0);
  intmatrix_free(&one);
}

// Labels far beyond the reserve of a fixed capacity: the threshold labellers grow before every
// row (a 10101 row needs more than (1 - 0) x rows labels, a checkerboard more than rows x cols /
// 4).
TEST(PixelLabel, ThresholdArraysGrow) {
  Quiet quiet;
  check_2d(pt::checker_vol(1, 3, 41), "checkerboard, few rows");
  Vol dots{1, 1, 9, {1, 0, 1, 0, 1, 0, 1, 0, 1}};
  check_2d(dots, "10101");
}

}  // namespace
