/*
 * Tests byte dilation of 2D images and 3D volumes, and value operations on volumes, against plain
 * references. Random cases build an element with any centre, its list of member offsets, and input
 * cells holding fg, bg and a third value. Both forms of each dilation, the byte element and its
 * offset list, must then give the reference's cells exactly. Fixed cases check the direction of
 * the shift, that rows are read as they were before the dilation, and where offset lists end. Bad
 * centres and a mask that is too small must end a child process with its "ERROR: " line and status
 * 1.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "morphology/bytemorph.h"
#include "support/support.h"

namespace {

// Only FG and BG have a meaning; the reference starts every output cell at BG, so a third value
// such as 77 in the input always comes out as BG.
constexpr uint8_t FG = 200, BG = 3;

// A member's offset from the centre; output cell (i, j, k) reads input cell (i+ds, j+dr, k+dc).
struct Member {
  int ds, dr, dc;
};

// The dilation by definition: the OR over members of the input shifted by each member, no
// reflection, nothing from outside the volume.
std::vector<uint8_t> reference(const std::vector<uint8_t>& in, int S, int R, int C,
                               const std::vector<Member>& members) {
  std::vector<uint8_t> out(in.size(), BG);
  for (int i = 0; i < S; ++i)
    for (int j = 0; j < R; ++j)
      for (int k = 0; k < C; ++k)
        for (const Member& m : members) {
          // Example: an element of 1 x 2 with centre column 0 has dc 0 and 1, so output column k
          // turns fg when input column k or k+1 is fg, and runs grow one column to the left.
          const int a = i + m.ds, b = j + m.dr, c = k + m.dc;
          if (a >= 0 && a < S && b >= 0 && b < R && c >= 0 && c < C &&
              in[(size_t(a) * R + b) * C + c] == FG) {
            out[(size_t(i) * R + j) * C + k] = FG;
            // One fg hit settles the cell, so the other members need not be tried.
            break;
          }
        }
  return out;
}

bytematrix3d make_volume(const std::vector<uint8_t>& cells, int S, int R, int C) {
  bytematrix3d v = bytematrix3d_alloc(S, R, C);
  std::copy(cells.begin(), cells.end(), v.data);
  return v;
}
bytematrix make_image(const std::vector<uint8_t>& cells, int R, int C) {
  bytematrix m = bytematrix_alloc(R, C);
  std::copy(cells.begin(), cells.end(), m.data);
  return m;
}
std::vector<uint8_t> cells_of(const bytematrix3d& v) {
  return std::vector<uint8_t>(v.data, v.data + size_t(v.slices) * v.rows * v.cols);
}
std::vector<uint8_t> cells_of(const bytematrix& m) {
  return std::vector<uint8_t>(m.data, m.data + size_t(m.rows) * m.cols);
}

// Only cells equal to 1 are members; 0 and 2 both count as non-members, which the random elements
// use to test that a member is exactly 1.
std::vector<Member> members_of(const structelem3d& e) {
  std::vector<Member> m;
  for (int s = 0; s < e.slices; ++s)
    for (int r = 0; r < e.rows; ++r)
      for (int c = 0; c < e.cols; ++c)
        if (e.slicetable[s][r][c] == 1)
          m.push_back({s - e.centerslice, r - e.centerrow, c - e.centercol});
  return m;
}

// Cells fg, bg and a third value; elements of members, non-members (0 and 2), any centre.
struct Random {
  std::mt19937 rng;
  explicit Random(uint32_t seed) : rng(seed) {}
  int upto(int n) { return int(rng() % uint32_t(n)); }
  std::vector<uint8_t> cells(size_t n, int fg_percent) {
    std::vector<uint8_t> v(n);
    for (auto& x : v) {
      const int p = upto(100);
      // Of every 100 draws, those below fg_percent give FG and those from 95 up give 77, so inputs
      // always hold some third values when fg_percent is below 95.
      x = p < fg_percent ? FG : (p < 95 ? BG : 77);
    }
    return v;
  }
  structelem3d element(int slices, int rows, int cols, int full) {
    structelem3d e = structelem3d_alloc(slices, rows, cols, upto(slices), upto(rows), upto(cols));
    const int n = slices * rows * cols;
    // A full element has every cell a member; otherwise about one cell in four is 2 and the rest
    // split evenly between 0 and 1.
    for (int i = 0; i < n; ++i) e.data[i] = full ? 1 : uint8_t(upto(4) == 0 ? 2 : upto(2));
    return e;
  }
};

// The middle... or any one slice of a 3D element as a 2D element.
structelem slice_of(const structelem3d& e, int s) {
  structelem f = structelem_alloc(e.rows, e.cols, e.centerrow, e.centercol);
  // Copies rows*cols bytes starting at the slice's first row, so it relies on a slice's rows lying
  // one after another in memory.
  std::copy(e.slicetable[s][0], e.slicetable[s][0] + size_t(e.rows) * e.cols, f.data);
  return f;
}

}  // namespace

TEST(ByteDilate, MatchesReference2D) {
  Random rnd(11);
  for (int t = 0; t < 300; ++t) {
    const int R = 1 + rnd.upto(9), C = 1 + rnd.upto(150);
    // Every seventh case uses a full element, so all cells are members.
    const int full = t % 7 == 0;
    // Elements up to a few cells beyond the image, so some are larger than it.
    structelem3d e3 = rnd.element(1, 1 + rnd.upto(R + 3), 1 + rnd.upto(std::min(C + 4, 24)), full);
    if (t % 11 == 0) {  // wider than the image
      structelem3d_free(&e3);
      // From C+1 to C+5 columns: each row of members reaches past both ends of the image whatever
      // the centre.
      e3 = rnd.element(1, 1 + rnd.upto(3), C + 1 + rnd.upto(5), full);
    }
    structelem e = slice_of(e3, 0);
    const std::vector<uint8_t> in = rnd.cells(size_t(R) * C, 5 + rnd.upto(40));
    // e3 has one slice with centre slice 0, so all its members have ds 0 and the 3D reference with
    // S = 1 is the 2D dilation by e.
    const std::vector<uint8_t> want = reference(in, 1, R, C, members_of(e3));

    bytematrix a = make_image(in, R, C);
    bytematrix_dilate(&a, &e, FG, BG);
    ASSERT_EQ(cells_of(a), want) << "case " << t;
    structoffsets o = structelem_2_structoffsets(&e);
    bytematrix b = make_image(in, R, C);
    bytematrix_dilate_offsets(&b, &o, FG, BG);
    ASSERT_EQ(cells_of(b), want) << "case " << t;
    bytematrix_free(&a);
    bytematrix_free(&b);
    structoffsets_free(&o);
    structelem_free(&e);
    structelem3d_free(&e3);
  }
}

TEST(ByteDilate, MatchesReference3D) {
  Random rnd(12);
  for (int t = 0; t < 150; ++t) {
    const int S = 1 + rnd.upto(5), R = 1 + rnd.upto(7), C = 1 + rnd.upto(80);
    // Elements may have up to two slices and rows more than the volume, while columns stay at most
    // 12.
    structelem3d e = rnd.element(1 + rnd.upto(S + 2), 1 + rnd.upto(R + 2),
                                 1 + rnd.upto(std::min(C + 3, 12)), t % 5 == 0);
    const std::vector<uint8_t> in = rnd.cells(size_t(S) * R * C, 3 + rnd.upto(25));
    const std::vector<uint8_t> want = reference(in, S, R, C, members_of(e));

    bytematrix3d a = make_volume(in, S, R, C);
    bytematrix3d_dilate(&a, &e, FG, BG);
    ASSERT_EQ(cells_of(a), want) << "case " << t;
    structoffsets3d o = structelem3d_2_structoffsets3d(&e);
    bytematrix3d b = make_volume(in, S, R, C);
    bytematrix3d_dilate_offsets(&b, &o, FG, BG);
    ASSERT_EQ(cells_of(b), want) << "case " << t;

    // A volume of one slice dilates as its 2D image by the element's centre slice.
    if (S == 1) {
      // With one slice, members in any other slice always point outside the volume and add
      // nothing, so only the centre slice counts.
      structelem f = slice_of(e, e.centerslice);
      bytematrix m = make_image(in, R, C);
      bytematrix_dilate(&m, &f, FG, BG);
      EXPECT_EQ(cells_of(m), want);
      bytematrix_free(&m);
      structelem_free(&f);
    }
    bytematrix3d_free(&a);
    bytematrix3d_free(&b);
    structoffsets3d_free(&o);
    structelem3d_free(&e);
  }
}

TEST(ByteDilate, NoReflectionAndOriginalRows) {
  const std::string in =
      "..#...."
      "....##."
      "......."
      "#......";
  // Every cell of the rows x cols element is a member, with the centre at (cr, cc).
  auto run = [&](int rows, int cols, int cr, int cc) {
    structelem e = structelem_alloc(rows, cols, cr, cc);
    for (int i = 0; i < rows * cols; ++i) e.data[i] = 1;
    bytematrix m = bytematrix_alloc(4, 7);
    for (int i = 0; i < 28; ++i) m.data[i] = in[size_t(i)] == '#' ? FG : BG;
    bytematrix_dilate(&m, &e, FG, BG);
    std::string s;
    for (int i = 0; i < 28; ++i) s += m.data[i] == FG ? '#' : '.';
    bytematrix_free(&m);
    structelem_free(&e);
    return s;
  };
  // 1 x 2, centre column 0: runs grow one column to the left.
  EXPECT_EQ(run(1, 2, 0, 0),
            ".##...."
            "...###."
            "......."
            "#......");
  // 3 x 1, centre row 2: fg spreads to the two rows below, from the rows as they were.
  EXPECT_EQ(run(3, 1, 2, 0),
            "..#...."
            "..#.##."
            "..#.##."
            "#...##.");
}

TEST(ByteDilate, OffsetListsStopAtMarkOrRowEnd) {
  // Row 0: -1, 0, 2, then the mark; the cell behind the mark is never read as an offset.
  // Row 1: a full row (-1, 0, 1, 2) without a mark.
  structoffsets o = structoffsets_alloc(2, 4, 0, 1);
  // 65535 ends a row's offsets; row 0 holds columns -1, 0 and 2 at row offset 0, and row 1 fills
  // all four cells at row offset 1.
  const int32_t cells[8] = {-1, 0, 2, 65535, -1, 0, 1, 2};
  std::copy(cells, cells + 8, o.data);
  o.rowtable[0][3] = 65535;
  std::vector<uint8_t> in(3 * 9, BG);
  in[4] = FG;      // row 0, column 4
  in[9 + 8] = FG;  // row 1, column 8
  const std::vector<Member> members = {{0, 0, -1}, {0, 0, 0}, {0, 0, 2}, {0, 1, -1},
                                       {0, 1, 0},  {0, 1, 1}, {0, 1, 2}};
  bytematrix m = make_image(in, 3, 9);
  bytematrix_dilate_offsets(&m, &o, FG, BG);
  // The expected cells come from the seven members listed by hand, not from the offset list
  // itself.
  EXPECT_EQ(cells_of(m), reference(in, 1, 3, 9, members));
  bytematrix_free(&m);
  structoffsets_free(&o);
}

TEST(ByteDilate, EmptyElementAndEmptyImage) {
  structelem e = structelem_alloc(2, 2, 1, 1);
  // A newly allocated element is expected to have no members, so every cell, fg, bg or 77, becomes
  // BG.
  bytematrix m = make_image({FG, BG, 77, FG}, 2, 2);
  bytematrix_dilate(&m, &e, FG, BG);
  EXPECT_EQ(cells_of(m), (std::vector<uint8_t>{BG, BG, BG, BG}));
  bytematrix_free(&m);
  // An image of 0 rows must be left alone without reading any cell.
  bytematrix z = bytematrix_alloc(0, 5);
  bytematrix_dilate(&z, &e, FG, BG);
  bytematrix_free(&z);
  structelem_free(&e);
}

TEST(ByteDilate, RefusesCentreOutside) {
  const tt::ProcessResult r = tt::run_child([] {
    structelem e = structelem_alloc(3, 3, 1, 1);
    // Row 3 lies just past the last row of a 3-row element.
    e.centerrow = 3;
    bytematrix m = bytematrix_alloc(4, 4);
    bytematrix_dilate(&m, &e, FG, BG);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: bytematrix_dilate: centre: should lie inside the element\n");
  const tt::ProcessResult r3 = tt::run_child([] {
    structoffsets3d e = structoffsets3d_alloc(1, 1, 1, 0, 0, 0);
    // Slice -1 lies before the first slice of the element.
    e.centerslice = -1;
    bytematrix3d v = bytematrix3d_alloc(2, 2, 2);
    bytematrix3d_dilate_offsets(&v, &e, FG, BG);
  });
  EXPECT_EQ(r3.status, 1);
  EXPECT_EQ(r3.out, "ERROR: bytematrix3d_dilate_offsets: centre: should lie inside the element\n");
}

TEST(ByteValue, Operations3D) {
  // Volume, mask and the result of each operation, cell by cell (2 x 1 x 3 voxels).
  const std::vector<uint8_t> vol = {FG, BG, 77, BG, FG, 9};
  const std::vector<uint8_t> mask = {BG, FG, FG, 77, BG, FG};
  struct Case {
    const char* name;
    std::vector<uint8_t> want;
  };
  // From the expected cells: swap turns FG into BG and every other value into FG, copy_value sets
  // FG where the mask is FG, and copy_other sets FG where the mask is not FG.
  const std::vector<Case> cases = {
      {"swap", {BG, FG, FG, FG, BG, FG}},
      {"copy_value", {FG, FG, FG, BG, FG, FG}},
      {"copy_other", {FG, BG, 77, FG, FG, 9}},
  };
  for (const Case& c : cases) {
    bytematrix3d v = make_volume(vol, 2, 1, 3);
    bytematrix3d m = make_volume(mask, 2, 1, 3);
    const std::string n = c.name;
    if (n == "swap") bytematrix3d_swap_value(&v, FG, BG);
    if (n == "copy_value") bytematrix3d_copy_value(&v, &m, FG);
    if (n == "copy_other") bytematrix3d_copy_other(&v, &m, FG);
    EXPECT_EQ(cells_of(v), c.want) << n;
    if (n == "swap") {  // twice: the fg / bg volume comes back, the third values become bg
      bytematrix3d_swap_value(&v, FG, BG);
      EXPECT_EQ(cells_of(v), (std::vector<uint8_t>{FG, BG, BG, BG, FG, BG}));
    }
    bytematrix3d_free(&v);
    bytematrix3d_free(&m);
  }
  // A volume as its own mask: nothing changes.
  bytematrix3d v = make_volume(vol, 2, 1, 3);
  // The volume and its mask are the same buffer: cells that are FG stay FG and the others keep
  // their values.
  bytematrix3d_copy_value(&v, &v, FG);
  EXPECT_EQ(cells_of(v), vol);
  bytematrix3d_free(&v);
}

TEST(ByteValue, RefusesSmallMask) {
  const tt::ProcessResult r = tt::run_child([] {
    // The mask has 3 columns against the volume's 4, with slices and rows equal.
    bytematrix3d v = bytematrix3d_alloc(2, 3, 4), m = bytematrix3d_alloc(2, 3, 3);
    bytematrix3d_copy_other(&v, &m, FG);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "ERROR: bytematrix3d_copy_other: mask: should be at least as large as the volume\n");
}
