// The region array of a labelling with many growths, on tarnic's own heap: grown in place or
// moved (by remapping its pages), it gives the records, their order and the "|" count of a
// labelling with a fixed capacity that never grows.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "memory/mem.h"
#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstat.h"
#include "seg2d/linesegmentation2dstatbig.h"
#include "support/oracle.h"
#include "support/support.h"
#include "tests/memory/heap_case.h"

namespace {

constexpr int32_t kRows = 2200, kCols = 60;
constexpr int32_t kGrowing = -2;     // the driver's default
constexpr int32_t kFixed = 1000000;  // never grows
constexpr size_t kMiB = size_t(1) << 20;

// Single pixels on even rows and columns (a new region each), joined by a full row every 97
// rows (merges), so that the array grows several times with live and absorbed records.
std::vector<uint8_t> mask() {
  std::vector<uint8_t> m(size_t(kRows) * kCols, 0);
  for (int32_t r = 0; r < kRows; ++r)
    for (int32_t c = 0; c < kCols; ++c)
      m[size_t(r) * kCols + size_t(c)] = (r % 2 == 0 && c % 2 == 0) || r % 97 == 1;
  return m;
}

// The "|" that the growth rule prints, worked out from the mask: before each row, while the
// records made so far plus (cols+1)/2 reach the capacity, one block more. A run makes a record
// when it touches no run of the row above.
std::string expected_bars(const std::vector<uint8_t>& m, int32_t capacity, int n) {
  const int64_t block = (1 - int64_t(capacity)) * kRows, reserve = (kCols + 1) / 2;
  int64_t cap = block, used = 0;
  std::string bars;
  auto at = [&](int32_t r, int32_t c) {
    return r >= 0 && c >= 0 && c < kCols && m[size_t(r) * kCols + size_t(c)] != 0;
  };
  for (int32_t r = 0; r < kRows; ++r) {
    while (used + reserve >= cap) {
      bars += '|';
      cap += block;
    }
    for (int32_t c = 0; c < kCols; ++c) {
      if (!at(r, c) || at(r, c - 1)) continue;
      int32_t e = c;
      while (at(r, e + 1)) ++e;
      bool touches = false;
      const int32_t lo = n == 8 ? c - 1 : c, hi = n == 8 ? e + 1 : e;
      for (int32_t x = lo; x <= hi; ++x) touches = touches || at(r - 1, x);
      used += !touches;
    }
  }
  return bars;
}

using tt::captured;

enum class Place { InPlace, Moved };

// The next mapping, the region array's first block of blocksize bytes, goes to a place with
// free address space after it, or to one whose next page is taken.
void place_region_array(Place place, size_t blocksize) {
  char* base = free_address_space(512 * kMiB) + 64 * kMiB;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t mapped = (((blocksize + 23) & ~size_t{15}) + 63 + page - 1) & ~(page - 1);
  if (place == Place::Moved)
    HCHECK(mmap(base + mapped, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
           base + mapped);
  vm_place_next(base);
}

template <class Image>
void check_growth(Image (*make)(const uint8_t*, int32_t, int32_t), void (*label)(Image*, int32_t),
                  int n, Place place) {
  const std::vector<uint8_t> m = mask();
  // The growing labelling comes first: a large block released before it would raise the
  // direct-mapping threshold, and its first block would no longer be a mapping of its own.
  Image im = make(m.data(), kRows, kCols);
  using R = std::remove_pointer_t<decltype(im.regions.data)>;
  const size_t moves = vm_moved_resizes();
  place_region_array(place, size_t(1 - kGrowing) * kRows * sizeof(R));
  const std::string bars = captured([&] { label(&im, kGrowing); });
  HCHECK(bars.size() >= 4 && bars == expected_bars(m, kGrowing, n));
  if (place == Place::Moved) HCHECK(vm_moved_resizes() > moves);
  if (place == Place::InPlace) HCHECK(vm_moved_resizes() == moves);
  HCHECK(tt::agrees_with_oracle(im, m.data(), n));
  HCHECK_HEAP();

  Image fixed = make(m.data(), kRows, kCols);
  HCHECK(captured([&] { label(&fixed, kFixed); }).empty());
  HCHECK(tt::dump_regions(im) == tt::dump_regions(fixed));
  tt::release(&fixed);
  tt::release(&im);
  HCHECK_HEAP();
}

TEST(RegionGrowth, PlainLabellingGrownInPlaceOrMoved) {
  for (Place place : {Place::InPlace, Place::Moved})
    for (int n : {4, 8})
      IN_FRESH_HEAP({
        check_growth<linesegmentation2d>(
            tt::make_ls2d, n == 8 ? linesegmentation2d_cc8 : linesegmentation2d_cc4, n, place);
      });
}

// The compacting labelling also moves its back links with the records, and keeps a block of
// about its records.
TEST(RegionGrowth, StatbigLabellingGrownInPlaceOrMoved) {
  for (Place place : {Place::InPlace, Place::Moved})
    IN_FRESH_HEAP({
      check_growth<linesegmentation2dstatbig>(tt::make_ls2dstatbig, linesegmentation2dstatbig_cc8,
                                              8, place);
    });
}

// A compacted array whose first block holds far more than its records moves to a block of
// their size: one record of 100000 keeps a block of one record.
TEST(RegionGrowth, CompactedArrayKeepsABlockOfItsSize) {
  IN_FRESH_HEAP({
    const uint8_t one = 255;
    linesegmentation2dstatbig im = tt::make_ls2dstatbig(&one, 1, 1);
    captured([&] { linesegmentation2dstatbig_cc8(&im, 100000); });
    HCHECK(im.nregions == 1 && im.regions.count == 1);
    HCHECK(mem_usable_size(im.regions.data) < 2 * sizeof(region2dstatbig));
    HCHECK(mem_info().mappedbytes == vm_kept_bytes());
    HCHECK(tt::agrees_with_oracle(im, &one, 8));
    tt::release(&im);
    HCHECK_HEAP();
  });
}

// A compacted array whose growth took a mapping far larger than its records keeps it within
// twice the granularity of their size, in place: one column of 65535 rows grows a mapping of
// 3 x 65535 records, of which one run in four rows keeps 16384.
TEST(RegionGrowth, ShrunkMappedArrayGivesItsSurplusBack) {
  for (int n : {4, 8})
    IN_FRESH_DEFAULT_HEAP({
      constexpr int32_t kTall = 65535;
      std::vector<uint8_t> m(kTall);
      for (int32_t r = 0; r < kTall; ++r) m[size_t(r)] = r % 4 < 2;
      auto label = n == 8 ? linesegmentation2dstat_cc8 : linesegmentation2dstat_cc4;
      linesegmentation2dstat im = tt::make_ls2dstat(m.data(), kTall, 1);
      captured([&] { label(&im, kGrowing); });
      HCHECK(im.nregions == 16384 && im.regions.count == 16384);
      const size_t records = size_t(im.nregions) * sizeof(region2dstat);
      const size_t gran = mem_heap_view().granularity;
      HCHECK(mem_usable_size(im.regions.data) >= records);
      HCHECK(mem_usable_size(im.regions.data) - records <= 2 * gran);
      HCHECK(mem_info().mappedbytes - vm_kept_bytes() <= records + 2 * gran);
      HCHECK(tt::agrees_with_oracle(im, m.data(), n));
      linesegmentation2dstat fixed = tt::make_ls2dstat(m.data(), kTall, 1);
      HCHECK(captured([&] { label(&fixed, kFixed); }).empty());
      HCHECK(tt::dump_regions(im) == tt::dump_regions(fixed));
      HCHECK(mem_usable_size(fixed.regions.data) - records <= 2 * gran);
      HCHECK_HEAP();
      tt::release(&fixed);
      tt::release(&im);
      HCHECK_HEAP();
    });
}

}  // namespace

#else

TEST(RegionGrowth, OnlyWithTarnicsOwnHeap) {
  GTEST_SKIP() << "the C runtime heap is in use (TARNIC_OWN_HEAP off)";
}

#endif
