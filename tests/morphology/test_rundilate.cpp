// Run structuring elements, run dilation by an element and its erosion, against a pixel
// reference and the byte dilation of the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "morphology/bytemorph.h"
#include "morphology/run_support.h"
#include "morphology/rundilate.h"
#include "morphology/runelem.h"
#include "morphology/runerode.h"
#include "support/support.h"

namespace {

using rt::Elem;
using rt::Mask;
using rt::ref_dilate;
using rt::ref_erode;
using rt::to_structelem;

// The element reduced to the leftmost run of each of its rows.
Elem first_runs(const Elem& e) {
  Elem f = e;
  for (int32_t r = 0; r < e.m.rows; ++r) {
    int32_t c = 0;
    while (c < e.m.cols && !e.m.at(r, c)) ++c;
    while (c < e.m.cols && e.m.at(r, c)) ++c;
    for (; c < e.m.cols; ++c) f.m.at(r, c) = 0;
  }
  return f;
}

Mask byte_dilate(const Mask& img, const Elem& e) {
  bytematrix b = bytematrix_alloc(img.rows, img.cols);
  for (size_t i = 0; i < img.px.size(); ++i) b.data[i] = img.px[i] ? 255 : 0;
  structelem s = to_structelem(e);
  bytematrix_dilate(&b, &s, 255, 0);
  Mask out(img.rows, img.cols);
  for (size_t i = 0; i < img.px.size(); ++i) out.px[i] = b.data[i] == 255;
  structelem_free(&s);
  bytematrix_free(&b);
  return out;
}

std::string show(const structsegment& s) {
  return structsegment_is_empty(s) ? "-" : std::to_string(s.start) + ".." + std::to_string(s.end);
}
// The tables as text: per layer, "b:" then before[l][0..], "a:" then after[l][1..].
std::string dump(const structsegments& se) {
  std::string o = std::to_string(se.layers) + " " + std::to_string(se.rowsbefore) + " " +
                  std::to_string(se.rowsafter);
  for (int32_t l = 0; l < se.layers; ++l) {
    o += " | b:";
    for (int32_t d = 0; d <= se.rowsbefore; ++d) o += " " + show(se.before[l][d]);
    o += " a:";
    for (int32_t d = 0; d <= se.rowsafter; ++d) o += " " + show(se.after[l][d]);
  }
  return o;
}

TEST(RunElement, FromMask) {
  struct Case {
    std::vector<std::string> rows;
    int32_t cr, cc;
    uint8_t member;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{"###", "###", "###"}, 1, 1, 1, "1 1 1 | b: -1..1 -1..1 a: - -1..1"},
      {{"#.#", ".#.", "###"}, 1, 1, 1, "2 1 1 | b: 0..0 -1..-1 a: - -1..1 | b: - 1..1 a: - -"},
      {{"...", "..."}, 0, 1, 1, "1 0 1 | b: - a: - -"},
      {{"##.##.#"}, 0, 0, 1, "3 0 0 | b: 0..1 a: - | b: 3..4 a: - | b: 6..6 a: -"},
      {{".##"}, 0, 2, 1, "1 0 0 | b: -1..0 a: -"},
      {{"##", ".."}, 1, 0, 1, "1 1 0 | b: - 0..1 a: -"},
      {{"##", "##"}, 0, 1, 2, "1 0 1 | b: - a: - -"},  // cells of 2 are no members
  };
  for (const Case& c : cases) {
    structelem s = to_structelem({rt::mask_of(c.rows), c.cr, c.cc}, c.member);
    structsegments se = structelem_2_structsegments(&s);
    EXPECT_EQ(dump(se), c.want);
    structsegments_free(&se);
    structsegments_free(&se);  // a released record may be released again
    EXPECT_EQ(se.layers, 0);
    EXPECT_EQ(se.pairs, nullptr);
    structelem_free(&s);
  }
  structsegments se = structsegments_alloc(2, 3, 1);
  EXPECT_EQ(dump(se), "2 3 1 | b: - - - - a: - - | b: - - - - a: - -");
  EXPECT_EQ(se.after[1], se.pairs + 2 * 6 - 2);
  structsegments_free(&se);
}

