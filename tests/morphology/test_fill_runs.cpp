// Hole filling on runs, 2D and 3D, on images where the filled holes are most of the background
// and where they are little of it, against a flood-fill reference of the hole rule: the exact
// runs of every row, the "|" of the background's labelling, and the image record handed back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "morphology/runfill3d.h"
#include "morphology/setops2d.h"
#include "run3d_support.h"
#include "seg2d/label2d.h"
#include "seg3d/label3d.h"
#include "support/support.h"

namespace {

using rt3::Vol;

// Rows equal run for run, byte for byte, to those built from the mask: columns, and the row
// (slice) 0 and null next that a union leaves.
template <class RowArray>
::testing::AssertionResult same_rows(const RowArray* got, const RowArray* want, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    if (got[k].count != want[k].count)
      return ::testing::AssertionFailure()
             << "row " << k << ": " << got[k].count << " runs, want " << want[k].count;
    for (int32_t i = 0; i < got[k].count; ++i)
      if (std::memcmp(&got[k].data[i], &want[k].data[i], sizeof(got[k].data[i])) != 0)
        return ::testing::AssertionFailure() << "row " << k << " run " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Noise with fg share 0.7 leaves mostly enclosed background (the filled side is the larger one);
// smoothed blobs at 0.4 leave one large border component and a few holes; frames hold one hole
// that is nearly all of the background, or a pinhole in an empty field.
std::vector<Vol> volumes(int32_t slices) {
  std::vector<Vol> v;
  uint32_t seed = 7 + uint32_t(slices);
  for (auto [r, c] : {std::pair{1, 40}, {40, 1}, {37, 53}, {64, 64}}) {
    v.push_back(rt3::random_vol(seed++, slices, r, c, 0.7, 0));
    v.push_back(rt3::random_vol(seed++, slices, r, c, 0.55, 0));
    v.push_back(rt3::random_vol(seed++, slices, r, c, 0.4, 1));
  }
  Vol frame(slices, 20, 30, 1), pinhole(slices, 20, 30, 0);
  for (int32_t s = 0; s < slices; ++s)
    for (int32_t r = 1; r < 19; ++r)
      for (int32_t c = 1; c < 29; ++c) frame.at(s, r, c) = 0;
  for (int32_t s = 0; s < slices; ++s)
    for (int32_t r = 9; r < 12; ++r)
      for (int32_t c = 14; c < 17; ++c) pinhole.at(s, r, c) = !(r == 10 && c == 15);
  v.push_back(frame);
  v.push_back(pinhole);
  return v;
}

const int32_t kKeeps[] = {0, 1, 4, -2, 100000};

// The 2D stat image or the 3D stat volume of a mask (2D: its one slice), and their calls.
template <class Image>
Image make(const Vol& m) {
  if constexpr (std::is_same_v<Image, linesegmentation2dstat>)
    return tt::make_ls2dstat(m.vx.data(), m.rows, m.cols);
  else
    return rt3::to_ls<linesegmentation3dstat>(m);
}
void label_background(linesegmentation2dstat* im) { linesegmentation2dstat_cc4(im, -2); }
void label_background(linesegmentation3dstat* im) { linesegmentation3dstat_cc6(im, -2); }
void fill(linesegmentation2dstat* im, int32_t keep) { linesegmentation2dstat_fill_holes(im, keep); }
void fill(linesegmentation3dstat* im, int32_t keep) { linesegmentation3dstat_fill_holes(im, keep); }

// Every volume of the given slices and every keep whose choice is not open; returns the number
// of cases compared.
template <class Image>
int equals_reference(const std::vector<int32_t>& slice_counts) {
  int compared = 0;
  for (int32_t slices : slice_counts)
    for (const Vol& m : volumes(slices)) {
      // What labelling the background itself prints.
      Vol inv = m;
      for (uint8_t& x : inv.vx) x = !x;
      Image bg = make<Image>(inv);
      const std::string marks = tt::captured([&] { label_background(&bg); });
      tt::release(&bg);
      for (int32_t keep : kKeeps) {
        SCOPED_TRACE(::testing::Message() << "keep " << keep << "\n" << m);
        Vol want = m;
        if (!rt3::reference_fill(&want, keep)) continue;
        Image img = make<Image>(m);
        EXPECT_EQ(tt::captured([&] { fill(&img, keep); }), marks);
        Image ref = make<Image>(want);
        EXPECT_TRUE(same_rows(img.rowtable, ref.rowtable, size_t(m.slices) * size_t(m.rows)));
        ++compared;
        tt::release(&ref);
        tt::release(&img);
      }
    }
  return compared;
}

TEST(FillRuns, EqualsTheReferenceRunForRun2d) {
  EXPECT_GT(equals_reference<linesegmentation2dstat>({1}), 60);
}

TEST(FillRuns, EqualsTheReferenceRunForRun3d) {
  EXPECT_GT(equals_reference<linesegmentation3dstat>({2, 5}), 100);
}

// The region array and nregions of a stat image, as they were.
template <class Image>
void same_regions(const Image& now, const Image& was) {
  EXPECT_EQ(now.regions.data, was.regions.data);
  EXPECT_EQ(now.regions.count, was.regions.count);
  EXPECT_EQ(now.nregions, was.nregions);
}

// The background is labelled in the image's own rows; its regions, nregions and totals are
// handed back as they were, and labelling afterwards sees the filled image.
TEST(FillRuns, HandsTheImageRecordBack) {
  const Vol m = rt3::random_vol(3, 1, 30, 30, 0.6, 0);
  Vol want = m;
  ASSERT_TRUE(rt3::reference_fill(&want, 0));
  linesegmentation2dstat img = tt::make_ls2dstat(m.vx.data(), m.rows, m.cols);
  tt::captured([&] { linesegmentation2dstat_cc4(&img, 0); });
  const linesegmentation2dstat before = img;
  tt::captured([&] { linesegmentation2dstat_fill_holes(&img, 0); });
  same_regions(img, before);
  EXPECT_EQ(img.linesegments, before.linesegments);
  EXPECT_EQ(img.pixels, before.pixels);
  EXPECT_EQ(img.perimeter, before.perimeter);
  tt::captured([&] { linesegmentation2dstat_cc4(&img, 0); });
  const tt::Oracle o = tt::oracle_label(want.vx.data(), m.rows, m.cols, 4);
  EXPECT_EQ(img.nregions, int32_t(o.regions.size()));
  EXPECT_EQ(img.pixels, int32_t(o.pixels));
  tt::release(&img);

  const Vol w = rt3::random_vol(4, 4, 9, 11, 0.6, 0);
  linesegmentation3dstat v = rt3::to_ls<linesegmentation3dstat>(w);
  tt::captured([&] { linesegmentation3dstat_cc6(&v, 0); });
  const linesegmentation3dstat vb = v;
  tt::captured([&] { linesegmentation3dstat_fill_holes(&v, 0); });
  same_regions(v, vb);
  tt::release(&v);
}

}  // namespace
