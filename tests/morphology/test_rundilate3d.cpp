// 3D run structuring elements and the 3D run dilation, against a voxel reference, the byte
// dilation of the same volume, and the 2D run dilation on one-slice volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "morphology/bytemorph.h"
#include "morphology/run3d_support.h"
#include "morphology/run_support.h"
#include "morphology/rundilate.h"
#include "morphology/rundilate3d.h"
#include "morphology/runelem3d.h"
#include "seg3d/label3d.h"
#include "support/oracle.h"
#include "support/support.h"

namespace {

using rt3::Vol;

struct Elem3 {
  Vol m;  // cells: 1 a member; any other value is not
  int32_t cs, cr, cc;
};

// The byte element of e. Its constructor keeps the centre inside the element; a centre column
// outside it (which the run conversion takes, the byte dilation does not) is set afterwards.
structelem3d to_structelem3d(const Elem3& e) {
  const bool outside = e.m.cols > 0 && (e.cc < 0 || e.cc >= e.m.cols);
  structelem3d s =
      structelem3d_alloc(e.m.slices, e.m.rows, e.m.cols, e.cs, e.cr, outside ? 0 : e.cc);
  s.centercol = e.cc;
  for (int32_t k = 0; k < e.m.slices; ++k)
    for (int32_t r = 0; r < e.m.rows; ++r)
      for (int32_t c = 0; c < e.m.cols; ++c) s.slicetable[k][r][c] = e.m.at(k, r, c);
  return s;
}

// The definition: (s, r, c) is set when a member at offset (ds, dr, dc) covers a set voxel.
Vol ref_dilate(const Vol& v, const Elem3& e) {
  Vol out(v.slices, v.rows, v.cols);
  for (int32_t s = 0; s < v.slices; ++s)
    for (int32_t r = 0; r < v.rows; ++r)
      for (int32_t c = 0; c < v.cols; ++c) {
        bool hit = false;
        for (int32_t k = 0; k < e.m.slices && !hit; ++k)
          for (int32_t i = 0; i < e.m.rows && !hit; ++i)
            for (int32_t j = 0; j < e.m.cols && !hit; ++j) {
              const int64_t q = int64_t(s) + k - e.cs, p = int64_t(r) + i - e.cr,
                            o = int64_t(c) + j - e.cc;
              hit = e.m.at(k, i, j) == 1 && v.inside(q, p, o) && v.at(q, p, o);
            }
        out.at(s, r, c) = hit;
      }
  return out;
}

Vol byte_dilate(const Vol& v, const Elem3& e) {
  bytematrix3d b = bytematrix3d_alloc(v.slices, v.rows, v.cols);
  for (size_t i = 0; i < v.vx.size(); ++i) b.data[i] = v.vx[i] ? 255 : 0;
  structelem3d s = to_structelem3d(e);
  bytematrix3d_dilate(&b, &s, 255, 0);
  Vol out(v.slices, v.rows, v.cols);
  for (size_t i = 0; i < v.vx.size(); ++i) out.vx[i] = b.data[i] == 255;
  structelem3d_free(&s);
  bytematrix3d_free(&b);
  return out;
}

// The element reduced to the leftmost run of each of its rows.
Elem3 first_runs(const Elem3& e) {
  Elem3 f = e;
  for (int32_t k = 0; k < e.m.slices; ++k)
    for (int32_t r = 0; r < e.m.rows; ++r) {
      int32_t c = 0;
      while (c < e.m.cols && e.m.at(k, r, c) != 1) ++c;
      while (c < e.m.cols && e.m.at(k, r, c) == 1) ++c;
      for (; c < e.m.cols; ++c) f.m.at(k, r, c) = 0;
    }
  return f;
}

template <class Volume>
Vol run_dilate(const Vol& v, const Elem3& e, bool all_layers) {
  Volume ls = rt3::to_ls<Volume>(v);
  structelem3d s = to_structelem3d(e);
  structsegments3d se = structelem3d_2_structsegments3d(&s);
  if (all_layers)
    linesegmentation3d_dilate(&ls, &se);
  else
    linesegmentation3d_dilate_layer0(&ls, &se);
  EXPECT_TRUE(rt3::rows_maximal(ls));
  Vol out = rt3::raster(ls);
  structsegments3d_free(&se);
  structsegments3d_free(&se);  // a released element may be released again
  structelem3d_free(&s);
  tt::release(&ls);
  return out;
}

Elem3 full(int32_t s, int32_t r, int32_t c, int32_t cs, int32_t cr, int32_t cc) {
  return Elem3{Vol(s, r, c, 1), cs, cr, cc};
}

// Random elements of every shape, rows with several runs among them; cells of 2 are no members.
Elem3 random_elem(uint32_t seed, int32_t s, int32_t r, int32_t c) {
  Elem3 e{rt3::random_vol(seed, s, r, c, 0.55, 0), 0, 0, 0};
  for (size_t i = 0; i < e.m.vx.size(); i += 7)
    if (!e.m.vx[i]) e.m.vx[i] = 2;
  e.cs = int32_t(seed % uint32_t(s));
  e.cr = int32_t((seed / 3) % uint32_t(r));
  e.cc = int32_t((seed / 7) % uint32_t(c));
  return e;
}

std::vector<Elem3> elements() {
  std::vector<Elem3> out = {
      full(1, 1, 1, 0, 0, 0),           // the centre cell alone
      full(3, 3, 3, 1, 1, 1),           // the cube
      full(3, 3, 3, 0, 2, 0),           // the cube off centre
      full(3, 1, 1, 1, 0, 0),           // along the slices
      full(2, 1, 1, 0, 0, 0),           // towards the slice before only
      full(7, 1, 2, 3, 0, 1),           // deeper than the volumes
      full(1, 9, 1, 0, 4, 0),           // taller than some volumes
      Elem3{Vol(2, 3, 3, 0), 1, 1, 1},  // no members
  };
  Elem3 holes{Vol(2, 2, 3, 1), 0, 1, 1};  // rows 1, 0, 1: two layers
  holes.m.at(0, 0, 1) = holes.m.at(1, 1, 1) = 0;
  out.push_back(holes);
  uint32_t seed = 11;
  for (auto [s, r, c] : {std::tuple{2, 3, 5}, {3, 2, 4}, {1, 3, 6}, {4, 1, 3}, {3, 4, 2}})
    out.push_back(random_elem(seed += 13, s, r, c));
  return out;
}

std::vector<Vol> volumes() {
  std::vector<Vol> out;
  out.emplace_back(2, 3, 4, 0);
  out.emplace_back(3, 3, 5, 1);
  Vol dot(3, 4, 5);
  dot.at(1, 2, 2) = 1;
  out.push_back(dot);
  Vol corner(2, 2, 6);
  corner.at(0, 0, 0) = corner.at(1, 1, 5) = 1;
  out.push_back(corner);
  uint32_t seed = 300;
  out.push_back(rt3::random_vol(seed++, 1, 7, 13, 0.3, 0));
  out.push_back(rt3::random_vol(seed++, 2, 5, 1, 0.5, 0));
  out.push_back(rt3::random_vol(seed++, 5, 6, 17, 0.2, 0));
  out.push_back(rt3::random_vol(seed++, 6, 9, 23, 0.5, 1));
  return out;
}

TEST(RunDilate3d, EqualsTheVoxelReferenceAndTheByteDilation) {
  const std::vector<Elem3> elems = elements();
  for (const Vol& v : volumes())
    for (const Elem3& e : elems) {
      SCOPED_TRACE(::testing::Message()
                   << "volume\n"
                   << v << "element " << e.cs << "," << e.cr << "," << e.cc << "\n"
                   << e.m);
      const Vol want = ref_dilate(v, e);
      EXPECT_EQ(byte_dilate(v, e), want);
      EXPECT_EQ(run_dilate<linesegmentation3d>(v, e, true), want);
      EXPECT_EQ(run_dilate<linesegmentation3dstat>(v, e, true), want);
      const Vol want0 = ref_dilate(v, first_runs(e));
      EXPECT_EQ(run_dilate<linesegmentation3d>(v, e, false), want0);
      EXPECT_EQ(run_dilate<linesegmentation3dstat>(v, e, false), want0);
    }
}

// On one slice only the element's centre slice reaches: the 2D run dilation by that slice.
TEST(RunDilate3d, OneSliceEqualsTwoD) {
  for (const Elem3& e : elements()) {
    const Vol v = rt3::random_vol(401, 1, 11, 19, 0.25, 0);
    rt::Elem plane{rt::Mask(e.m.rows, e.m.cols), e.cr, e.cc};
    for (int32_t r = 0; r < e.m.rows; ++r)
      for (int32_t c = 0; c < e.m.cols; ++c) plane.m.at(r, c) = e.m.at(e.cs, r, c) == 1;
    structelem s2 = rt::to_structelem(plane);
    structsegments se2 = structelem_2_structsegments(&s2);
    linesegmentation2dstat img = tt::make_ls2dstat(v.vx.data(), v.rows, v.cols);
    linesegmentation2dstat_dilate(&img, &se2);
    linesegmentation3dstat vol = rt3::to_ls<linesegmentation3dstat>(v);
    structelem3d s3 = to_structelem3d(e);
    structsegments3d se3 = structelem3d_2_structsegments3d(&s3);
    linesegmentation3d_dilate(&vol, &se3);
    for (int32_t r = 0; r < v.rows; ++r) {
      ASSERT_EQ(vol.rowtable[r].count, img.rowtable[r].count);
      for (int32_t i = 0; i < img.rowtable[r].count; ++i) {
        EXPECT_EQ(vol.rowtable[r].data[i].columnstart, img.rowtable[r].data[i].columnstart);
        EXPECT_EQ(vol.rowtable[r].data[i].columnend, img.rowtable[r].data[i].columnend);
      }
    }
    structsegments3d_free(&se3);
    structelem3d_free(&s3);
    structsegments_free(&se2);
    structelem_free(&s2);
    tt::release(&vol);
    tt::release(&img);
  }
}

// The region array of a labelled volume is left as it was.
TEST(RunDilate3d, RegionsKept) {
  linesegmentation3dstat v =
      rt3::to_ls<linesegmentation3dstat>(rt3::random_vol(17, 3, 5, 8, 0.3, 0));
  tt::captured([&] { linesegmentation3dstat_cc6(&v, 0); });
  const int32_t nregions = v.nregions, count = v.regions.count;
  const region3dstat* data = v.regions.data;
  structelem3d s = to_structelem3d(full(3, 3, 3, 1, 1, 1));
  structsegments3d se = structelem3d_2_structsegments3d(&s);
  linesegmentation3d_dilate(&v, &se);
  EXPECT_EQ(v.nregions, nregions);
  EXPECT_EQ(v.regions.count, count);
  EXPECT_EQ(v.regions.data, data);
  structsegments3d_free(&se);
  structelem3d_free(&s);
  tt::release(&v);
}

// Volumes without slices, rows or columns stay as they are.
TEST(RunDilate3d, EmptyDimensions) {
  for (auto [s, r, c] : {std::tuple{0, 3, 4}, {2, 0, 4}, {2, 3, 0}})
    for (const Elem3& e : {full(3, 3, 3, 1, 1, 1), full(1, 1, 3, 0, 0, 0)})
      EXPECT_EQ(run_dilate<linesegmentation3d>(Vol(s, r, c), e, true), Vol(s, r, c));
}

std::string show(const structsegment& s) {
  return structsegment_is_empty(s) ? "-" : std::to_string(s.start) + ".." + std::to_string(s.end);
}
// The tables as text, per layer and table, the slice groups separated by "/".
std::string dump(const structsegments3d& se) {
  std::string o = std::to_string(se.layers) + " " + std::to_string(se.slicesbefore) + " " +
                  std::to_string(se.slicesafter) + " " + std::to_string(se.rowsbefore) + " " +
                  std::to_string(se.rowsafter);
  auto table = [&](const char* name, structsegment*** t, int32_t ns, int32_t nr) {
    o += std::string(" ") + name + ":";
    for (int32_t ds = 0; ds <= ns; ++ds) {
      if (ds) o += " /";
      for (int32_t dr = 0; dr <= nr; ++dr) o += " " + show(t[0][ds][dr]);
    }
  };
  for (int32_t l = 0; l < se.layers; ++l) {
    structsegment*** p[4] = {se.beforebefore, se.beforeafter, se.afterbefore, se.afterafter};
    for (auto& t : p) t += l;
    o += " |";
    table("bb", p[0], se.slicesbefore, se.rowsbefore);
    table("ba", p[1], se.slicesbefore, se.rowsafter);
    table("ab", p[2], se.slicesafter, se.rowsbefore);
    table("aa", p[3], se.slicesafter, se.rowsafter);
  }
  return o;
}

TEST(RunElement3d, FromMask) {
  struct Case {
    Elem3 e;
    const char* want;
  };
  Elem3 two{Vol(2, 2, 3, 1), 0, 1, 1};
  two.m.at(0, 0, 1) = 0;  // slice 0 row 0: 1 0 1
  two.m.at(1, 1, 0) = 2;  // not a member
  const Case cases[] = {
      {full(3, 3, 3, 1, 1, 1),
       "1 1 1 1 1 | bb: -1..1 -1..1 / -1..1 -1..1 ba: - -1..1 / - -1..1 ab: - - / -1..1 -1..1 "
       "aa: - - / - -1..1"},
      {two,  // centre row first (dr 0), then the row above
       "2 0 1 1 0 | bb: -1..1 -1..-1 ba: - ab: - - / 0..1 -1..1 aa: - / - | bb: - 1..1 ba: - "
       "ab: - - / - - aa: - / -"},
      {Elem3{Vol(2, 1, 4, 0), 1, 0, 3}, "1 1 0 0 0 | bb: - / - ba: - / - ab: - aa: -"},
  };
  for (const Case& k : cases) {
    structelem3d s = to_structelem3d(k.e);
    structsegments3d se = structelem3d_2_structsegments3d(&s);
    EXPECT_EQ(dump(se), k.want);
    structsegments3d_free(&se);
    EXPECT_EQ(se.layers, 0);
    EXPECT_EQ(se.pairs, nullptr);
    structelem3d_free(&s);
  }
}

// As in 2D: the centre column may lie anywhere; a stored offset outside the signed 32-bit range
// or equal to the empty mark is refused, and so is a centre slice or row outside the element.
TEST(RunElement3d, CentreColumnAnywhere) {
  const std::string fn = "ERROR: structelem3d_2_structsegments3d: ";
  const std::string range = fn + "offset: should lie in the signed 32-bit range\n";
  const std::string mark = fn + "offset: should not equal the empty mark 65535\n";
  const std::string centre = fn + "centre: should lie inside the element\n";
  Elem3 wide{Vol(1, 1, 70000, 0), 0, 0, 0};
  wide.m.at(0, 0, 0) = wide.m.at(0, 0, 69999) = 1;
  const struct {
    Elem3 e;
    std::string want;
  } cases[] = {
      {full(2, 1, 2, 0, 0, -2), "1 0 1 0 0 | bb: 2..3 ba: - ab: - / 2..3 aa: - / -"},
      {full(1, 1, 1, 0, 0, 1000000), "1 0 0 0 0 | bb: -1000000..-1000000 ba: - ab: - aa: -"},
      {full(1, 1, 1, 0, 0, -65536), "1 0 0 0 0 | bb: 65536..65536 ba: - ab: - aa: -"},
      {full(1, 1, 2, 0, 0, INT32_MIN + 2),
       "1 0 0 0 0 | bb: 2147483646..2147483647 ba: - ab: - aa: -"},
      {wide, "2 0 0 0 0 | bb: 0..0 ba: - ab: - aa: - | bb: 69999..69999 ba: - ab: - aa: -"},
      {full(1, 1, 2, 0, 0, INT32_MIN + 1), range},
      {full(2, 1, 1, 1, 0, -65535), mark},
      {full(1, 2, 3, 0, 1, -65533), mark},
      {full(2, 1, 1, 2, 0, 0), centre},
      {full(1, 2, 1, 0, -1, 5), centre},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "centre " << k.e.cs << "," << k.e.cr << "," << k.e.cc);
    auto convert = [&k] {
      Elem3 inside = k.e;
      inside.cs = std::clamp(inside.cs, 0, inside.m.slices - 1);
      inside.cr = std::clamp(inside.cr, 0, inside.m.rows - 1);
      structelem3d s = to_structelem3d(inside);
      s.centerslice = k.e.cs;
      s.centerrow = k.e.cr;
      structsegments3d se = structelem3d_2_structsegments3d(&s);
      std::string got = dump(se);
      structsegments3d_free(&se);
      structelem3d_free(&s);
      return got;
    };
    rt::expect_conversion(convert, k.want);
  }
}

