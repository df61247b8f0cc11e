#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "morphology/bytefill.h"
#include "pixellabel/pixellabel.h"
#include "support/support.h"

namespace {

constexpr uint8_t FG = 9, BG = 250;

// The background components of S x R x C cells, flood-filled in 4- (6-) neighbourhood: the
// component of every bg cell (-1 elsewhere), and each component's cells and bounding box.
struct Components {
  std::vector<int> id;
  std::vector<std::vector<size_t>> cells;
  std::vector<bool> candidate;
};

Components background(const std::vector<uint8_t>& v, int S, int R, int C) {
  Components k;
  k.id.assign(v.size(), -1);
  for (size_t start = 0; start < v.size(); ++start) {
    if (v[start] != BG || k.id[start] >= 0) continue;
    const int c = int(k.cells.size());
    std::vector<size_t> todo{start}, mine;
    k.id[start] = c;
    int lo[3] = {S, R, C}, hi[3] = {-1, -1, -1};
    while (!todo.empty()) {
      const size_t p = todo.back();
      todo.pop_back();
      mine.push_back(p);
      const int at[3] = {int(p / (size_t(R) * C)), int(p / C % R), int(p % C)};
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], at[a]), hi[a] = std::max(hi[a], at[a]);
      const int dims[3] = {S, R, C};
      for (int a = 0; a < 3; ++a)
        for (int d : {-1, 1}) {
          int q[3] = {at[0], at[1], at[2]};
          q[a] += d;
          if (q[a] < 0 || q[a] >= dims[a]) continue;
          const size_t n = (size_t(q[0]) * R + q[1]) * C + q[2];
          if (v[n] == BG && k.id[n] < 0) k.id[n] = c, todo.push_back(n);
        }
    }
    k.cells.push_back(mine);
    const int dims[3] = {S, R, C};
    bool cand = false;
    for (int a = 0; a < 3; ++a) cand = cand || (lo[a] != 0 && hi[a] != dims[a] - 1);
    k.candidate.push_back(cand);
  }
  return k;
}

// The filled result against the rule: every component wholly filled or left; only candidates
// filled, max(0, c - keep) of them, none larger than a candidate left; no other cell changed.
::testing::AssertionResult follows_rule(const std::vector<uint8_t>& in,
                                        const std::vector<uint8_t>& out, int S, int R, int C,
                                        int keep) {
  const Components k = background(in, S, R, C);
  for (size_t p = 0; p < in.size(); ++p)
    if (in[p] != BG && out[p] != in[p])
      return ::testing::AssertionFailure() << "cell " << p << " not bg changed";
  size_t candidates = 0, filled = 0, largest_filled = 0, smallest_left = SIZE_MAX;
  for (size_t c = 0; c < k.cells.size(); ++c) {
    size_t f = 0;
    for (size_t p : k.cells[c]) f += out[p] == FG;
    if (f != 0 && f != k.cells[c].size())
      return ::testing::AssertionFailure() << "component " << c << " partly filled";
    if (f && !k.candidate[c]) return ::testing::AssertionFailure() << "no candidate filled";
    if (!f)
      for (size_t p : k.cells[c])
        if (out[p] != BG) return ::testing::AssertionFailure() << "left cell changed";
    if (!k.candidate[c]) continue;
    ++candidates;
    const size_t size = k.cells[c].size();
    if (f)
      ++filled, largest_filled = std::max(largest_filled, size);
    else
      smallest_left = std::min(smallest_left, size);
  }
  const size_t want =
      candidates > size_t(std::max(keep, 0)) ? candidates - size_t(std::max(keep, 0)) : 0;
  if (filled != want)
    return ::testing::AssertionFailure()
           << filled << " filled of " << candidates << ", keep " << keep;
  if (filled && smallest_left != SIZE_MAX && largest_filled > smallest_left)
    return ::testing::AssertionFailure()
           << "filled " << largest_filled << ", left " << smallest_left;
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> cells(const std::string& s) {
  std::vector<uint8_t> v;
  for (char ch : s) v.push_back(ch == '#' ? FG : BG);
  return v;
}
std::string text(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += p[i] == FG ? '#' : p[i] == BG ? '.' : '?';
  return s;
}

std::string fill2d(const std::string& in, int R, int C, int keep) {
  bytematrix m = bytematrix_alloc(R, C);
  const std::vector<uint8_t> v = cells(in);
  std::copy(v.begin(), v.end(), m.data);
  bytematrix_fill_holes(&m, FG, BG, keep);
  const std::string s = text(m.data, v.size());
  bytematrix_free(&m);
  return s;
}
std::string fill3d(const std::string& in, int S, int R, int C, int keep) {
  bytematrix3d m = bytematrix3d_alloc(S, R, C);
  const std::vector<uint8_t> v = cells(in);
  std::copy(v.begin(), v.end(), m.data);
  bytematrix3d_fill_holes(&m, FG, BG, keep);
  const std::string s = text(m.data, v.size());
  bytematrix3d_free(&m);
  return s;
}

}  // namespace

