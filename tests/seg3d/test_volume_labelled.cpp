// The region operations again on volumes labelled by the 3D labellers: the stat volume's
// compacting labellers link every region back, the plain ones do not until keep-region.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "seg3d/label3d.h"
#include "seg3d/test_volume_api.h"
#include "support/oracle3d.h"
#include "support/support.h"

namespace {

using tt3::api;
using tt3::Bytes;

// Blobs of 0/1 noise, seeded: a majority pass over random voxels.
Bytes blobs(uint32_t seed, int slices, int rows, int cols) {
  // raw keeps the random voxels and is only read below, so smoothing one voxel never sees an
  // already smoothed neighbour.
  Bytes raw{slices, rows, cols, std::vector<uint8_t>(size_t(slices) * rows * cols)};
  for (auto& v : raw.v) {
    // The seed advances once per voxel in storage order, so one seed always gives the same volume.
    seed = seed * 1103515245u + 12345u;
    // The drawn value is in 0..99, so about 45 of every 100 voxels start on.
    v = (seed >> 16) % 100 < 45 ? 255 : 0;
  }
  Bytes b = raw;
  for (int s = 0; s < slices; ++s)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // The window is 3 x 3 within one slice; there is no slice offset, so each slice is
        // smoothed on its own.
        int n = 0, all = 0;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            // Neighbours outside the slice are left out, so all is 4 at a corner, 6 on an edge and
            // 9 inside.
            if (r + dr < 0 || r + dr >= rows || c + dc < 0 || c + dc >= cols) continue;
            ++all;
            n += raw.v[raw.at(s, r + dr, c + dc)] != 0;
          }
        // Strict majority: a corner with 2 of its 4 window voxels on stays off.
        b.v[b.at(s, r, c)] = 2 * n > all ? 255 : 0;
      }
  return b;
}

// Built once and shared: two noise volumes of different shapes and a small hand-drawn one of 2
// slices.
const std::vector<Bytes>& volumes() {
  static const std::vector<Bytes> v = {blobs(7, 5, 9, 23), blobs(99, 3, 14, 70),
                                       tt3::bytes_of({{"#.#.#", ".#.#."}, {"#...#", "..#.."}})};
  return v;
}

// The index of the region record whose run list holds each voxel, -1 on background, from a walk
// of every live record's list.
template <class Volume>
std::vector<int> owners(const Volume& vol, const Bytes& b) {
  // Voxels that no record claims keep -1, which the tests read as background.
  std::vector<int> owner(b.v.size(), -1);
  for (int32_t g = 0; g < vol.regions.count; ++g) {
    const auto& rec = vol.regions.data[g];
    // Records with a null first run hold no runs and are skipped.
    if (!rec.first) continue;
    // The walk stops at last rather than following last->next, which may link back to the record
    // itself.
    for (const linesegment3d* s = rec.first;; s = s->next) {
      for (int c = s->columnstart; c <= s->columnend; ++c) {
        // A voxel reached from two runs fails here, so records never overlap.
        EXPECT_EQ(owner[b.at(s->slice, s->row, c)], -1);
        owner[b.at(s->slice, s->row, c)] = g;
      }
      if (s == rec.last) break;
    }
  }
  return owner;
}

struct Labelling {
  const char* name;
  void (*label)(linesegmentation3dstat*, int32_t);
};

TEST(LabelledStat, FindAndFindMinVolumeAgainstTheRecordsRuns) {
  for (auto [name, label] : {Labelling{"cc6", linesegmentation3dstat_cc6},
                             Labelling{"cc26", linesegmentation3dstat_cc26}}) {
    for (const Bytes& b : volumes()) {
      SCOPED_TRACE(name);
      linesegmentation3dstat vol =
          linesegmentation3dstat_bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
      tt::captured([&] { label(&vol, 0); });
      const std::vector<int> owner = owners(vol, b);
      // The walked runs must cover exactly the foreground voxels, no more and no fewer.
      for (size_t i = 0; i < b.v.size(); ++i) ASSERT_EQ(owner[i] >= 0, b.v[i] != 0);
      // Maps a region index to its record and -1 to null, so expectations compare directly with
      // the pointer find returns.
      const auto rec = [&](int g) { return g < 0 ? nullptr : &vol.regions.data[g]; };
      // Query points reach one voxel past each face, and two past each end of a row, so searches
      // starting outside the volume are covered.
      for (int s = -1; s <= b.slices; ++s)
        for (int r = -1; r <= b.rows; ++r)
          for (int c = -2; c <= b.cols + 1; c += 1) {
            // For each search distance the expected region is the first that regions_met lists;
            // with d 0 only the voxel itself counts.
            for (int d : {0, 1, 3}) {
              const auto met = tt3::regions_met(b, owner, s, r, c, d, d, d);
              ASSERT_EQ(linesegmentation3dstat_find_region(&vol, s, r, c, d),
                        rec(met.empty() ? -1 : met[0]));
            }
            // With minimum 0xffffffff no volume is larger, so the expectation falls back to the
            // last region met.
            for (uint32_t minimum : {0u, 4u, 30u, 0xffffffffu}) {
              const auto met = tt3::regions_met(b, owner, s, r, c, 1, 2, 4);
              int want = met.empty() ? -1 : met.back();
              for (int g : met)
                if (vol.regions.data[g].volume > minimum) {
                  want = g;
                  break;
                }
              ASSERT_EQ(
                  linesegmentation3dstat_find_region_minvolume(&vol, s, r, c, 1, 2, 4, minimum),
                  rec(want));
            }
          }
      linesegmentation3dstat_free(&vol);
    }
  }
}

