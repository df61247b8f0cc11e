// Building line-segment images from bytes, rasterising them back, init, free and copy, for the
// plain and the stat image; zoom of the stat image.
#include <gtest/gtest.h>

#include <random>

#include "seg2d/raster_guard.h"
#include "seg2d/test_ops_api.h"
#include "support/support.h"

namespace {

using tt::api;
using tt::run_cols;
using Rows = std::vector<std::vector<run_cols>>;

// Typed fixture with no members; each TYPED_TEST below runs once for every image type listed in
// tt::image_types, reached through api<TypeParam>.
template <class Image>
class Images : public ::testing::Test {};
TYPED_TEST_SUITE(Images, tt::image_types);

// Checks an image just built, copied or zoomed: given size, no region records and a null region
// array; the stat image must also have its three totals at zero.
template <class Image>
void expect_fresh(const Image& img, int rows, int cols) {
  EXPECT_EQ(img.rows, rows);
  EXPECT_EQ(img.cols, cols);
  EXPECT_EQ(img.nregions, 0);
  EXPECT_EQ(img.regions.count, 0);
  EXPECT_EQ(img.regions.data, nullptr);
  if constexpr (std::is_same_v<Image, linesegmentation2dstat>) {
    EXPECT_EQ(img.linesegments, 0);
    EXPECT_EQ(img.pixels, 0);
    EXPECT_EQ(img.perimeter, 0);
  }
}

// Before any labelling, the builders leave each run with row 0 and a null next link; only a
// labeller fills these in.
template <class Image>
void expect_unlabelled_runs(const Image& img) {
  for (int r = 0; r < img.rows; ++r)
    for (int i = 0; i < img.rowtable[r].count; ++i) {
      EXPECT_EQ(img.rowtable[r].data[i].row, 0);
      EXPECT_EQ(img.rowtable[r].data[i].next, nullptr);
    }
}

TYPED_TEST(Images, BinaryBuilderFindsTheMaximalRuns) {
  using A = api<TypeParam>;
  // Empty row, full row, alternating from foreground (odd width: (cols+1)/2 runs), runs at
  // both borders, and runs long enough for the four-byte steps.
  const std::vector<std::string> rows = {
      ".........", "#########", "#.#.#.#.#", "##.....##", ".####.###", "#........",
  };
  const auto px = tt::pixels(rows);
  // Foreground is 255 and background 0 here, so the oracle below counts a byte as foreground only
  // when it equals 255.
  TypeParam img = A::bin_2_ls(px.data(), 6, 9, 255, 0);
  expect_fresh(img, 6, 9);
  expect_unlabelled_runs(img);
  // runs_of on bytes is the reference: maximal runs of predicate-true bytes per row, compared row
  // by row with the image's row table.
  EXPECT_EQ(tt::runs_of(img), tt::runs_of(px, 6, 9, [](uint8_t v) { return v == 255; }));
  EXPECT_EQ(img.rowtable[0].count, 0);
  // Width 9 alternating from '#' puts runs at columns 0, 2, 4, 6 and 8: five runs, (9+1)/2.
  EXPECT_EQ(img.rowtable[2].count, 5);
  EXPECT_EQ(tt::runs_of(img)[1], (std::vector<run_cols>{{0, 8}}));
  A::free(&img);
}

TYPED_TEST(Images, ThresholdBuilderTakesBothBoundsInclusive) {
  using A = api<TypeParam>;
  // Two rows of six bytes, chosen so each row has values just inside and just outside 10..20 and
  // the extremes 0 and 255.
  const std::vector<uint8_t> px = {0, 9, 10, 11, 19, 20, 21, 255, 20, 10, 9, 15};
  struct Case {
    uint8_t lo, hi;
  };
  // {20, 10} has lo above hi and must give no runs; {255, 255} and {0, 0} select a single byte
  // value, testing that both bounds are inclusive.
  for (Case c : {Case{10, 20}, Case{0, 255}, Case{20, 10}, Case{255, 255}, Case{0, 0}}) {
    TypeParam img = A::threshbyte_bin_2_ls(px.data(), 2, 6, c.lo, c.hi);
    expect_fresh(img, 2, 6);
    expect_unlabelled_runs(img);
    EXPECT_EQ(tt::runs_of(img),
              tt::runs_of(px, 2, 6, [&](uint8_t v) { return c.lo <= v && v <= c.hi; }))
        << int(c.lo) << ".." << int(c.hi);
    A::free(&img);
  }
  // A reversed range on its own: every row must come back empty.
  TypeParam none = A::threshbyte_bin_2_ls(px.data(), 2, 6, 200, 100);
  EXPECT_EQ(none.rowtable[0].count + none.rowtable[1].count, 0);
  A::free(&none);
}

TYPED_TEST(Images, RasterisingGivesTheBytesBack) {
  using A = api<TypeParam>;
  std::mt19937 gen(7);
  // Widths below, at and just past multiples of 4, 8, 32 and 64, so every leftover column count
  // after whole steps is exercised.
  for (int cols : {1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 67}) {
    const int rows = 5;
    std::vector<uint8_t> px(rows * cols);
    // About a third of the bytes become background (0), the rest foreground (255), fixed by seed 7
    // so failures repeat.
    for (auto& v : px) v = (gen() % 3 == 0) ? 0 : 255;
    TypeParam img = A::bin_2_ls(px.data(), rows, cols, 255, 0);
    // Filling with 77, a value neither call writes, makes any byte ls_2_bin leaves unwritten show
    // up as a mismatch.
    std::vector<uint8_t> back(px.size(), 77);
    A::ls_2_bin(&img, 255, 0, back.data());
    EXPECT_EQ(back, px) << cols;
    // Other fg and bg values.
    A::ls_2_bin(&img, 1, 2, back.data());
    // With fg 1 and bg 2 every byte must be rewritten: 255 becomes 1 and 0 becomes 2.
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(back[i], px[i] ? 1 : 2);
    // Rebuilding from the 1/2 bytes with the same fg and bg must give the original runs, so both
    // directions accept values other than 255/0.
    TypeParam same = A::bin_2_ls(back.data(), rows, cols, 1, 2);
    EXPECT_EQ(tt::runs_of(same), tt::runs_of(img));
    A::free(&same);
    A::free(&img);
  }
}

// A run moved by hand: past the last column (of a middle row, which would spill into the next
// row, or of the last, past the buffer), or starting after its end. The row field names no row
// for these functions: the run's place in the row table does.
struct BadRun {
  // Label printed with each failing expectation.
  const char* what;
  // Row is the row whose last run is overwritten; start and end are the columns written into it.
  int row, start, end;
};
// On the 3 x 5 image of with_bad_run, column 4 is the last valid one, so 5, 9 and 65535 are past
// it, and start > end marks a reversed run.
const BadRun kBadRuns[] = {
    {"one past the last column, last row", 2, 3, 5},
    {"far past the last column, middle row", 1, 0, 65535},
    {"starting past the last column", 2, 9, 9},
    {"starting after its end", 0, 4, 2},
    {"starting after its end at column 0", 2, 1, 0},
};

template <class Image>
Image with_bad_run(const BadRun& c) {
  // Each of the three rows holds at least one run, so count - 1 below always names an existing
  // run; the last runs are [2,3], [3,3] and [1,3].
  const auto px = tt::pixels({"#.##.", "...#.", ".###."});
  Image img = api<Image>::bin_2_ls(px.data(), 3, 5, 255, 0);
  // Only the last run of the row is changed, leaving the runs before it valid, so the refusal must
  // come from the bad run itself.
  linesegment2d& s = img.rowtable[c.row].data[img.rowtable[c.row].count - 1];
  s.columnstart = uint16_t(c.start);
  s.columnend = uint16_t(c.end);
  return img;
}

TYPED_TEST(Images, RasterisingRefusesARunOutsideTheImage) {
  using A = api<TypeParam>;
  const std::string line =
      std::string("ERROR: ") + A::name + "_ls_2_bin: row: run outside the image\n";
  for (const BadRun& c : kBadRuns) {
    TypeParam img = with_bad_run<TypeParam>(c);
    // 15 is exactly 3 rows x 5 columns; status 3 from the guard would mean bytes past the image
    // were written before the refusal.
    const auto r = tt::guarded_child(15, [&](uint8_t* bytes) { A::ls_2_bin(&img, 255, 0, bytes); });
    // Status 1 with the exact error line is the refusal; any crash or status 3 fails here.
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, line) << c.what;
    A::free(&img);
  }
  // A run that ends on the last column of the last row: the bytes after the image stay.
  const auto px = tt::pixels({"#.##.", "...#.", ".####"});
  TypeParam img = A::bin_2_ls(px.data(), 3, 5, 255, 0);
  // Run in this process, not a child: the same buffer layout as guarded_child, with the last run
  // ending at byte 14, the image's final byte.
  std::vector<uint8_t> bytes(15 + tt::kGuardBytes, tt::kCanary);
  A::ls_2_bin(&img, 255, 0, bytes.data());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 15), px);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 15, bytes.end()),
            std::vector<uint8_t>(tt::kGuardBytes, tt::kCanary));
  A::free(&img);
}