TEST(RunElement, RefusedElements) {
  static structelem off = structelem_alloc(2, 3, 1, 1);
  const struct {
    const char* line;
    std::function<void()> call;
  } cases[] = {
      {"ERROR: structsegments_alloc: layers: should be at least 1\n",
       [] { structsegments_alloc(0, 1, 1); }},
      {"ERROR: structsegments_alloc: rows: should not be negative\n",
       [] { structsegments_alloc(1, -1, 0); }},
      {"ERROR: structelem_2_structsegments: centre: should lie inside the element\n",
       [] {
         off.centerrow = 2;
         structelem_2_structsegments(&off);
       }},
      {"ERROR: structelem_2_structsegments: centre: should lie inside the element\n",
       [] {
         off.centerrow = -1;
         off.centercol = -1;  // the column alone would be taken
         structelem_2_structsegments(&off);
       }},
      {"ERROR: linesegmentation2dstat_dilate: layers: should be at least 1\n",
       [] {
         linesegmentation2dstat img = rt::to_ls(Mask(2, 2, 1));
         structsegments se = structsegments_alloc(1, 0, 0);
         se.layers = 0;
         linesegmentation2dstat_dilate(&img, &se);
       }},
  };
  for (const auto& t : cases) {
    const tt::ProcessResult r = tt::run_child(t.call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, t.line);
  }
  structelem_free(&off);
}

// A row of cols cells, members ('#') at the given columns.
std::string row_of(int32_t cols, std::initializer_list<int32_t> members) {
  std::string row(size_t(cols), '.');
  for (int32_t c : members) row[size_t(c)] = '#';
  return row;
}

// The centre column may lie anywhere, inside the element or not: it only shifts the offsets.
// Only a stored offset (a run's start or end) outside the signed 32-bit range or equal to the
// empty mark 65535 is refused; the centre row is still checked.
TEST(RunElement, CentreColumnAnywhere) {
  const std::string fn = "ERROR: structelem_2_structsegments: ";
  const std::string range = fn + "offset: should lie in the signed 32-bit range\n";
  const std::string mark = fn + "offset: should not equal the empty mark 65535\n";
  const std::string centre = fn + "centre: should lie inside the element\n";
  struct Case {
    std::vector<std::string> rows;
    int32_t cr, cc;
    std::string want;  // the tables, or the refusal
  };
  const std::vector<Case> cases = {
      {{"##"}, 0, -2, "1 0 0 | b: 2..3 a: -"},
      {{"##"}, 0, 2, "1 0 0 | b: -2..-1 a: -"},
      {{"##"}, 0, 1000000, "1 0 0 | b: -1000000..-999999 a: -"},
      {{"##"}, 0, -1000000, "1 0 0 | b: 1000000..1000001 a: -"},
      {{"#.#", "..."}, 1, 5, "2 1 0 | b: - -5..-5 a: - | b: - -3..-3 a: -"},
      {{"###"}, 0, INT32_MAX, "1 0 0 | b: -2147483647..-2147483645 a: -"},
      {{"#"}, 0, INT32_MIN + 1, "1 0 0 | b: 2147483647..2147483647 a: -"},
      {{"#"}, 0, INT32_MIN, range},
      {{".#"}, 0, INT32_MIN + 1, range},
      {{"."}, 0, INT32_MIN, "1 0 0 | b: - a: -"},  // no members, no offsets
      // Around the empty mark: an offset of 65535 is refused at a run's start or end; a member
      // inside a run stores none.
      {{"#"}, 0, -65535, mark},
      {{".#"}, 0, -65534, mark},
      {{"###"}, 0, -65533, mark},
      {{"#"}, 0, -65534, "1 0 0 | b: 65534..65534 a: -"},
      {{"#"}, 0, -65536, "1 0 0 | b: 65536..65536 a: -"},
      {{"#.#"}, 0, -65534, "2 0 0 | b: 65534..65534 a: - | b: 65536..65536 a: -"},
      {{"#####"}, 0, -65532, "1 0 0 | b: 65532..65536 a: -"},
      // Elements wider than 65535 columns: only the offsets count.
      {{row_of(70000, {0, 69999})}, 0, 0, "2 0 0 | b: 0..0 a: - | b: 69999..69999 a: -"},
      {{row_of(70000, {65535})}, 0, 0, mark},
      {{row_of(70000, {65535})}, 0, 1, "1 0 0 | b: 65534..65534 a: -"},
      // The centre row still lies inside the element.
      {{"#", "#"}, 2, -1, centre},
      {{"#"}, -1, 0, centre},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "centre (" << c.cr << ", " << c.cc << ")");
    auto convert = [&c] {
      const Mask m = rt::mask_of(c.rows);
      structelem s = to_structelem({m, std::clamp(c.cr, 0, m.rows - 1), c.cc});
      s.centerrow = c.cr;
      structsegments se = structelem_2_structsegments(&s);
      std::string got = dump(se);
      structsegments_free(&se);
      structelem_free(&s);
      return got;
    };
    rt::expect_conversion(convert, c.want);
  }
}