TEST(ByteFill, FollowsTheBoundingBoxRule) {
  std::mt19937 rng(5);
  ::testing::internal::CaptureStdout();  // the labelling's "|"
  for (int t = 0; t < 400; ++t) {
    const bool three = t % 2;
    const int S = three ? 1 + int(rng() % 5) : 1, R = 1 + int(rng() % 9), C = 1 + int(rng() % 12);
    const int density = 35 + int(rng() % 40);
    std::vector<uint8_t> in(size_t(S) * R * C);
    for (auto& x : in) x = int(rng() % 100) < density ? FG : BG;
    const int keep = int(rng() % 6) - 2;
    std::vector<uint8_t> out;
    if (three) {
      bytematrix3d m = bytematrix3d_alloc(S, R, C);
      std::copy(in.begin(), in.end(), m.data);
      bytematrix3d_fill_holes(&m, FG, BG, keep);
      out.assign(m.data, m.data + in.size());
      bytematrix3d_free(&m);
    } else {
      bytematrix m = bytematrix_alloc(R, C);
      std::copy(in.begin(), in.end(), m.data);
      bytematrix_fill_holes(&m, FG, BG, keep);
      out.assign(m.data, m.data + in.size());
      bytematrix_free(&m);
    }
    ASSERT_TRUE(follows_rule(in, out, S, R, C, keep)) << "case " << t;
  }
  ::testing::internal::GetCapturedStdout();
}

TEST(ByteFill, Cases2D) {
  struct Case {
    const char* what;
    int rows, cols, keep;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      // A bay on the left border only, and a hole of 3 cells: both candidates.
      {"bay and hole, keep 0", 5, 5, 0,
       "#####"
       "..###"
       "#####"
       "#...#"
       "#####",
       std::string(25, '#')},
      {"bay and hole, keep 1", 5, 5, 1,
       "#####"
       "..###"
       "#####"
       "#...#"
       "#####",
       "#####"
       "#####"
       "#####"
       "#...#"
       "#####"},
      // Touching the top row and the left column: never filled.
      {"corner", 3, 5, 0,
       "..###"
       ".####"
       "#####",
       "..###"
       ".####"
       "#####"},
      // One row: gaps between runs are candidates, the ends are not.
      {"one row", 1, 9, 0, ".#..#.#..", ".######.."},
      // Cells touching only at a corner are two components (1 and 2 cells).
      {"diagonal", 4, 6, 1,
       "######"
       "#.####"
       "##..##"
       "######",
       "######"
       "######"
       "##..##"
       "######"},
      // A negative keep acts as 0: the hole is filled, the outer background stays.
      {"negative keep", 5, 5, -3,
       "....."
       ".###."
       ".#.#."
       ".###."
       ".....",
       "....."
       ".###."
       ".###."
       ".###."
       "....."},
      {"keep above candidates", 5, 5, 7,
       "#####"
       "..###"
       "#####"
       "#...#"
       "#####",
       "#####"
       "..###"
       "#####"
       "#...#"
       "#####"},
      {"no background", 2, 2, 0, "####", "####"},
      {"no foreground", 2, 3, 0, "......", "......"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill2d(c.in, c.rows, c.cols, c.keep), c.want) << c.what;
}

TEST(ByteFill, Cases3D) {
  // A tunnel from the first to the last slice that touches no row or column border.
  const std::string slice =
      "#####"
      "#####"
      "##.##"
      "#####"
      "#####";
  EXPECT_EQ(fill3d(slice + slice + slice + slice, 4, 5, 5, 0), std::string(100, '#'));
  // A whole middle slice of background reaches every row and column border but not the first
  // or last slice: a candidate in 3D.
  const std::string full(6, '#'), empty(6, '.');
  EXPECT_EQ(fill3d(full + empty + full, 3, 2, 3, 0), std::string(18, '#'));
  // Reaching the first slice, the top row and the left column: left as it is.
  EXPECT_EQ(fill3d(".#####" + full, 2, 2, 3, 0), ".#####" + full);
}

TEST(ByteFill, EmptyImagesAreLeftAlone) {
  for (int rows : {0, 3}) {
    bytematrix m = bytematrix_alloc(rows, 3 - rows);
    bytematrix_fill_holes(&m, FG, BG, 0);
    EXPECT_EQ(m.rows, rows);
    bytematrix_free(&m);
  }
  bytematrix3d v = bytematrix3d_alloc(0, 4, 4);
  bytematrix3d_fill_holes(&v, FG, BG, 0);
  EXPECT_EQ(v.rows, 4);
  bytematrix3d_free(&v);
  const tt::ProcessResult r = tt::run_child([] {
    bytematrix3d w = bytematrix3d_alloc(2, 0, 4);
    bytematrix3d_fill_holes(&w, FG, BG, 0);
    bytematrix3d_free(&w);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(ByteFill, PrintsTheGrowthsOfItsLabelling) {
  // Wide and short, with many background components: the label arrays grow several times.
  std::string in;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 200; ++c) in += (r + c) % 2 ? '#' : '.';
  const std::vector<uint8_t> v = cells(in);
  const tt::ProcessResult fill = tt::run_child([&] {
    bytematrix m = bytematrix_alloc(4, 200);
    std::copy(v.begin(), v.end(), m.data);
    bytematrix_fill_holes(&m, FG, BG, 0);
    bytematrix_free(&m);
  });
  const tt::ProcessResult label = tt::run_child([&] {
    intmatrix l = bin_2_intmatrix_cc4(v.data(), 4, 200, BG, FG, -2);
    intmatrix_free(&l);
  });
  EXPECT_NE(label.out.find('|'), std::string::npos);
  EXPECT_EQ(fill.out, label.out);
  const tt::ProcessResult fill3 = tt::run_child([&] {
    bytematrix3d m = bytematrix3d_alloc(2, 2, 200);
    std::copy(v.begin(), v.end(), m.data);
    bytematrix3d_fill_holes(&m, FG, BG, 0);
    bytematrix3d_free(&m);
  });
  const tt::ProcessResult label3 = tt::run_child([&] {
    intmatrix3d l = bin_2_intmatrix3d_cc6(v.data(), 2, 2, 200, BG, FG, -2);
    intmatrix3d_free(&l);
  });
  EXPECT_NE(label3.out.find('|'), std::string::npos);
  EXPECT_EQ(fill3.out, label3.out);
}