// free is called on an init image, on a labelled one, and again on an already freed one; each must
// leave a 0 x 0 image with a null row table.
TYPED_TEST(Images, InitFreeAndFreeAgain) {
  using A = api<TypeParam>;
  TypeParam img = A::init();
  expect_fresh(img, 0, 0);
  EXPECT_EQ(img.rowtable, nullptr);
  A::free(&img);
  img = tt::labelled<TypeParam>({"#.#", "###"});
  A::free(&img);
  // After free, the image is back to the init state, so the second free below sees a null row
  // table.
  expect_fresh(img, 0, 0);
  EXPECT_EQ(img.rowtable, nullptr);
  A::free(&img);
}

TYPED_TEST(Images, EmptyImages) {
  using A = api<TypeParam>;
  // A null pixel pointer is accepted for 0 x 0, since no byte is read.
  TypeParam img = A::bin_2_ls(nullptr, 0, 0, 255, 0);
  expect_fresh(img, 0, 0);
  A::free(&img);
  const std::vector<uint8_t> px(3, 0);
  // Three rows of width zero: the row table still has three entries, each with no runs.
  img = A::bin_2_ls(px.data(), 3, 0, 255, 0);
  expect_fresh(img, 3, 0);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(img.rowtable[r].count, 0);
  A::free(&img);
}

