// Region operations on labelled images: find, keep, alloc-like, add-region, sort-rows, for the
// plain and the stat image; find with a minimum surface for the stat image.
#include <gtest/gtest.h>

#include <map>

#include "support/support.h"
#include "seg2d/label2d.h"
#include "seg2d/test_ops_api.h"
#include "support/oracle.h"

namespace {

using tt::api;
using tt::run_cols;

// Regions in 4-neighbourhood, in the order of their first run: A (0), B (1), C (2, touching B
// only diagonally), D (3, a ring around the hole at row 4, column 2), E (4).
const std::vector<std::string> kTable = {
    "##..#...",  //
    "##..##..",  //
    "......#.",  //
    ".###....",  //
    ".#.#..##",  //
    ".###..##",  //
};
const std::vector<int> kOwner = {
    0,  0,  -1, -1, 1,  -1, -1, -1,  //
    0,  0,  -1, -1, 1,  1,  -1, -1,  //
    -1, -1, -1, -1, -1, -1, 2,  -1,  //
    -1, 3,  3,  3,  -1, -1, -1, -1,  //
    -1, 3,  -1, 3,  -1, -1, 4,  4,   //
    -1, 3,  3,  3,  -1, -1, 4,  4,   //
};
constexpr int kRows = 6, kCols = 8;

template <class Image>
Image labelled_table() {
  return tt::labelled<Image>(kTable);
}

// The pixels of the given regions of the table, as 255 on 0.
std::vector<uint8_t> pixels_of(std::initializer_list<int> regions) {
  std::vector<uint8_t> px(kOwner.size(), 0);
  for (size_t i = 0; i < px.size(); ++i)
    for (int g : regions)
      if (kOwner[i] == g) px[i] = 255;
  return px;
}

template <class Image>
std::vector<uint8_t> raster(const Image& img) {
  std::vector<uint8_t> px(static_cast<size_t>(img.rows) * img.cols);
  api<Image>::ls_2_bin(&img, 255, 0, px.data());
  return px;
}

template <class Image>
class Ops : public ::testing::Test {};
TYPED_TEST_SUITE(Ops, tt::image_types);

TYPED_TEST(Ops, FindRegionTakesTheFirstRunInTheWindow) {
  using A = api<TypeParam>;
  TypeParam img = labelled_table<TypeParam>();
  struct Case {
    int row, col, d, region;  // -1: none
  };
  const Case cases[] = {
      {0, 0, 0, 0},   {0, 2, 0, -1},  {0, 2, 1, 0},   {2, 6, 0, 2},        {2, 5, 0, -1},
      {2, 5, 1, 1},   {4, 2, 0, -1},  {4, 2, 1, 3},   {-1, 0, 1, 0},       {6, 7, 1, 4},
      {3, 7, -1, -1}, {2, 7, 0, -1},  {2, 7, 1, 2},   {100, 100, 1000, 0}, {5, 0, 0, -1},
      {4, 7, 0, 4},   {-5, 0, 4, -1}, {3, 12, 3, -1},
  };
  for (const Case& c : cases) {
    const auto* got = A::find_region(&img, c.row, c.col, c.d);
    const auto* want = c.region < 0 ? nullptr : &img.regions.data[c.region];
    EXPECT_EQ(got, want) << c.row << "," << c.col << " d " << c.d;
  }
  // Every foreground pixel finds its own region with d 0.
  for (int r = 0; r < kRows; ++r)
    for (int col = 0; col < kCols; ++col) {
      const int g = kOwner[r * kCols + col];
      EXPECT_EQ(A::find_region(&img, r, col, 0), g < 0 ? nullptr : &img.regions.data[g]);
    }
  A::free(&img);
}

TYPED_TEST(Ops, KeepRegionKeepsOneRegionRelinkedInScanOrder) {
  using A = api<TypeParam>;
  TypeParam img = labelled_table<TypeParam>();
  if constexpr (std::is_same_v<TypeParam, linesegmentation2dstat>) {
    img.linesegments = 11;
    img.pixels = 20;
    img.perimeter = 52;
  }
  auto* d = &img.regions.data[3];
  // Link D's runs out of scan order first: r5, r3, r4 [3,3], r4 [1,1].
  linesegment2d *r3 = &img.rowtable[3].data[0], *r4a = &img.rowtable[4].data[0],
                *r4b = &img.rowtable[4].data[1], *r5 = &img.rowtable[5].data[0];
  d->first = r5;
  r5->next = r3;
  r3->next = r4b;
  r4b->next = r4a;
  d->last = r4a;
  r4a->next = reinterpret_cast<linesegment2d*>(d);
  const auto before = *d;

  A::keep_region(&img, &d);
  EXPECT_EQ(img.nregions, 1);
  ASSERT_EQ(img.regions.count, 1);
  EXPECT_EQ(d, &img.regions.data[0]);
  EXPECT_EQ(raster(img), pixels_of({3}));
  const std::vector<int> counts = {0, 0, 0, 1, 2, 1};
  std::vector<const linesegment2d*> scan;
  for (int r = 0; r < kRows; ++r) {
    EXPECT_EQ(img.rowtable[r].count, counts[r]);
    for (int i = 0; i < img.rowtable[r].count; ++i) {
      EXPECT_EQ(img.rowtable[r].data[i].row, r);
      scan.push_back(&img.rowtable[r].data[i]);
    }
  }
  ASSERT_EQ(scan.size(), 4u);
  EXPECT_EQ(d->first, scan[0]);
  for (size_t i = 0; i + 1 < scan.size(); ++i) EXPECT_EQ(scan[i]->next, scan[i + 1]);
  EXPECT_EQ(d->last, scan[3]);
  EXPECT_EQ(d->last->next, reinterpret_cast<linesegment2d*>(d));
  EXPECT_EQ(d->curcount, before.curcount);
  EXPECT_EQ(d->prevcount, before.prevcount);
  if constexpr (std::is_same_v<TypeParam, linesegmentation2dstat>) {
    EXPECT_EQ(d->linesegments, 4u);
    EXPECT_EQ(d->surface, 8u);
    EXPECT_EQ(d->perimeter, 16u);
    EXPECT_EQ(d->minrow, 3);
    EXPECT_EQ(d->maxrow, 5);
    EXPECT_EQ(d->mincol, 1);
    EXPECT_EQ(d->maxcol, 3);
    EXPECT_EQ(img.linesegments, 11);
    EXPECT_EQ(img.pixels, 20);
    EXPECT_EQ(img.perimeter, 52);
  }
  for (int r = 0; r < kRows; ++r)
    for (int col = 0; col < kCols; ++col)
      EXPECT_EQ(A::find_region(&img, r, col, 0), kOwner[r * kCols + col] == 3 ? d : nullptr);
  A::free(&img);
}

TYPED_TEST(Ops, KeepRegionOfTheOnlyRegionKeepsEveryRun) {
  using A = api<TypeParam>;
  const std::vector<std::string> rows = {"###.", "#.##", "####"};
  TypeParam img = tt::labelled<TypeParam>(rows);
  ASSERT_EQ(img.regions.count, 1);
  auto* g = &img.regions.data[0];
  A::keep_region(&img, &g);
  EXPECT_EQ(img.nregions, 1);
  EXPECT_EQ(img.regions.count, 1);
  EXPECT_EQ(raster(img), tt::pixels(rows));
  EXPECT_EQ(A::find_region(&img, 1, 3, 0), g);
  A::free(&img);
}

TYPED_TEST(Ops, AssembleFromChosenRegions) {
  using A = api<TypeParam>;
  TypeParam img = labelled_table<TypeParam>();
  TypeParam out = A::alloc_like(&img, 1);
  EXPECT_EQ(out.rows, kRows);
  EXPECT_EQ(out.cols, kCols);
  EXPECT_EQ(out.nregions, 0);
  EXPECT_EQ(out.regions.count, 0);
  for (int r = 0; r < kRows; ++r) {
    EXPECT_EQ(out.rowtable[r].count, 0);
    EXPECT_NE(out.rowtable[r].data, nullptr);
  }
  // Added right to left, so that rows 4 and 5 need sorting.
  for (int g : {4, 0, 3}) A::add_region(&out, &img.regions.data[g], 1);
  EXPECT_EQ(out.rowtable[4].count, 3);  // grown once, at its second run
  EXPECT_EQ(out.rowtable[4].data[0].columnstart, 6);
  // The copies keep row and next as they stand in the source.
  EXPECT_EQ(out.rowtable[4].data[0].next, img.rowtable[4].data[2].next);
  EXPECT_EQ(out.rowtable[4].data[1].row, 4);
  A::sort_rows(&out);
  EXPECT_EQ(raster(out), pixels_of({0, 3, 4}));
  for (int r = 0; r < kRows; ++r)
    for (int i = 1; i < out.rowtable[r].count; ++i)
      EXPECT_GT(out.rowtable[r].data[i].columnstart, out.rowtable[r].data[i - 1].columnend + 1);
  EXPECT_EQ(out.nregions, 0);
  EXPECT_EQ(out.regions.count, 0);
  A::free(&out);

  // A larger reserve needs no growth.
  out = A::alloc_like(&img, 10);
  for (int g = 0; g < 5; ++g) A::add_region(&out, &img.regions.data[g], 10);
  A::sort_rows(&out);
  EXPECT_EQ(raster(out), tt::pixels(kTable));
  A::free(&out);
  A::free(&img);
}

TYPED_TEST(Ops, ARowOfThreeRunsGrowsOnce) {
  using A = api<TypeParam>;
  TypeParam img = tt::labelled<TypeParam>({"#####", "#.#.#"});
  TypeParam out = A::alloc_like(&img, 1);
  A::add_region(&out, &img.regions.data[0], 1);
  EXPECT_EQ(tt::runs_of(out), tt::runs_of(img));
  A::free(&out);
  A::free(&img);
}

TYPED_TEST(Ops, AddRegionRefusesRunsARowCannotHold) {
  using A = api<TypeParam>;
  const std::vector<uint8_t> px = {255, 255};
  TypeParam img = A::bin_2_ls(px.data(), 2, 1, 255, 0);
  // A region that is no region of a labelling: two runs in row 0 of a one-column image.
  linesegment2d runs[2] = {{0, 0, 0, nullptr}, {0, 0, 0, nullptr}};
  runs[0].next = &runs[1];
  typename A::region g{};
  g.first = &runs[0];
  g.last = &runs[1];
  const std::string name = std::string(A::name) + "_add_region";
  auto r = tt::run_child([&] {
    TypeParam out = A::alloc_like(&img, 0);
    A::add_region(&out, &g, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: " + name + ": row: more runs than a row can hold\n");
  runs[1].row = 2;
  r = tt::run_child([&] {
    TypeParam out = A::alloc_like(&img, 5);
    A::add_region(&out, &g, 5);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: " + name + ": row: run outside the image\n");
  A::free(&img);
}

TYPED_TEST(Ops, SortRowsOrdersByColumnStart) {
  using A = api<TypeParam>;
  const auto px = tt::pixels({"#.#.##.#", "........", "##.###.#"});
  TypeParam img = A::bin_2_ls(px.data(), 3, 8, 255, 0);
  const auto want = tt::runs_of(img);
  std::reverse(img.rowtable[0].data, img.rowtable[0].data + img.rowtable[0].count);
  std::swap(img.rowtable[2].data[0], img.rowtable[2].data[1]);
  A::sort_rows(&img);
  EXPECT_EQ(tt::runs_of(img), want);
  A::free(&img);
}

TEST(StatOps, FindRegionMinSurface) {
  linesegmentation2dstat img = labelled_table<linesegmentation2dstat>();
  region2dstat* g = img.regions.data;
  struct Case {
    int row, col, dr, dc;
    uint32_t min;
    int region;
  };
  const Case cases[] = {
      // Rows 0..5, columns 3..7: B (3), B, C (1), then D (8) in row 3.
      {2, 5, 3, 2, 3, 3},   {2, 5, 3, 2, 0, 1},  // the first region met
      {2, 5, 3, 2, 8, 3},    // none exceeds 8: the region met in the last row with a hit, D
      {1, 5, 1, 2, 100, 2},  // rows 0..2: B, B, C: C although smaller than B
      {2, 2, 0, 1, 0, -1},   // no run in the window
      {4, 2, 0, 0, 0, -1},   // the hole
      {4, 6, 0, 0, 3, 4},   {0, 0, -1, 0, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(linesegmentation2dstat_find_region_minsurface(&img, c.row, c.col, c.dr, c.dc, c.min),
              c.region < 0 ? nullptr : &g[c.region])
        << c.row << "," << c.col << " " << c.dr << "/" << c.dc << " min " << c.min;
  linesegmentation2dstat_free(&img);
}

template <class Image>
void label(Image* img);
template <>
void label(linesegmentation2d* img) {
  linesegmentation2d_cc8(img, 2000);
}
template <>
void label(linesegmentation2dstat* img) {
  linesegmentation2dstat_cc8(img, 2000);
}

// On an image labelled by the system's own labeller: every pixel's region found, one record per
// component of the flood-fill oracle; then the largest component kept. The plain labeller writes
// no back links, so the plain image is searched only after keep-region.
TYPED_TEST(Ops, FindAndKeepOnALabelledImage) {
  using A = api<TypeParam>;
  const int rows = 40, cols = 53;
  const auto mask = tt::random_mask(11, rows, cols, 0.45, 2);
  std::vector<uint8_t> px(mask.size());
  for (size_t i = 0; i < px.size(); ++i) px[i] = mask[i] ? 255 : 0;
  TypeParam img = A::bin_2_ls(px.data(), rows, cols, 255, 0);
  label(&img);
  const tt::Oracle o = tt::oracle_label(mask.data(), rows, cols, 8);
  ASSERT_GT(o.regions.size(), 3u);
  size_t largest = 0;
  for (size_t c = 1; c < o.regions.size(); ++c)
    if (o.regions[c].pixels > o.regions[largest].pixels) largest = c;

  // The record of the component's first pixel, through the region lists.
  std::map<const linesegment2d*, typename A::region*> owner;
  for (int32_t i = 0; i < img.regions.count; ++i) {
    auto& g = img.regions.data[i];
    if (!g.first) continue;
    for (linesegment2d* s = g.first;; s = s->next) {
      owner[s] = &g;
      if (s == g.last) break;
    }
  }
  auto record_at = [&](int r, int c) -> typename A::region* {
    for (int32_t i = 0; i < img.rowtable[r].count; ++i) {
      const linesegment2d& s = img.rowtable[r].data[i];
      if (s.columnstart <= c && c <= s.columnend) return owner.at(&s);
    }
    return nullptr;
  };
  if constexpr (std::is_same_v<TypeParam, linesegmentation2dstat>) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        ASSERT_EQ(A::find_region(&img, r, c, 0), record_at(r, c)) << r << "," << c;
  }
  int fr = -1, fc = -1;
  for (int i = 0; i < rows * cols && fr < 0; ++i)
    if (o.label[i] == int(largest)) fr = i / cols, fc = i % cols;
  auto* g = record_at(fr, fc);
  const auto totals = [](const TypeParam& im) {
    if constexpr (std::is_same_v<TypeParam, linesegmentation2dstat>)
      return std::vector<int>{im.linesegments, im.pixels, im.perimeter};
    else
      return std::vector<int>{};
  };
  const auto before = totals(img);
  A::keep_region(&img, &g);
  EXPECT_EQ(totals(img), before);
  std::vector<uint8_t> want(px.size(), 0), got(px.size());
  for (size_t i = 0; i < want.size(); ++i) want[i] = o.label[i] == int(largest) ? 255 : 0;
  A::ls_2_bin(&img, 255, 0, got.data());
  EXPECT_EQ(got, want);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      ASSERT_EQ(A::find_region(&img, r, c, 0), want[r * cols + c] ? g : nullptr);
  A::free(&img);
}

}  // namespace
