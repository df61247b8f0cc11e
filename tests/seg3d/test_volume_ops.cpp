// Region operations on hand-linked volumes: find (and find with a minimum volume), keep,
// alloc-like, add-region and sort-rows, for the plain and the stat volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

#include "memory/mem.h"
#include "seg3d/test_volume_api.h"
#include "support/support.h"

namespace {

using tt3::api;
using tt3::Bytes;

template <class Volume>
class Ops3d : public ::testing::Test {};
// Each typed test runs once per type in tt3::volume_types.
TYPED_TEST_SUITE(Ops3d, tt3::volume_types);

// Regions that cross slices, rows with several runs of one region and of several regions, an
// empty row and an empty slice.
const Bytes kFixture = tt3::bytes_of({
    {"##..#...#.", "##..#.....", "........##", ".###.....#"},
    {"#.......#.", "....###...", "..........", ".#.#.....#"},
    {"..........", "..........", "..........", ".........."},
    {"#..#....##", "####.#.#..", "..........", "#.#.#.#.#."},
});

// Owns a volume built from bytes and linked by tt3::link, with the voxel-to-region index in label
// and the record count in count; the destructor frees the volume.
template <class Volume>
struct Linked {
  Volume vol;
  std::vector<int> label;
  int count = 0;
  // back_links and reversed are handed on to tt3::link; the defaults give back links and scan
  // order.
  explicit Linked(const Bytes& b = kFixture, bool back_links = true, bool reversed = false) {
    vol = api<Volume>::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
    label = tt3::link(&vol, b, back_links, reversed);
    count = vol.regions.count;
  }
  ~Linked() { api<Volume>::free(&vol); }
  // Maps -1 to null, so a region index of "none" compares equal to a null find result.
  auto* region(int g) { return g < 0 ? nullptr : &vol.regions.data[g]; }
};

TYPED_TEST(Ops3d, FindRegionAgainstReference) {
  using A = api<TypeParam>;
  for (bool reversed : {false, true}) {
    Linked<TypeParam> l(kFixture, true, reversed);
    const Bytes& b = kFixture;
    // d includes -1 and distances that reach well past the volume from points three voxels outside
    // it.
    for (int d : {-1, 0, 1, 2, 5})
      for (int s = -3; s <= b.slices + 2; ++s)
        for (int r = -2; r <= b.rows + 1; ++r)
          for (int c = -3; c <= b.cols + 2; ++c) {
            const auto met = tt3::regions_met(b, l.label, s, r, c, d, d, d);
            // The expected region is the first that regions_met lists within distance d along each
            // axis.
            ASSERT_EQ(A::find_region(&l.vol, s, r, c, d), l.region(met.empty() ? -1 : met[0]))
                << s << "," << r << "," << c << " d " << d;
          }
    // With d 0 exactly the voxels of a region find it.
    for (int s = 0; s < b.slices; ++s)
      for (int r = 0; r < b.rows; ++r)
        for (int c = 0; c < b.cols; ++c)
          ASSERT_EQ(A::find_region(&l.vol, s, r, c, 0), l.region(l.label[b.at(s, r, c)]));
  }
}

// Volumes whose runs do not link back give null instead of a walk off the runs.
TYPED_TEST(Ops3d, FindRegionWithoutBackLinks) {
  using A = api<TypeParam>;
  const Bytes& b = kFixture;
  const auto expect_none = [&](TypeParam* vol, const char* what) {
    for (int s = 0; s < b.slices; ++s)
      for (int r = 0; r < b.rows; ++r)
        for (int c = 0; c < b.cols; ++c)
          ASSERT_EQ(A::find_region(vol, s, r, c, 1), nullptr) << what << " " << s << r << c;
  };
  // Runs read from the bytes with no labelling at all, so no region records exist.
  TypeParam built = A::bin_2_ls(b.v.data(), b.slices, b.rows, b.cols, 255, 0);
  expect_none(&built, "no regions");
  A::free(&built);
  // Records linked without back links, so every last run's next is null.
  Linked<TypeParam> plain(b, false);
  expect_none(&plain.vol, "null last links");
  // Stale last links: into a released block, into a run's middle, round to the first run.
  Linked<TypeParam> stale(b, true);
  // This block of records is freed at once after the loop, so links aimed into it point at
  // released memory.
  auto gone = A::regions_alloc(stale.count);
  for (int g = 0; g < stale.count; ++g) {
    auto& rec = stale.vol.regions.data[g];
    // g % 3 picks the stale link: 0 into the released block, 1 four bytes into the record's first
    // run, 2 back round to the first run, making a cycle.
    rec.last->next = g % 3 == 0 ? reinterpret_cast<linesegment3d*>(&gone.data[g])
                     : g % 3 == 1
                         ? reinterpret_cast<linesegment3d*>(reinterpret_cast<char*>(rec.first) + 4)
                         : rec.first;
  }
  mem_free(gone.data);
  expect_none(&stale.vol, "stale links");
}

TEST(Ops3dStat, FindRegionMinVolume) {
  Linked<linesegmentation3dstat> l;
  const Bytes& b = kFixture;
  std::vector<uint32_t> volumes;
  for (int g = 0; g < l.count; ++g) volumes.push_back(l.vol.regions.data[g].volume);
  // largest - 1 lets only the largest regions pass; largest and 0xffffffff let none pass, so the
  // answer falls back to the last region met.
  const uint32_t largest = *std::max_element(volumes.begin(), volumes.end());
  for (uint32_t minimum : {0u, 1u, 2u, 5u, largest - 1, largest, 0xffffffffu})
    for (auto [ds, dr, dc] :
         {std::tuple{0, 0, 0}, {1, 0, 3}, {0, 2, 1}, {3, 3, 9}, {-1, 2, 2}, {2, 2, -1}, {1, 1, 1}})
      for (int s = -1; s <= b.slices; ++s)
        for (int r = -1; r <= b.rows; ++r)
          for (int c = -2; c <= b.cols + 1; ++c) {
            const auto met = tt3::regions_met(b, l.label, s, r, c, ds, dr, dc);
            // The fallback when no region met is larger than the minimum is the last one met, and
            // null when none is met.
            int want = met.empty() ? -1 : met.back();
            // Volumes are compared strictly, so a region of exactly the minimum is passed over.
            for (int g : met)
              if (volumes[g] > minimum) {
                want = g;
                break;
              }
            ASSERT_EQ(
                linesegmentation3dstat_find_region_minvolume(&l.vol, s, r, c, ds, dr, dc, minimum),
                l.region(want))
                << s << "," << r << "," << c << " " << ds << dr << dc << " min " << minimum;
          }
}

TYPED_TEST(Ops3d, KeepRegion) {
  using A = api<TypeParam>;
  const Bytes& b = kFixture;
  // The region count is taken from a throwaway default Linked built on the same fixture.
  const int total = Linked<TypeParam>().count;
  for (int g = 0; g < total; ++g) {
    SCOPED_TRACE(g);
    // Lists against scan order, which keep-region relinks in scan order.
    Linked<TypeParam> l(b, true, true);
    // A copy of the record before the call, to compare the fields keep-region must leave alone.
    const auto before = l.vol.regions.data[g];
    auto* p = l.region(g);
    A::keep_region(&l.vol, &p);
    ASSERT_EQ(l.vol.nregions, 1);
    ASSERT_EQ(l.vol.regions.count, 1);
    // The kept record ends up in slot 0, and p is updated to point there.
    ASSERT_EQ(p, &l.vol.regions.data[0]);
    EXPECT_EQ(p->curcount, before.curcount);
    EXPECT_EQ(p->prevcount, before.prevcount);
    EXPECT_EQ(p->prevhead, before.prevhead);
    EXPECT_EQ(p->prevlast, before.prevlast);
    // Only the stat volume has a volume count and bounding box; both must survive the keep
    // unchanged.
    if constexpr (std::is_same_v<TypeParam, linesegmentation3dstat>) {
      EXPECT_EQ(p->volume, before.volume);
      EXPECT_EQ(std::tie(p->minslice, p->maxslice, p->minrow, p->maxrow, p->mincol, p->maxcol),
                std::tie(before.minslice, before.maxslice, before.minrow, before.maxrow,
                         before.mincol, before.maxcol));
    }
    // The voxels left are those of region g.
    Bytes want = b;
    for (size_t i = 0; i < want.v.size(); ++i) want.v[i] = l.label[i] == g ? 255 : 0;
    std::vector<uint8_t> got(b.v.size());
    A::ls_2_bin(&l.vol, 255, 0, got.data());
    EXPECT_EQ(got, want.v);
    // Its runs, linked in scan order, each where its slice and row say, the last back to the
    // record.
    std::vector<std::tuple<int, int, int>> walked, scan;
    for (linesegment3d* s = p->first;; s = s->next) {
      walked.emplace_back(s->slice, s->row, s->columnstart);
      const linesegment3darray& row = l.vol.slicetable[s->slice][s->row];
      // Each run must lie inside its own row's array, not in a copy somewhere else.
      EXPECT_TRUE(s >= row.data && s < row.data + row.count);
      if (s == p->last) break;
    }
    // The last run links back to the record itself.
    EXPECT_EQ(reinterpret_cast<void*>(p->last->next), reinterpret_cast<void*>(p));
    // The expected order is slice by slice, row by row, and left to right within a row, taken from
    // the bytes of region g alone.
    for (int s = 0; s < b.slices; ++s)
      for (int r = 0; r < b.rows; ++r)
        for (auto [cs, ce] : tt3::runs_of(want, size_t(s) * b.rows + r))
          scan.emplace_back(s, r, cs);
    EXPECT_EQ(walked, scan);
    for (int s = 0; s < b.slices; ++s)
      for (int r = 0; r < b.rows; ++r)
        for (int c = 0; c < b.cols; ++c)
          ASSERT_EQ(A::find_region(&l.vol, s, r, c, 0), l.label[b.at(s, r, c)] == g ? p : nullptr);
  }
}

TYPED_TEST(Ops3d, AllocLike) {
  using A = api<TypeParam>;
  Linked<TypeParam> l;
  for (int32_t capacity : {0, 1, 10}) {
    TypeParam vol = A::alloc_like(&l.vol, capacity);
    EXPECT_EQ(std::tie(vol.slices, vol.rows, vol.cols),
              std::tie(l.vol.slices, l.vol.rows, l.vol.cols));
    EXPECT_EQ(vol.nregions, 0);
    EXPECT_EQ(vol.regions.count, 0);
    for (int s = 0; s < vol.slices; ++s) {
      // Row tables are one contiguous block: slice s starts rows * s entries into rowtable.
      EXPECT_EQ(vol.slicetable[s], vol.rowtable + size_t(s) * vol.rows);
      for (int r = 0; r < vol.rows; ++r) {
        EXPECT_EQ(vol.slicetable[s][r].count, 0);
        // Every row is empty but already has room for capacity runs; with capacity 0 any block
        // passes.
        EXPECT_GE(mem_usable_size(vol.slicetable[s][r].data), sizeof(linesegment3d) * capacity);
      }
    }
    A::free(&vol);
  }
}

// One row of cols 21 with eleven one-run regions, added one by one: a row reaches row_capacity
// and grows once, to (cols+1)/2 runs, at the run after it.
TYPED_TEST(Ops3d, AddRegionGrowsARowOnceAtItsCapacity) {
  using A = api<TypeParam>;
  // Row 1 holds 11 one-column runs at even columns 0..20, each its own region; row 0 stays empty.
  const Bytes b = tt3::bytes_of({{".....................", "#.#.#.#.#.#.#.#.#.#.#"}});
  Linked<TypeParam> l(b);
  ASSERT_EQ(l.count, 11);
  for (int32_t capacity : {1, 10}) {
    SCOPED_TRACE(capacity);
    TypeParam vol = A::alloc_like(&l.vol, capacity);
    // row is a reference to the row's entry, so its data and count are read afresh after each add.
    linesegment3darray& row = vol.slicetable[0][1];
    const linesegment3d* block = row.data;
    for (int g = 0; g < 11; ++g) {
      // Each region adds its single run to row 1, so after region g the row holds g + 1 runs.
      A::add_region(&vol, l.region(g), capacity);
      ASSERT_EQ(row.count, g + 1);
      if (g < capacity) {
        EXPECT_EQ(row.data, block) << "moved before the capacity was reached";
      }
      // The add that exceeds the capacity grows the row to (21 + 1) / 2 = 11 runs, the most a row
      // of 21 columns can hold.
      if (g == capacity) {
        EXPECT_GE(mem_usable_size(row.data), 11 * sizeof(linesegment3d));
        block = row.data;
      }
      if (g > capacity) {
        EXPECT_EQ(row.data, block) << "grew twice";
      }
    }
    EXPECT_EQ(vol.slicetable[0][0].count, 0);
    // Copies field for field, next included.
    EXPECT_EQ(std::memcmp(row.data, l.vol.slicetable[0][1].data, 11 * sizeof(linesegment3d)), 0);
    A::free(&vol);
  }
}

TYPED_TEST(Ops3d, AssembleFromRegionsAndSort) {
  using A = api<TypeParam>;
  Linked<TypeParam> l;
  const Bytes& b = kFixture;
  // Added last to first, so that rows receive runs out of order.
  const std::vector<int> chosen = {l.count - 1, 3, 2, 0};
  // Capacity 1 also makes rows grow as runs arrive.
  TypeParam vol = A::alloc_like(&l.vol, 1);
  for (int g : chosen) A::add_region(&vol, l.region(g), 1);
  bool unsorted = false;
  for (size_t k = 0; k < size_t(b.slices) * b.rows; ++k)
    for (int32_t i = 1; i < vol.rowtable[k].count; ++i)
      unsorted |= vol.rowtable[k].data[i - 1].columnstart > vol.rowtable[k].data[i].columnstart;
  EXPECT_TRUE(unsorted) << "the fixture should leave a row out of order";
  A::sort_rows(&vol);
  Bytes want = b;
  for (size_t i = 0; i < want.v.size(); ++i)
    want.v[i] = std::count(chosen.begin(), chosen.end(), l.label[i]) ? 255 : 0;
  for (size_t k = 0; k < size_t(b.slices) * b.rows; ++k)
    EXPECT_EQ(tt3::runs_of(vol, k), tt3::runs_of(want, k)) << k;
  // add-region places runs but leaves the region count at 0.
  EXPECT_EQ(vol.nregions, 0);
  A::free(&vol);
}

TYPED_TEST(Ops3d, SortRowsAndCompare) {
  using A = api<TypeParam>;
  // 29 columns with 15 runs at even columns 0..28.
  const Bytes b = tt3::bytes_of({{"#.#.#.#.#.#.#.#.#.#.#.#.#.#.#"}});
  TypeParam vol = A::bin_2_ls(b.v.data(), 1, 1, int32_t(b.v.size()), 255, 0);
  linesegment3darray& row = vol.rowtable[0];
  // Reversing and swapping two runs leaves the row out of order in more than one place.
  std::reverse(row.data, row.data + row.count);
  std::swap(row.data[3], row.data[9]);
  // After the reversal data[0] is the run that started at 28.
  row.data[0].columnstart = 40000;  // in place of 28, above the signed 16-bit range
  row.data[0].columnend = 40001;
  A::sort_rows(&vol);
  std::vector<int> starts;
  for (int32_t i = 0; i < row.count; ++i) starts.push_back(row.data[i].columnstart);
  std::vector<int> want;
  // The expected starts are 0..26 in steps of 2, then 40000, which must sort last.
  for (int c = 0; c < 28; c += 2) want.push_back(c);
  want.push_back(40000);
  EXPECT_EQ(starts, want);
  A::free(&vol);
  // Only columnstart varies; every other field is the same for both runs.
  const auto run = [](uint16_t cs) { return linesegment3d{7, 7, cs, 0, nullptr}; };
  for (uint16_t x : {0, 1, 32767, 32768, 65535})
    for (uint16_t y : {0, 1, 32767, 32768, 65535}) {
      const linesegment3d a = run(x), c = run(y);
      const int got = linesegmentation3d_compare_columnstart(&a, &c);
      // Only the sign is compared; pairs on either side of 32767/32768 and at 65535 check that
      // starts are ordered as unsigned values.
      EXPECT_EQ((got > 0) - (got < 0), (x > y) - (x < y)) << x << " " << y;
    }
}

TYPED_TEST(Ops3d, AddRegionRefusals) {
  using A = api<TypeParam>;
  // Each expected line is this prefix followed by the case's own text.
  const std::string fn = std::string("ERROR: ") + A::name;
  Linked<TypeParam> l;
  // Two slices of 2 x 4 with one voxel in each, so rows of 4 columns hold at most 2 runs.
  const Bytes small = tt3::bytes_of({{"#...", "...."}, {"....", "...#"}});
  Linked<TypeParam> s(small);
  struct Case {
    std::function<void()> run;
    std::string line;
  };
  // Builds an all-background volume of the given size as an add target.
  const auto into = [&](int32_t slices, int32_t rows, int32_t cols) {
    std::vector<uint8_t> zeros(size_t(slices) * rows * cols, 0);
    return A::bin_2_ls(zeros.data(), slices, rows, cols, 255, 0);
  };
  const Case cases[] = {
      {[&] {
         TypeParam v = A::alloc_like(&l.vol, 2);
         A::add_region(&v, l.region(0), -1);
       },
       "_add_region: row_capacity: should not be negative"},
      {[&] { A::alloc_like(&l.vol, -1); }, "_alloc_like: row_capacity: should not be negative"},
      // Targets too small in each dimension for the last region of the fixture.
      {[&] {
         // Each target is one smaller than the fixture's 4 x 4 x 10 in a single dimension: slices
         // here, rows and columns in the next two cases.
         TypeParam v = into(3, 4, 10);
         A::add_region(&v, l.region(l.count - 1), 0);
       },
       "_add_region: run: outside the volume"},
      {[&] {
         TypeParam v = into(4, 3, 10);
         A::add_region(&v, l.region(l.count - 1), 0);
       },
       "_add_region: run: outside the volume"},
      {[&] {
         TypeParam v = into(4, 4, 8);
         A::add_region(&v, l.region(l.count - 1), 0);
       },
       "_add_region: run: outside the volume"},
      // More runs than a row of 4 columns holds, with a capacity at the bound and above it.
      {[&] {
         // A third copy of the same one-voxel run is one more than the 2 a 4-column row can hold,
         // with the capacity set exactly at that bound.
         TypeParam v = A::alloc_like(&s.vol, 2);
         for (int i = 0; i < 3; ++i) A::add_region(&v, s.region(0), 2);
       },
       "_add_region: row: more runs than a row can hold"},
      {[&] {
         // The same refusal with a capacity of 5, above the 2 runs such a row can hold.
         TypeParam v = A::alloc_like(&s.vol, 5);
         for (int i = 0; i < 6; ++i) A::add_region(&v, s.region(1), 5);
       },
       "_add_region: row: more runs than a row can hold"},
  };
  for (const Case& c : cases) {
    // Each case runs in a child process, which must exit with status 1 after writing exactly the
    // one error line to standard output.
    auto r = tt::run_child(c.run);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.out, fn + c.line + "\n");
  }
}

}  // namespace