// The dilations with the centre column outside the element follow the definition: the 2 x 1 x 2
// element of ones with centercol -2 against the byte dilation of the same element padded to
// centre column 0, and every element with its centre column moved against the voxel reference.
TEST(RunDilate3d, CentreColumnOutsideTheElement) {
  Elem3 padded{Vol(2, 1, 4, 1), 0, 0, 0};
  padded.m.at(0, 0, 0) = padded.m.at(0, 0, 1) = padded.m.at(1, 0, 0) = padded.m.at(1, 0, 1) = 0;
  const Elem3 shifted = full(2, 1, 2, 0, 0, -2);
  for (const Vol& v : volumes()) {
    const Vol want = ref_dilate(v, shifted);
    EXPECT_EQ(byte_dilate(v, padded), want) << v;
    EXPECT_EQ(run_dilate<linesegmentation3d>(v, shifted, true), want) << v;
  }
  for (Elem3 e : elements())
    for (int32_t cc : {-2, e.m.cols + 1, 1000000, -1000000, -65536, INT32_MAX, INT32_MIN + 64}) {
      e.cc = cc;
      for (const Vol& v : volumes()) {
        SCOPED_TRACE(::testing::Message()
                     << "volume\n"
                     << v << "element " << e.cs << "," << e.cr << "," << e.cc << "\n"
                     << e.m);
        EXPECT_EQ(run_dilate<linesegmentation3dstat>(v, e, true), ref_dilate(v, e));
        EXPECT_EQ(run_dilate<linesegmentation3d>(v, e, false), ref_dilate(v, first_runs(e)));
      }
    }
}