// Elements of every kind: symmetric, asymmetric, off-centre, several runs per row, without
// members, and larger than the images.
std::vector<Elem> elements() {
  std::vector<Elem> es = {
      {rt::mask_of({"#"}), 0, 0},
      {rt::mask_of({"###", "###", "###"}), 1, 1},
      {rt::mask_of({".#.", "###", ".#."}), 1, 1},
      {rt::mask_of({"#.#"}), 0, 1},
      {rt::mask_of({"...", "..."}), 1, 1},
      {rt::mask_of({"..##"}), 0, 0},                     // wholly right of the centre
      {rt::mask_of({"##..", "....", "...#"}), 2, 3},     // centre below and right of it
      {rt::mask_of({"#.#.#", ".....", "##.##"}), 0, 2},  // rows of several runs
      {rt::mask_of({"#", "#", "#", "#", "#", "#", "#"}), 5, 0},
      {rt::mask_of({"#......#........#"}), 0, 8},  // wider than the images
  };
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Elem e{rt::random_mask(seed, int32_t(1 + seed % 4), int32_t(2 + seed % 5), 0.5, 0),
           int32_t(seed % 2), int32_t(seed % 3)};
    e.cr = std::min(e.cr, e.m.rows - 1);
    e.cc = std::min(e.cc, e.m.cols - 1);
    es.push_back(e);
  }
  return es;
}

std::vector<Mask> images() {
  std::vector<Mask> ims = {Mask(1, 1, 1), Mask(3, 4, 0), Mask(2, 5, 1),
                           rt::mask_of({"#....#", "......", "...#..", "##...#"})};
  uint32_t seed = 100;
  for (auto [rows, cols] : {std::pair{1, 9}, {6, 1}, {9, 14}, {17, 23}})
    for (double d : {0.15, 0.5, 0.85}) ims.push_back(rt::random_mask(seed++, rows, cols, d, 0));
  ims.push_back(rt::random_mask(seed++, 20, 30, 0.5, 2));
  return ims;
}

// The dilation by every layer and by layer 0 and the erosion of m by the runs se of e equal the
// pixel references.
void expect_references(const Mask& m, const Elem& e, const structsegments& se) {
  linesegmentation2dstat img = rt::to_ls(m);
  linesegmentation2dstat_dilate(&img, &se);
  EXPECT_TRUE(rt::holds(img, ref_dilate(m, e)));
  tt::release(&img);
  img = rt::to_ls(m);
  linesegmentation2dstat_dilate_layer0(&img, &se);
  EXPECT_TRUE(rt::holds(img, ref_dilate(m, first_runs(e))));
  tt::release(&img);
  img = rt::to_ls(m);
  linesegmentation2dstat_erode(&img, &se);
  EXPECT_TRUE(rt::holds(img, ref_erode(m, e)));
  tt::release(&img);
}

