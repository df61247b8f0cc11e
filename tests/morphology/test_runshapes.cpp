// Run dilation and erosion by the fixed shapes: each against the general run dilation by the
// equivalent element and the pixel reference (the pairs against a reference of their own), the
// step sequences against their one-pass shapes, huge and negative parameters.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "morphology/bitrows.h"
#include "morphology/run_support.h"
#include "morphology/rundilate.h"
#include "morphology/runelem.h"
#include "morphology/runerode.h"
#include "morphology/runshapes.h"
#include "support/support.h"

namespace {

using rt::Elem;
using rt::Mask;
using image = linesegmentation2dstat;

// The element of rows i-d and i+d widened by w(d) (negative: the distance is left out).
Elem window(int32_t n, const std::function<int32_t(int32_t)>& w) {
  int32_t a = 0;
  for (int32_t d = 0; d <= n; ++d) a = std::max(a, w(d));
  Elem e{Mask(2 * n + 1, 2 * a + 1), n, a};
  for (int32_t d = -n; d <= n; ++d)
    for (int32_t c = -w(std::abs(d)); c <= w(std::abs(d)); ++c) e.m.at(n + d, a + c) = 1;
  return e;
}
// Row i widened by centre (none when negative), rows i-b and i+b.
Elem partners(int32_t b, int32_t centre) {
  const int32_t a = std::max(centre, 0);
  Elem e{Mask(2 * b + 1, 2 * a + 1), b, a};
  e.m.at(0, a) = e.m.at(2 * b, a) = 1;
  for (int32_t c = -centre; c <= centre; ++c) e.m.at(b, a + c) = 1;
  return e;
}

// A pair: rows i-b and i+b, row i itself for a partner outside the image; its erosion takes
// the conjunction.
Mask ref_pair(const Mask& m, int32_t b, bool erode) {
  Mask out(m.rows, m.cols);
  for (int32_t r = 0; r < m.rows; ++r)
    for (int32_t c = 0; c < m.cols; ++c) {
      const int64_t up = int64_t(r) - b >= 0 ? r - b : r;
      const int64_t down = int64_t(r) + b < m.rows ? r + b : r;
      const uint8_t x = m.at(int32_t(up), c), y = m.at(int32_t(down), c);
      out.at(r, c) = erode ? (x && y) : (x || y);
    }
  return out;
}

struct Shape {
  std::string name;
  std::function<void(image*)> dilate, erode;
  Elem elem;     // the equivalent element
  int32_t pair;  // > 0: a pair at this distance, with its own reference
};

std::vector<Shape> shapes() {
  std::vector<Shape> s;
  auto win = [](int32_t w) { return [w](int32_t) { return w; }; };
  s.push_back({"hline1", linesegmentation2dstat_dilate_hline1, linesegmentation2dstat_erode_hline1,
               window(0, win(1)), 0});
  s.push_back({"vline1", linesegmentation2dstat_dilate_vline1, linesegmentation2dstat_erode_vline1,
               window(1, win(0)), 0});
  s.push_back({"cross1", linesegmentation2dstat_dilate_cross1, linesegmentation2dstat_erode_cross1,
               partners(1, 1), 0});
  s.push_back({"square1", linesegmentation2dstat_dilate_square1,
               linesegmentation2dstat_erode_square1, window(1, win(1)), 0});
  s.push_back(
      {"vpair1", linesegmentation2dstat_dilate_vpair1, linesegmentation2dstat_erode_vpair1, {}, 1});
  for (int32_t p : {0, 1, 2, 3, 6}) {
    const std::string k = "(" + std::to_string(p) + ")";
    s.push_back({"hline" + k, [p](image* i) { linesegmentation2dstat_dilate_hline(i, p); },
                 [p](image* i) { linesegmentation2dstat_erode_hline(i, p); }, window(0, win(p)),
                 0});
    s.push_back({"vline" + k, [p](image* i) { linesegmentation2dstat_dilate_vline(i, p); },
                 [p](image* i) { linesegmentation2dstat_erode_vline(i, p); }, window(p, win(0)),
                 0});
    if (p >= 1) {
      s.push_back({"vpair" + k,
                   [p](image* i) { linesegmentation2dstat_dilate_vpair(i, p); },
                   [p](image* i) { linesegmentation2dstat_erode_vpair(i, p); },
                   {},
                   p});
      s.push_back(
          {"diamond_step" + k, [p](image* i) { linesegmentation2dstat_dilate_diamond_step(i, p); },
           [p](image* i) { linesegmentation2dstat_erode_diamond_step(i, p); }, partners(p, p), 0});
    }
    for (int32_t q : {0, 2, 5}) {
      const std::string kk = "(" + std::to_string(p) + "," + std::to_string(q) + ")";
      s.push_back({"rect" + kk, [p, q](image* i) { linesegmentation2dstat_dilate_rect(i, p, q); },
                   [p, q](image* i) { linesegmentation2dstat_erode_rect(i, p, q); },
                   window(p, win(q)), 0});
      s.push_back({"cross" + kk, [p, q](image* i) { linesegmentation2dstat_dilate_cross(i, p, q); },
                   [p, q](image* i) { linesegmentation2dstat_erode_cross(i, p, q); },
                   window(p, [q](int32_t d) { return d == 0 ? q : 0; }), 0});
      // Distances with a - d < 0 contribute nothing, also for n > a.
      s.push_back({"rhombus" + kk,
                   [p, q](image* i) { linesegmentation2dstat_dilate_rhombus(i, p, q); },
                   [p, q](image* i) { linesegmentation2dstat_erode_rhombus(i, p, q); },
                   window(std::min(p, q), [q](int32_t d) { return q - d; }), 0});
    }
  }
  return s;
}

std::vector<Mask> images() {
  std::vector<Mask> ims = {Mask(1, 1, 1),
                           Mask(3, 5, 1),
                           Mask(4, 6, 0),
                           rt::mask_of({"#.#.#", "#####", "#.#.#"}),
                           rt::mask_of({"##########", "..........", "##########"}),
                           rt::mask_of({"..##....#.", "#........#"})};
  uint32_t seed = 500;
  for (auto [rows, cols] : {std::pair{1, 12}, {2, 9}, {5, 1}, {11, 16}, {19, 21}})
    for (double d : {0.2, 0.6, 0.9}) ims.push_back(rt::random_mask(seed++, rows, cols, d, 0));
  ims.push_back(rt::random_mask(seed++, 24, 30, 0.5, 2));
  return ims;
}

TEST(RunShapes, EqualTheGeneralDilationAndThePixelReference) {
  const std::vector<Shape> all = shapes();
  for (const Mask& m : images()) {
    for (const Shape& s : all) {
      SCOPED_TRACE(::testing::Message() << s.name << " on\n" << m);
      Mask want_d, want_e;
      if (s.pair) {
        want_d = ref_pair(m, s.pair, false);
        want_e = ref_pair(m, s.pair, true);
      } else {
        want_d = rt::ref_dilate(m, s.elem);
        want_e = rt::ref_erode(m, s.elem);
        structelem e = rt::to_structelem(s.elem);
        structsegments se = structelem_2_structsegments(&e);
        image g = rt::to_ls(m);
        linesegmentation2dstat_dilate(&g, &se);
        EXPECT_TRUE(rt::holds(g, want_d));
        tt::release(&g);
        structsegments_free(&se);
        structelem_free(&e);
      }
      image img = rt::to_ls(m);
      s.dilate(&img);
      EXPECT_TRUE(rt::holds(img, want_d));
      tt::release(&img);
      img = rt::to_ls(m);
      s.erode(&img);
      EXPECT_TRUE(rt::holds(img, want_e));
      tt::release(&img);
    }
  }
}

// The step sequences against their one-pass shapes, radii 0..20 over heights 1..23.
TEST(RunShapes, StepsEqualTheirOnePassShapes) {
  uint32_t seed = 900;
  for (int32_t rows : {1, 2, 3, 5, 8, 13, 23}) {
    const Mask m = rt::random_mask(seed++, rows, 27, 0.12, 0);
    auto run = [&m](const std::function<void(image*)>& f) {
      image img = rt::to_ls(m);
      f(&img);
      Mask out = rt::raster(img);
      EXPECT_TRUE(rt::rows_maximal(img));
      tt::release(&img);
      return out;
    };
    for (int32_t a = 0; a <= 20; ++a) {
      SCOPED_TRACE(::testing::Message() << "radius " << a << " rows " << rows);
      const int32_t b = a % 4;
      EXPECT_EQ(run([a](image* i) { linesegmentation2dstat_dilate_vline_steps(i, a); }),
                run([a](image* i) { linesegmentation2dstat_dilate_vline(i, a); }));
      EXPECT_EQ(run([a, b](image* i) { linesegmentation2dstat_dilate_rect_steps(i, a, b); }),
                run([a, b](image* i) { linesegmentation2dstat_dilate_rect(i, a, b); }));
      EXPECT_EQ(run([a](image* i) { linesegmentation2dstat_dilate_diamond_steps(i, a); }),
                run([a](image* i) { linesegmentation2dstat_dilate_rhombus(i, a, a); }));
      EXPECT_EQ(run([a](image* i) { linesegmentation2dstat_erode_vline_steps(i, a); }),
                rt::ref_erode(m, window(a, [](int32_t) { return 0; })));
      EXPECT_EQ(run([a, b](image* i) { linesegmentation2dstat_erode_rect_steps(i, a, b); }),
                rt::ref_erode(m, window(a, [b](int32_t) { return b; })));
      EXPECT_EQ(run([a](image* i) { linesegmentation2dstat_erode_diamond_steps(i, a); }),
                rt::ref_erode(m, window(a, [a](int32_t d) { return a - d; })));
    }
  }
}

// The widest image: shapes of every merge (one, two and three sources, windows by unions and by
// blocks) and elements whose rows reach past both edges, against the pixel references.
TEST(RunShapes, WidestImage) {
  const Mask m = rt::wide_mask(41);
  const std::vector<Shape> all = shapes();
  int taken = 0;
  for (const Shape& s : all) {
    const bool take = s.name == "cross1" || s.name == "square1" || s.name == "vpair1" ||
                      s.name == "diamond_step(2)" || s.name == "hline(3)" ||
                      s.name == "rect(1,5)" || s.name == "vline(6)" || s.name == "rhombus(2,5)";
    if (!take) continue;
    ++taken;
    SCOPED_TRACE(s.name);
    image img = rt::to_ls(m);
    s.dilate(&img);
    EXPECT_TRUE(rt::holds(img, s.pair ? ref_pair(m, s.pair, false) : rt::ref_dilate(m, s.elem)));
    tt::release(&img);
  }
  EXPECT_EQ(taken, 8);
  const Elem elems[] = {
      {rt::mask_of({"#...#", "....#", "##..."}), 1, 2},  // three rows, two runs in one
      {rt::mask_of({"#......", ".......", "......#"}), 1, 3},
  };
  for (const Elem& e : elems) {
    structelem se0 = rt::to_structelem(e);
    structsegments se = structelem_2_structsegments(&se0);
    image img = rt::to_ls(m);
    linesegmentation2dstat_dilate(&img, &se);
    EXPECT_TRUE(rt::holds(img, rt::ref_dilate(m, e))) << e.m;
    tt::release(&img);
    structsegments_free(&se);
    structelem_free(&se0);
  }
}

// The step sequences on bit rows (images dense in runs), with the processor's word loops and
// with the baseline ones, and on runs (sparse images), also with steps longer than a word,
// against their one-pass shapes.
TEST(RunShapes, StepSequencesDenseAndSparse) {
  Mask sparse(40, 150);  // one run per 40 rows of 3 words: on runs
  sparse.at(0, 0) = sparse.at(17, 70) = sparse.at(39, 149) = 1;
  const Mask dense = rt::random_mask(3, 40, 150, 0.3, 1);
  // Dense enough for bits, and steps of 128 columns that still show, towards both sides.
  Mask broad(40, 1000);
  for (int32_t r = 0; r < broad.rows; ++r)
    for (int32_t c : {0, 2, 4, 995, 997, 999}) broad.at(r, c) = 1;
  const Mask wide = rt::wide_mask(5);
  const Mask* const all[] = {&sparse, &dense, &broad, &wide};
  for (bool portable : {false, true}) {
    tarnic::bitrows::use_portable_kernels(portable);
    for (const Mask* m : all) {
      for (int32_t a : {1, 2, 3, 5, 9, 16, 40, 70, 200, 300}) {
        if ((m == &wide && a > 70) || (m != &broad && a > 200)) continue;
        SCOPED_TRACE(::testing::Message()
                     << "a " << a << " cols " << m->cols << " portable " << portable);
        image got = rt::to_ls(*m), want = rt::to_ls(*m);
        linesegmentation2dstat_dilate_diamond_steps(&got, a);
        linesegmentation2dstat_dilate_rhombus(&want, a, a);
        EXPECT_TRUE(rt::holds(got, rt::raster(want)));
        tt::release(&got);
        tt::release(&want);
        if (a > 40) continue;
        got = rt::to_ls(*m);
        want = rt::to_ls(*m);
        linesegmentation2dstat_dilate_vline_steps(&got, a);
        linesegmentation2dstat_dilate_vline(&want, a);
        EXPECT_TRUE(rt::holds(got, rt::raster(want)));
        tt::release(&got);
        tt::release(&want);
      }
    }
    // The neighbour-row passes and the three-row windows.
    for (const Mask* m : {&dense, &wide}) {
      image img = rt::to_ls(*m);
      linesegmentation2dstat_dilate_square1(&img);
      EXPECT_TRUE(rt::holds(img, rt::ref_dilate(*m, window(1, [](int32_t) { return 1; }))));
      tt::release(&img);
      img = rt::to_ls(*m);
      linesegmentation2dstat_dilate_vpair(&img, 2);
      EXPECT_TRUE(rt::holds(img, ref_pair(*m, 2, false)));
      tt::release(&img);
    }
  }
  tarnic::bitrows::use_portable_kernels(false);
}

// Parameters far beyond the image give the result of the largest that still changes it (rows - 1
// vertically, cols - 1 horizontally, rows + cols for the diamonds), without overflow or a ring
// sized by the parameter: on a sparse and a dense image (runs and bit rows) and on images of
// the widest 16-bit columns, where widths are cut to the image near the ends of the column range.
TEST(RunShapes, HugeParameters) {
  Mask sparse_wide(5, 65535);
  sparse_wide.at(0, 0) = sparse_wide.at(2, 65534) = sparse_wide.at(3, 32767) = 1;
  for (int32_t c = 30000; c <= 30010; ++c) sparse_wide.at(4, c) = 1;
  const Mask masks[] = {rt::random_mask(77, 9, 13, 0.1, 0), rt::random_mask(78, 9, 13, 0.6, 0),
                        sparse_wide, rt::wide_mask(9)};
  for (const Mask& m : masks) {
    SCOPED_TRACE(::testing::Message() << m.rows << " x " << m.cols);
    auto run = [&m](const std::function<void(image*)>& f) {
      image img = rt::to_ls(m);
      f(&img);
      EXPECT_TRUE(rt::rows_maximal(img));
      Mask out = rt::raster(img);
      tt::release(&img);
      return out;
    };
    const int32_t big = INT32_MAX, n = m.rows - 1, a = m.cols - 1, d = m.rows + m.cols;
    using F = std::function<void(image*)>;
    const std::vector<std::pair<F, F>> same = {
        {[](image* i) { linesegmentation2dstat_dilate_vline(i, 100000); },
         [n](image* i) { linesegmentation2dstat_dilate_vline(i, n); }},
        {[big](image* i) { linesegmentation2dstat_dilate_hline(i, big); },
         [a](image* i) { linesegmentation2dstat_dilate_hline(i, a); }},
        {[big](image* i) { linesegmentation2dstat_dilate_rect(i, big, big); },
         [n, a](image* i) { linesegmentation2dstat_dilate_rect(i, n, a); }},
        {[big](image* i) { linesegmentation2dstat_dilate_rhombus(i, big, big); },
         [d](image* i) { linesegmentation2dstat_dilate_rhombus(i, d, d); }},
        {[big](image* i) { linesegmentation2dstat_dilate_rhombus(i, big, 3); },
         [](image* i) { linesegmentation2dstat_dilate_rhombus(i, 3, 3); }},
        {[big](image* i) { linesegmentation2dstat_dilate_cross(i, big, big); },
         [n, a](image* i) { linesegmentation2dstat_dilate_cross(i, n, a); }},
        {[big](image* i) { linesegmentation2dstat_dilate_vpair(i, big); }, [](image*) {}},
        {[big](image* i) { linesegmentation2dstat_dilate_diamond_step(i, big); },
         [a](image* i) { linesegmentation2dstat_dilate_hline(i, a); }},
        {[big](image* i) { linesegmentation2dstat_dilate_vline_steps(i, big); },
         [n](image* i) { linesegmentation2dstat_dilate_vline(i, n); }},
        {[big](image* i) { linesegmentation2dstat_dilate_rect_steps(i, big, big); },
         [n, a](image* i) { linesegmentation2dstat_dilate_rect(i, n, a); }},
        {[big](image* i) { linesegmentation2dstat_dilate_diamond_steps(i, big); },
         [d](image* i) { linesegmentation2dstat_dilate_rhombus(i, d, d); }},
    };
    for (size_t k = 0; k < same.size(); ++k)
      EXPECT_EQ(run(same[k].first), run(same[k].second)) << k;
  }
  // Against the definition on the sparse wide image: a row with a pixel fills when widened
  // beyond the image, and a rectangle beyond it fills the whole image.
  Mask rows_filled(5, 65535, 1);
  for (int32_t c = 0; c < 65535; ++c) rows_filled.at(1, c) = 0;
  image img = rt::to_ls(sparse_wide);
  linesegmentation2dstat_dilate_diamond_step(&img, INT32_MAX);
  EXPECT_TRUE(rt::holds(img, rows_filled));
  tt::release(&img);
  img = rt::to_ls(sparse_wide);
  linesegmentation2dstat_dilate_rect(&img, INT32_MAX, INT32_MAX);
  EXPECT_TRUE(rt::holds(img, Mask(5, 65535, 1)));
  tt::release(&img);
}

TEST(RunShapes, NegativeParametersAreRefused) {
  static image img = rt::to_ls(Mask(2, 3, 1));
  const struct {
    const char* line;
    std::function<void()> call;
  } cases[] = {
      {"ERROR: linesegmentation2dstat_dilate_hline: a: should not be negative\n",
       [] { linesegmentation2dstat_dilate_hline(&img, -1); }},
      {"ERROR: linesegmentation2dstat_dilate_vpair: b: should not be negative\n",
       [] { linesegmentation2dstat_dilate_vpair(&img, -2); }},
      {"ERROR: linesegmentation2dstat_dilate_rect: n: should not be negative\n",
       [] { linesegmentation2dstat_dilate_rect(&img, -1, 0); }},
      {"ERROR: linesegmentation2dstat_dilate_rhombus: a: should not be negative\n",
       [] { linesegmentation2dstat_dilate_rhombus(&img, 0, -1); }},
      {"ERROR: linesegmentation2dstat_dilate_rect_steps: b: should not be negative\n",
       [] { linesegmentation2dstat_dilate_rect_steps(&img, 1, -1); }},
      {"ERROR: linesegmentation2dstat_dilate_diamond_steps: a: should not be negative\n",
       [] { linesegmentation2dstat_erode_diamond_steps(&img, INT32_MIN); }},
  };
  for (const auto& t : cases) {
    const tt::ProcessResult r = tt::run_child(t.call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, t.line);
  }
  tt::release(&img);
}

}  // namespace
