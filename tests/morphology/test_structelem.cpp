/*
 * Exercises the structuring-element allocators and the conversion from element to offset lists.
 * The 2D and 3D allocators must point their row and slice tables into one zeroed data block, fill
 * offsets tables with 65535, and leave every field zero or null after free, even when free is
 * called twice. The conversion packs each row's member columns, taken relative to the centre
 * column, at the row's start and pads the rest with 65535. Bad geometry must end the process with
 * one exact error line.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "morphology/structelem.h"
#include "support/support.h"

namespace {

// Copies row r of an offsets table, all cols slots including the 65535 padding after the last
// member.
std::vector<int32_t> row_of(const structoffsets& o, int32_t r) {
  return std::vector<int32_t>(o.rowtable[r], o.rowtable[r] + o.cols);
}

}  // namespace

TEST(StructElem, AllocLaysOutTablesAndFreeTwice) {
  structelem e = structelem_alloc(3, 5, 1, 4);
  EXPECT_EQ(e.rows, 3);
  EXPECT_EQ(e.cols, 5);
  EXPECT_EQ(e.centerrow, 1);
  EXPECT_EQ(e.centercol, 4);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(e.rowtable[r], e.data + r * 5);
    for (int c = 0; c < 5; ++c) EXPECT_EQ(e.rowtable[r][c], 0);
  }
  structelem_free(&e);
  // The second free must do nothing harmful, because the first has already zeroed the sizes and
  // nulled the pointers.
  structelem_free(&e);
  EXPECT_EQ(e.rows | e.cols | e.centerrow | e.centercol, 0);
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.rowtable, nullptr);

  structoffsets o = structoffsets_alloc(2, 3, 0, 0);
  // Every slot of a fresh offsets table starts at 65535, the padding value.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(o.data[i], 65535);
  EXPECT_EQ(o.rowtable[1], o.data + 3);
  structoffsets_free(&o);
  structoffsets_free(&o);
  EXPECT_EQ(o.data, nullptr);

  structelem3d v = structelem3d_alloc(2, 3, 4, 1, 2, 0);
  EXPECT_EQ(v.slices, 2);
  EXPECT_EQ(v.centerslice, 1);
  EXPECT_EQ(v.slicetable[1], v.rowtable + 3);
  // Row 2 of slice 1 in 3 x 4 slices begins at (1 x 3 + 2) x 4 = 20.
  EXPECT_EQ(v.slicetable[1][2], v.data + 20);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(v.data[i], 0);
  structelem3d_free(&v);
  structelem3d_free(&v);
  EXPECT_EQ(v.slices | v.rows | v.cols | v.centerslice | v.centerrow | v.centercol, 0);
  EXPECT_EQ(v.slicetable, nullptr);

  structoffsets3d w = structoffsets3d_alloc(2, 1, 2, 0, 0, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.data[i], 65535);
  EXPECT_EQ(w.slicetable[1][0], w.data + 2);
  structoffsets3d_free(&w);
  structoffsets3d_free(&w);
  EXPECT_EQ(w.rowtable, nullptr);
}

TEST(StructElem, ConversionPacksMemberOffsets) {
  structelem e = structelem_alloc(3, 5, 1, 2);
  const uint8_t cells[3][5] = {{0, 1, 1, 0, 1}, {2, 0, 0, 0, 0}, {1, 1, 1, 1, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) e.rowtable[r][c] = cells[r][c];
  structoffsets o = structelem_2_structoffsets(&e);
  EXPECT_EQ(o.rows, 3);
  EXPECT_EQ(o.cols, 5);
  EXPECT_EQ(o.centerrow, 1);
  EXPECT_EQ(o.centercol, 2);
  // Centre column 2: the members at columns 1, 2 and 4 give -1, 0 and 2, packed from the left.
  EXPECT_EQ(row_of(o, 0), (std::vector<int32_t>{-1, 0, 2, 65535, 65535}));
  // A cell holding 2 is no member.
  EXPECT_EQ(row_of(o, 1), (std::vector<int32_t>(5, 65535)));
  // A full row has no end mark.
  EXPECT_EQ(row_of(o, 2), (std::vector<int32_t>{-2, -1, 0, 1, 2}));
  structoffsets_free(&o);
  structelem_free(&e);

  structelem3d v = structelem3d_alloc(2, 2, 3, 0, 1, 0);
  v.slicetable[0][0][2] = 1;
  v.slicetable[1][1][0] = 1;
  v.slicetable[1][1][1] = 1;
  // The members (0,0,2), (1,1,0) and (1,1,1) with centre column 0 give the offsets 2, 0 and 1.
  // Each slice-row of 3 slots is packed on its own, which the expected data below shows.
  structoffsets3d w = structelem3d_2_structoffsets3d(&v);
  EXPECT_EQ(w.slices, 2);
  EXPECT_EQ(w.centerslice, 0);
  EXPECT_EQ(w.centerrow, 1);
  const std::vector<int32_t> want = {2,     65535, 65535, 65535, 65535, 65535,
                                     65535, 65535, 65535, 0,     1,     65535};
  EXPECT_EQ(std::vector<int32_t>(w.data, w.data + 12), want);
  structoffsets3d_free(&w);
  structelem3d_free(&v);
}

TEST(StructElem, RefusesBadGeometry) {
  struct Case {
    std::function<void()> make;
    std::string out;
  };
  const std::vector<Case> cases = {
      {[] { structelem_alloc(3, 3, 3, 1); },
       "ERROR: structelem_alloc: centre: should lie inside the element\n"},
      {[] { structelem_alloc(3, 3, 1, -1); },
       "ERROR: structelem_alloc: centre: should lie inside the element\n"},
      {[] { structelem_alloc(0, 0, 0, 0); },
       "ERROR: structelem_alloc: centre: should lie inside the element\n"},
      {[] { structoffsets_alloc(-1, 3, 0, 0); },
       "ERROR: structoffsets_alloc: size: should not be negative\n"},
      {[] { structoffsets_alloc(1, 65536, 0, 0); },
       "ERROR: structoffsets_alloc: cols: offset lists should be <= 65535 columns wide\n"},
      {[] { structelem3d_alloc(0, 3, 3, 0, 1, 1); },
       "ERROR: structelem3d_alloc: centre: should lie inside the element\n"},
      {[] { structoffsets3d_alloc(2, 3, 3, 2, 1, 1); },
       "ERROR: structoffsets3d_alloc: centre: should lie inside the element\n"},
      {[] {
         structelem e = structelem_alloc(1, 3, 0, 1);
         // Moving the centre past the 3 columns after allocation makes the conversion's own centre
         // check fail.
         e.centercol = 5;
         structelem_2_structoffsets(&e);
       },
       "ERROR: structelem_2_structoffsets: centre: should lie inside the element\n"},
  };
  for (const Case& c : cases) {
    // Each case runs in a child process, which must exit with status 1 and print exactly the
    // expected line.
    const tt::ProcessResult r = tt::run_child(c.make);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
}