// Keep each region of a labelling in turn; then assemble a volume of every other region.
template <class Volume>
void keep_and_assemble(void (*label)(Volume*, int32_t)) {
  using A = api<Volume>;
  for (const Bytes& b : volumes()) {
    Volume vol = A::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
    tt::captured([&] { label(&vol, 0); });
    const std::vector<int> owner = owners(vol, b);
    std::vector<int> live;
    // Live records are those with runs; any others are ignored both here and in owners.
    for (int32_t g = 0; g < vol.regions.count; ++g)
      if (vol.regions.data[g].first) live.push_back(g);
    ASSERT_FALSE(live.empty());
    // Every other live region, added to rows of capacity 1 and sorted.
    Volume assembled = A::alloc_like(&vol, 1);
    std::vector<uint8_t> want(b.v.size(), 0);
    // Takes live[0], live[2] and so on, so the volume holds every other region.
    for (size_t k = 0; k < live.size(); k += 2) {
      A::add_region(&assembled, &vol.regions.data[live[k]], 1);
      for (size_t i = 0; i < b.v.size(); ++i)
        if (owner[i] == live[k]) want[i] = 255;
    }
    A::sort_rows(&assembled);
    std::vector<uint8_t> got(b.v.size());
    A::ls_2_bin(&assembled, 255, 0, got.data());
    EXPECT_EQ(got, want);
    // After sorting, each run must end at least two columns before the next starts, so two runs
    // may not even touch.
    for (size_t k = 0; k < size_t(b.slices) * b.rows; ++k)
      for (int32_t i = 1; i < assembled.rowtable[k].count; ++i)
        EXPECT_LT(assembled.rowtable[k].data[i - 1].columnend + 1,
                  assembled.rowtable[k].data[i].columnstart);
    A::free(&assembled);
    A::free(&vol);
    // Each region is kept from a fresh labelling, since keep-region rewrites the volume it is
    // given.
    for (int g : live) {
      SCOPED_TRACE(g);
      vol = A::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
      tt::captured([&] { label(&vol, 0); });
      // keep_region takes p by address; after the call p is compared with the kept record and its
      // back link.
      auto* p = &vol.regions.data[g];
      A::keep_region(&vol, &p);
      ASSERT_EQ(vol.regions.count, 1);
      EXPECT_EQ(vol.nregions, 1);
      A::ls_2_bin(&vol, 255, 0, got.data());
      for (size_t i = 0; i < b.v.size(); ++i) ASSERT_EQ(got[i], owner[i] == g ? 255 : 0) << i;
      std::vector<int> kept(b.v.size(), -1);
      for (size_t i = 0; i < b.v.size(); ++i)
        if (owner[i] == g) kept[i] = 0;
      EXPECT_EQ(owners(vol, b), kept);
      // The kept region's last run links back to its record, which is what find-region relies on.
      EXPECT_EQ(reinterpret_cast<void*>(p->last->next), reinterpret_cast<void*>(p));
      for (int s = 0; s < b.slices; ++s)
        for (int r = 0; r < b.rows; ++r)
          for (int c = 0; c < b.cols; ++c)
            ASSERT_EQ(A::find_region(&vol, s, r, c, 0), owner[b.at(s, r, c)] == g ? p : nullptr);
      A::free(&vol);
    }
  }
}

TEST(LabelledStat, KeepAndAssemble) {
  keep_and_assemble<linesegmentation3dstat>(linesegmentation3dstat_cc6);
  keep_and_assemble<linesegmentation3dstat>(linesegmentation3dstat_cc26);
}

TEST(LabelledPlain, KeepAndAssemble) {
  keep_and_assemble<linesegmentation3d>(linesegmentation3d_cc6);
  keep_and_assemble<linesegmentation3d>(linesegmentation3d_cc26);
}

// The plain labellers leave no back links: find-region gives null rather than a walk off the
// runs, after a first labelling and after a relabelling that left stale links.
TEST(LabelledPlain, FindWithoutBackLinks) {
  // Only the first noise volume is used.
  const Bytes& b = volumes()[0];
  linesegmentation3d vol =
      linesegmentation3d_bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
  // Pass 0 checks a first labelling, pass 2 a relabelling of runs whose links were set by
  // keep-region in pass 1.
  for (int pass = 0; pass < 3; ++pass) {
    tt::captured([&] { linesegmentation3d_cc26(&vol, 0); });
    for (int s = 0; s < b.slices; ++s)
      for (int r = 0; r < b.rows; ++r)
        for (int c = 0; c < b.cols; ++c)
          ASSERT_EQ(linesegmentation3d_find_region(&vol, s, r, c, 1), nullptr) << pass;
    if (pass == 1) {
      // Back links from keep-region into a record that the next labelling releases.
      region3d* p = nullptr;
      // The first record that holds runs is kept; the rest of the volume is dropped.
      for (int32_t g = 0; g < vol.regions.count && !p; ++g)
        if (vol.regions.data[g].first) p = &vol.regions.data[g];
      linesegmentation3d_keep_region(&vol, &p);
    }
  }
  linesegmentation3d_free(&vol);
}

}  // namespace