TYPED_TEST(Images, CopyIsWholeAndIndependent) {
  using A = api<TypeParam>;
  TypeParam img = tt::labelled<TypeParam>({"##..#", ".###.", "#...#"});
  TypeParam cp = A::copy(&img);
  // The copy carries the runs but not the labelling: nregions and the region array start empty
  // even though the source is labelled.
  expect_fresh(cp, 3, 5);
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(cp.rowtable[r].count, img.rowtable[r].count);
    // Each row's runs are in a new array, not shared with the source.
    EXPECT_NE(cp.rowtable[r].data, img.rowtable[r].data);
    for (int i = 0; i < img.rowtable[r].count; ++i) {
      const linesegment2d &a = img.rowtable[r].data[i], &b = cp.rowtable[r].data[i];
      EXPECT_EQ(a.row, b.row);
      EXPECT_EQ(a.next, b.next);  // still the source's links
      EXPECT_EQ(a.columnstart, b.columnstart);
      EXPECT_EQ(a.columnend, b.columnend);
    }
  }
  // Row 1 is ".###.", so its first run starts at 1; changing the copy must leave the source at 1.
  cp.rowtable[1].data[0].columnstart = 2;
  EXPECT_EQ(img.rowtable[1].data[0].columnstart, 1);
  A::free(&cp);
  A::free(&img);
}

TYPED_TEST(Images, BuildersRefuseImagesTooLarge) {
  using A = api<TypeParam>;
  // 65536 foreground bytes, enough for one row of 65536 or 65535 rows of one column.
  const std::vector<uint8_t> wide(65536, 255);
  const std::string name = A::name;
  struct Case {
    int rows, cols;
    bool thresh;
    std::string line;
  };
  std::vector<Case> cases = {
      {1, 65536, false, "ERROR: " + name + "_bin_2_ls: cols: width should be <= 65535\n"},
      {1, 65536, true, "ERROR: " + name + "_threshbyte_bin_2_ls: cols: width should be <= 65535\n"},
      {-1, 1, false, "ERROR: " + name + "_bin_2_ls: rows: should not be negative\n"},
  };
  // Only the stat image is checked for the height limit of 65535 rows; both types are checked for
  // width and for negative rows.
  if (std::is_same_v<TypeParam, linesegmentation2dstat>)
    cases.push_back({65536, 1, true,
                     "ERROR: " + name + "_threshbyte_bin_2_ls: rows: height should be <= 65535\n"});
  for (const auto& c : cases) {
    // Each refusal ends the process, so it runs in a child whose exit status and output are
    // captured.
    auto r = tt::run_child([&] {
      if (c.thresh)
        A::threshbyte_bin_2_ls(wide.data(), c.rows, c.cols, 1, 255);
      else
        A::bin_2_ls(wide.data(), c.rows, c.cols, 255, 0);
    });
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.out, c.line);
  }
  // The widest and tallest images that fit are taken.
  TypeParam ok = A::bin_2_ls(wide.data(), 1, 65535, 255, 0);
  // At the width limit the whole row is one run, [0, 65534].
  EXPECT_EQ(tt::runs_of(ok)[0], (std::vector<run_cols>{{0, 65534}}));
  A::free(&ok);
  // lo 1, hi 255 makes every 255 byte foreground; 65535 rows of one column use 65535 of the 65536
  // bytes.
  ok = A::threshbyte_bin_2_ls(wide.data(), 65535, 1, 1, 255);
  EXPECT_EQ(ok.rows, 65535);
  A::free(&ok);
}