TEST(RunDilate, EqualsThePixelReferenceAndTheByteDilation) {
  const std::vector<Elem> es = elements();
  for (const Mask& m : images()) {
    for (const Elem& e : es) {
      SCOPED_TRACE(::testing::Message() << "image\n"
                                        << m << "element (" << e.cr << "," << e.cc << ")\n"
                                        << e.m);
      structelem s = to_structelem(e);
      structsegments se = structelem_2_structsegments(&s);
      const Mask want = ref_dilate(m, e);
      EXPECT_EQ(want, byte_dilate(m, e));
      expect_references(m, e, se);

      linesegmentation2dstat img = rt::to_ls(m);
      linesegmentation2dstat_erode_layer0(&img, &se);
      EXPECT_TRUE(rt::holds(img, ref_erode(m, first_runs(e))));
      tt::release(&img);
      structsegments_free(&se);
      structelem_free(&s);
    }
  }
}

// With the centre column outside the element the dilations follow the definition all the same:
// the element placed with its centre on the pixel, without reflection; outside the image is 0
// (for the erosions, foreground).
TEST(RunDilate, CentreColumnOutsideTheElement) {
  const std::vector<Mask> ims = images();
  // The 1 x 2 element of ones with centercol -2 is the run {2, 3}: the byte element ..## with
  // its centre in column 0 is the same element.
  const Elem shifted{rt::mask_of({"##"}), 0, -2}, padded{rt::mask_of({"..##"}), 0, 0};
  structelem s = to_structelem(shifted);
  structsegments se = structelem_2_structsegments(&s);
  for (const Mask& m : ims) {
    SCOPED_TRACE(::testing::Message() << "image\n" << m);
    const Mask want = ref_dilate(m, shifted);
    EXPECT_EQ(want, byte_dilate(m, padded));
    linesegmentation2dstat img = rt::to_ls(m);
    linesegmentation2dstat_dilate(&img, &se);
    EXPECT_TRUE(rt::holds(img, want));
    tt::release(&img);
  }
  structsegments_free(&se);
  structelem_free(&s);

  // Every element with its centre column moved left, right, far off and to the ends of the
  // range (offsets near 2^31 and -2^31, none at the empty mark).
  for (Elem e : elements()) {
    for (int32_t cc : {-2, -1, e.m.cols, e.m.cols + 2, -30, 30, 1000000, -1000000, -65536, 65536,
                       INT32_MAX, INT32_MIN + 64}) {
      e.cc = cc;
      structelem el = to_structelem(e);
      structsegments sg = structelem_2_structsegments(&el);
      for (const Mask& m : ims) {
        SCOPED_TRACE(::testing::Message() << "image\n"
                                          << m << "element (" << e.cr << "," << e.cc << ")\n"
                                          << e.m);
        expect_references(m, e, sg);
      }
      structsegments_free(&sg);
      structelem_free(&el);
    }
  }
}