TEST(RunElement3d, RefusedElements) {
  struct Case {
    std::function<void()> call;
    const char* want;
  };
  const Case cases[] = {
      {[] { structsegments3d_alloc(0, 1, 1, 1, 1); },
       "ERROR: structsegments3d_alloc: layers: should be at least 1\n"},
      {[] { structsegments3d_alloc(1, -1, 1, 1, 1); },
       "ERROR: structsegments3d_alloc: slices: should not be negative\n"},
      {[] { structsegments3d_alloc(1, 1, 1, 1, -1); },
       "ERROR: structsegments3d_alloc: rows: should not be negative\n"},
      {[] {
         structelem3d s = structelem3d_alloc(2, 2, 2, 0, 0, 0);
         s.centerslice = 2;
         structelem3d_2_structsegments3d(&s);
       },
       "ERROR: structelem3d_2_structsegments3d: centre: should lie inside the element\n"},
      {[] {
         linesegmentation3d v = rt3::to_ls<linesegmentation3d>(Vol(2, 2, 2, 1));
         structsegments3d se{};
         linesegmentation3d_dilate(&v, &se);
       },
       "ERROR: linesegmentation3d_dilate: layers: should be at least 1\n"},
      {[] {
         linesegmentation3dstat v = rt3::to_ls<linesegmentation3dstat>(Vol(2, 2, 2, 1));
         structsegments3d se{};
         se.layers = 1;
         se.slicesafter = -1;
         linesegmentation3d_dilate_layer0(&v, &se);
       },
       "ERROR: linesegmentation3d_dilate_layer0: slices: should not be negative\n"},
  };
  for (const Case& k : cases) {
    const tt::ProcessResult r = tt::run_child(k.call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, k.want);
  }
}

}  // namespace