// Zoom against the bytes of the source enlarged pixel by pixel.
TEST(StatZoom, EveryPixelBecomesABlock) {
  const std::vector<std::string> rows = {"..##.#", "#.....", "######"};
  const auto px = tt::pixels(rows);
  linesegmentation2dstat img = tt::labelled<linesegmentation2dstat>(rows);
  for (int factor : {-2, 0, 1, 2, 3}) {
    // Factors below 1 are expected to act as 1, so -2 and 0 must give an unchanged copy.
    const int k = factor < 1 ? 1 : factor;
    linesegmentation2dstat z = linesegmentation2dstat_zoom(&img, factor);
    expect_fresh(z, 3 * k, 6 * k);
    // The expected image maps zoomed pixel (r, c) back to source pixel (r/k, c/k); with k = 3,
    // pixel (4, 7) reads source (1, 2).
    std::vector<uint8_t> want(px.size() * k * k), got(want.size());
    for (int r = 0; r < 3 * k; ++r)
      for (int c = 0; c < 6 * k; ++c) want[r * 6 * k + c] = px[(r / k) * 6 + c / k];
    linesegmentation2dstat_ls_2_bin(&z, 255, 0, got.data());
    EXPECT_EQ(got, want) << factor;
    for (int r = 0; r < z.rows; ++r) {
      ASSERT_EQ(z.rowtable[r].count, img.rowtable[r / k].count);
      // Rows from the same source row must still have their own run arrays, not share one.
      if (r % k) {
        EXPECT_NE(z.rowtable[r].data, z.rowtable[r - 1].data);
      }
      for (int i = 0; i < z.rowtable[r].count; ++i) {  // row and next as the source's
        EXPECT_EQ(z.rowtable[r].data[i].row, img.rowtable[r / k].data[i].row);
        EXPECT_EQ(z.rowtable[r].data[i].next, img.rowtable[r / k].data[i].next);
      }
    }
    linesegmentation2dstat_free(&z);
  }
  // The run [2, 3] of row 0 becomes [6, 11] in rows 0..2.
  linesegmentation2dstat z = linesegmentation2dstat_zoom(&img, 3);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(tt::runs_of(z)[r][0], (run_cols{6, 11}));
  linesegmentation2dstat_free(&z);
  linesegmentation2dstat_free(&img);
}

// 100 x 656 = 65600 exceeds 65535 in either direction, while 100 x 655 = 65500 fits.
TEST(StatZoom, RefusesResultsBeyond65535) {
  const std::vector<uint8_t> px(100, 255);
  linesegmentation2dstat wide = linesegmentation2dstat_bin_2_ls(px.data(), 1, 100, 255, 0);
  linesegmentation2dstat tall = linesegmentation2dstat_bin_2_ls(px.data(), 100, 1, 255, 0);
  const std::string line =
      "ERROR: linesegmentation2dstat_zoom: factor: zoomed image should be <= 65535 rows and "
      "columns\n";
  for (auto* img : {&wide, &tall}) {
    // A too-large factor is refused whether the overflow is in columns (wide) or rows (tall).
    auto r = tt::run_child([&] { linesegmentation2dstat_zoom(img, 656); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, line);
  }
  linesegmentation2dstat z = linesegmentation2dstat_zoom(&wide, 655);
  EXPECT_EQ(z.cols, 65500);
  // The zoom of the one-row image has 655 rows; the last, index 654, is one run over all 65500
  // columns.
  EXPECT_EQ(tt::runs_of(z)[654], (std::vector<run_cols>{{0, 65499}}));
  linesegmentation2dstat_free(&z);
  linesegmentation2dstat_free(&wide);
  linesegmentation2dstat_free(&tall);
}

// A run outside the image would give runs outside the zoomed one, their columns wrapped to 16
// bits.
TEST(StatZoom, RefusesARunOutsideTheImage) {
  // Each bad run from kBadRuns, now passed to zoom with factor 2 instead of to ls_2_bin.
  for (const BadRun& c : kBadRuns) {
    linesegmentation2dstat img = with_bad_run<linesegmentation2dstat>(c);
    const auto r = tt::run_child([&] { linesegmentation2dstat_zoom(&img, 2); });
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "ERROR: linesegmentation2dstat_zoom: row: run outside the image\n") << c.what;
    linesegmentation2dstat_free(&img);
  }
}

}  // namespace