// On the widest image the offsets reach the 16-bit ends of the columns and beyond: a run shifted
// by 65534 columns lands in column 0 or in the last column, one shifted further drops out.
TEST(RunDilate, OffsetsAcrossTheWidestImage) {
  const Mask m = rt::wide_mask(5);
  auto dilated = [&m](const Elem& e, bool erode) {
    structelem s = to_structelem(e);
    structsegments se = structelem_2_structsegments(&s);
    linesegmentation2dstat img = rt::to_ls(m);
    (erode ? linesegmentation2dstat_erode : linesegmentation2dstat_dilate)(&img, &se);
    EXPECT_TRUE(rt::rows_maximal(img));
    Mask out = rt::raster(img);
    tt::release(&img);
    structsegments_free(&se);
    structelem_free(&s);
    return out;
  };
  const Mask one = rt::mask_of({"#"}), two = rt::mask_of({"##"});
  for (const Elem& e : {Elem{one, 0, -65534}, Elem{one, 0, 65534}, Elem{one, 0, -65536},
                        Elem{one, 0, 65536}, Elem{one, 0, -1000000}, Elem{one, 0, INT32_MAX},
                        Elem{two, 0, -65533}, Elem{two, 0, 65535}}) {
    SCOPED_TRACE(::testing::Message() << "centre column " << e.cc << " of " << e.m.cols);
    EXPECT_EQ(dilated(e, false), ref_dilate(m, e));
    EXPECT_EQ(dilated(e, true), ref_erode(m, e));
  }
  // An element wider than 65535 columns: members 131070 columns apart, offsets -65536 and 65534,
  // gives the union of the dilations by each member alone.
  Elem wide{rt::mask_of({row_of(131071, {0, 131070})}), 0, 65536};
  Mask want = ref_dilate(m, Elem{one, 0, 65536});
  const Mask right = ref_dilate(m, Elem{one, 0, -65534});
  for (size_t i = 0; i < want.px.size(); ++i) want.px[i] |= right.px[i];
  EXPECT_EQ(dilated(wide, false), want);
}

TEST(RunDilate, ByHand) {
  struct Case {
    std::vector<std::string> image, elem;
    int32_t cr, cc;
    bool layer0;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // 1,0,1 about its centre: both shifted copies, or only the leftmost element run's copy
      // (each run one column to the right).
      {{"..#....##."}, {"#.#"}, 0, 1, false, {".#.#..####"}},
      {{"..#....##."}, {"#.#"}, 0, 1, true, {"...#....##"}},
      // Runs two columns apart merge under {-1, 1}.
      {{"##..##...."}, {"###"}, 0, 1, false, {"#######..."}},
      // {2, 3}: [5, 5] gives [2, 3]; [0, 1] falls left of column 0. {5, 5} against [0, 0]:
      // nothing at all.
      {{".....#...."}, {"..##"}, 0, 0, false, {"..##......"}},
      {{"##........"}, {"..##"}, 0, 0, false, {".........."}},
      {{"#........."}, {".....#"}, 0, 0, false, {".........."}},
      // A pixel grows into a clipped 3x3 block.
      {{"#...", "....", "...."}, {"###", "###", "###"}, 1, 1, false, {"##..", "##..", "...."}},
  };
  for (const Case& c : cases) {
    structelem s = to_structelem({rt::mask_of(c.elem), c.cr, c.cc});
    structsegments se = structelem_2_structsegments(&s);
    linesegmentation2dstat img = rt::to_ls(rt::mask_of(c.image));
    (c.layer0 ? linesegmentation2dstat_dilate_layer0 : linesegmentation2dstat_dilate)(&img, &se);
    EXPECT_TRUE(rt::holds(img, rt::mask_of(c.want))) << c.image[0];
    tt::release(&img);
    structsegments_free(&se);
    structelem_free(&s);
  }
}

TEST(RunErode, ByHand) {
  // Without members the erosion turns everything into foreground; the border never eats in.
  structelem none = to_structelem({Mask(3, 3), 1, 1});
  structelem line = to_structelem({rt::mask_of({"###"}), 0, 1});
  structsegments sn = structelem_2_structsegments(&none), sl = structelem_2_structsegments(&line);
  linesegmentation2dstat img = rt::to_ls(rt::mask_of({"...###....", "#.........", "###......."}));
  linesegmentation2dstat_erode(&img, &sn);
  EXPECT_TRUE(rt::holds(img, Mask(3, 10, 1)));
  tt::release(&img);
  img = rt::to_ls(rt::mask_of({"...###....", "#.........", "###......."}));
  linesegmentation2dstat_erode(&img, &sl);
  EXPECT_TRUE(rt::holds(img, rt::mask_of({"....#.....", "..........", "##........"})));
  tt::release(&img);
  structsegments_free(&sn);
  structsegments_free(&sl);
  structelem_free(&none);
  structelem_free(&line);
}

}  // namespace
