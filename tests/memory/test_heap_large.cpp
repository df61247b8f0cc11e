// tarnic's own heap with large blocks: zeroed blocks of fresh memory are not written, a direct
// mapping costs its pages, and a mapped block grows in place or moves without losing anything.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "memory/mem.h"
#include "tests/memory/heap_case.h"

namespace {

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kGran = kCaseGranularity;

bool in_segment(const void* p) {
  const memheapview v = mem_heap_view();
  const char* c = static_cast<const char*>(p);
  for (size_t i = 0; i < v.nsegments; ++i)
    if (c >= v.segbase[i] && c < v.segbase[i] + v.segsize[i]) return true;
  return false;
}

// Bytes of [p, p+n) that the process has touched (resident pages).
size_t resident_bytes(const void* p, size_t n) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page() - 1);
  const size_t pages = (reinterpret_cast<uintptr_t>(p) + n - start + page() - 1) / page();
  std::vector<unsigned char> v(pages);
  HCHECK(mincore(reinterpret_cast<void*>(start), pages * page(), v.data()) == 0);
  size_t r = 0;
  for (unsigned char b : v) r += b & 1;
  return r * page();
}

// The counters agree with the footprint.
void check_counters() {
  const meminfo m = mem_info();
  HCHECK(m.segmentbytes + m.mappedbytes == mem_footprint());
  HCHECK(m.inusebytes + m.freebytes == mem_footprint());
  HCHECK(m.peakfootprint == mem_max_footprint() && m.peakfootprint >= mem_footprint());
}

// A damaged image that declares a huge matrix reads one row of it: the rest is never touched.
TEST(HeapLarge, ZeroedFreshMemoryIsNotWritten) {
  IN_FRESH_DEFAULT_HEAP({
    const size_t n = 64 * kMiB;
    // The first request: a new segment, whose top it is split from.
    void* a = mem_calloc(1, n);
    HCHECK(a && in_segment(a));
    // The block's header and the segment's trailer, each at most one huge page.
    HCHECK(resident_bytes(a, n) <= 4 * kMiB);
    // A direct mapping, zero from the system too.
    void* b = mem_calloc(n, 1);
    HCHECK(b && !in_segment(b) && resident_bytes(b, n) <= 2 * kMiB + page());
    HCHECK(all_zero(a, n) && all_zero(b, n));
    HCHECK_HEAP();
    mem_free(b);
    mem_free(a);
    HCHECK_HEAP();
  });
}

// Where fresh memory meets memory written before, the written part is cleared.
TEST(HeapLarge, ZeroedBlocksOverWrittenAndFreshMemory) {
  IN_FRESH_HEAP({
    // A block given back to the top, then a larger zeroed block over it and fresh memory.
    void* guard = mem_malloc(100);
    char* d = static_cast<char*>(mem_malloc(30000));
    std::memset(d, 0xA5, 30000);
    mem_free(d);
    void* z = mem_calloc(1, 50000);
    HCHECK(z == d && all_zero(z, 50000));
    mem_free(z);
    mem_free(guard);
    HCHECK_HEAP();
  });
  // The same across the end of the segment, which the top grows over: the old trailer's word
  // lies inside the block.
  IN_FRESH_HEAP({
    char* base = free_address_space(64 * kMiB) + 16 * kMiB;
    vm_place_next(base);
    void* guard = mem_malloc(100);
    HCHECK(mem_heap_view().segbase[0] == base);
    char* d = static_cast<char*>(mem_malloc(40000));
    std::memset(d, 0xA5, 40000);
    mem_free(d);
    vm_place_next(base + kGran);
    void* z = mem_calloc(1, 100000);
    const memheapview v = mem_heap_view();
    HCHECK(z == d && v.nsegments == 1 && v.segsize[0] > kGran);
    HCHECK(all_zero(z, 100000));
    mem_free(z);
    mem_free(guard);
    HCHECK_HEAP();
  });
}

// A zeroed block that the top cannot serve, from new memory that joins the segment from below, is
// fresh from the system too: it is not written. Below it lands where the placement is forced there,
// or where the kernel places the segments under an address-space limit.
TEST(HeapLarge, ZeroedBlockJoinedFromBelowIsNotWritten) {
  for (bool ulimit : {false, true}) {
    if (ulimit && !address_space_limit_possible()) continue;
    SCOPED_TRACE(ulimit ? "under an address-space limit" : "placed below");
    IN_FRESH_DEFAULT_HEAP({
      if (ulimit) limit_address_space();
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
      void* a = mem_malloc(100);
      const memheapview v = mem_heap_view();
      const size_t n = 40 * kMiB;
      if (!ulimit) vm_place_next(v.segbase[0] - segment_for(n, v.granularity));
      char* z = static_cast<char*>(mem_calloc(1, n));
      HCHECK(z && in_segment(z));
      if (!ulimit) HCHECK(mem_heap_view().nsegments == 1 && z < v.segbase[0]);
      const size_t resident = resident_bytes(z, n);
      // The chunk headers at its ends touch a page each (the first maybe a large page).
      if (resident > 2 * kMiB + 2 * page())
        std::fprintf(stderr, "%zu bytes of the block written\n", resident);
      HCHECK(resident <= 2 * kMiB + 2 * page() && all_zero(z, n));
      std::memset(z, 0x5C, n);
      mem_free(z);
      HCHECK_HEAP();
      char* y = static_cast<char*>(mem_calloc(1, n));  // over the memory written: cleared
      HCHECK(y && all_zero(y, n));
      mem_free(y);
      mem_free(a);
      HCHECK_HEAP();
    });
  }
}

// A block of the direct-mapping size that no segment holds costs its pages: not the 2 MiB of
// the segments' granularity.
TEST(HeapLarge, DirectBlockCostsItsPages) {
  IN_FRESH_DEFAULT_HEAP({
    void* first = mem_malloc(100);
    void* fill = mem_malloc(mem_heap_view().topsize - 64);  // the top holds no more
    const size_t before = mem_footprint();
    const size_t n = 300 * 1024;
    void* p = mem_malloc(n);
    HCHECK(p && !in_segment(p));
    const size_t cost = mem_footprint() - before;
    HCHECK(cost == mapping_of(n) && cost >= n && cost <= n + page());
    HCHECK(mem_usable_size(p) >= n && mem_info().mappedbytes == cost);
    check_counters();
    HCHECK_HEAP();
    mem_free(p);
    // Its mapping stays in memory, and in the footprint, for the next mapped block.
    HCHECK(vm_kept_bytes() == cost && mem_footprint() == before + cost);
    HCHECK(mem_info().mappedbytes == cost && mem_trim(0) == 1 && mem_footprint() == before);
    mem_free(fill);
    mem_free(first);
    check_counters();
    HCHECK_HEAP();
  });
}

// Each word holds its own index: what a growth must keep.
void fill_from(void* p, size_t from, size_t to) {
  uint64_t* w = static_cast<uint64_t*>(p);
  for (size_t i = from / 8; i < to / 8; ++i) w[i] = i * 0x9E3779B97F4A7C15ull;
}
bool kept_up_to(const void* p, size_t to) {
  const uint64_t* w = static_cast<const uint64_t*>(p);
  for (size_t i = 0; i < to / 8; ++i)
    if (w[i] != i * 0x9E3779B97F4A7C15ull) return false;
  return true;
}

// A directly mapped block grown several times, with free address space after it (it grows in
// place) or with its next page taken (it moves): contents, usable size, footprint and counters.
TEST(HeapLarge, MappedBlockGrowsInPlaceOrMoves) {
  for (bool blocked : {false, true}) {
    IN_FRESH_HEAP({
      void* first = mem_malloc(100);
      char* base = free_address_space(512 * kMiB) + 64 * kMiB;
      const size_t n0 = kMiB;
      if (blocked) {
        void* b =
            mmap(base + mapping_of(n0), page(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        HCHECK(b == base + mapping_of(n0));
      }
      vm_place_next(base);
      char* p = static_cast<char*>(mem_malloc(n0));
      HCHECK(p == base + 16);
      fill_from(p, 0, n0);
      const size_t fp0 = mem_footprint() - mapping_of(n0);
      size_t have = n0;
      for (size_t n : {3 * kMiB + 5, 10 * kMiB, 40 * kMiB + 123, 41 * kMiB, 100 * kMiB}) {
        p = static_cast<char*>(mem_realloc(p, n));
        HCHECK(p != nullptr && kept_up_to(p, have));
        HCHECK(mem_usable_size(p) >= n && mem_usable_size(p) < mapping_of(n));
        HCHECK(mem_footprint() == fp0 + mapping_of(n) &&
               mem_info().mappedbytes - vm_kept_bytes() == mapping_of(n));
        fill_from(p, have, n & ~size_t{7});
        have = n & ~size_t{7};
        check_counters();
        HCHECK_HEAP();
      }
      if (blocked)
        HCHECK(p != base + 16 && vm_moved_resizes() >= 1);
      else
        HCHECK(p == base + 16 && vm_moved_resizes() == 0);
      // A shrink keeps the address.
      HCHECK(mem_realloc(p, 5 * kMiB) == p && kept_up_to(p, 5 * kMiB));
      mem_free(p);
      HCHECK(mem_footprint() == fp0 + vm_kept_bytes() && mem_info().mappedbytes == vm_kept_bytes());
      check_counters();
      HCHECK_HEAP();
      mem_free(first);
      HCHECK_HEAP();
    });
  }
  // A block that lies past the start of its mapping (an aligned one) keeps its offset.
  IN_FRESH_HEAP({
    void* first = mem_malloc(100);
    char* p = static_cast<char*>(mem_aligned_alloc(4096, kMiB));
    HCHECK(p && reinterpret_cast<uintptr_t>(p) % 4096 == 0 && !in_segment(p));
    fill_from(p, 0, kMiB);
    const size_t fp = mem_footprint();
    p = static_cast<char*>(mem_realloc(p, 9 * kMiB));
    HCHECK(p && kept_up_to(p, kMiB) && mem_usable_size(p) >= 9 * kMiB);
    HCHECK(mem_footprint() > fp && mem_footprint() - fp <= 10 * kMiB);
    check_counters();
    HCHECK_HEAP();
    mem_free(p);
    mem_free(first);
    HCHECK(mem_info().mappedbytes == vm_kept_bytes());
    HCHECK_HEAP();
  });
}

// A released mapping stays in memory for the next large block: a zeroed block from it is
// cleared, a growth takes over the rest of it in place, and a large zeroed block still gets
// fresh (untouched) pages. The footprint counts what is kept, and taking it adds nothing.
TEST(HeapLarge, ReleasedMappingServesAgain) {
  IN_FRESH_HEAP({
    // A fixed threshold: the released block would otherwise raise it, and the next large blocks
    // would come from a segment.
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 256 * 1024) == 1);
    void* first = mem_malloc(100);
    const size_t fp0 = mem_footprint();
    char* a = static_cast<char*>(mem_malloc(8 * kMiB));
    HCHECK(a && !in_segment(a));
    std::memset(a, 0xFF, 8 * kMiB);
    mem_free(a);
    HCHECK(vm_kept_bytes() == mapping_of(8 * kMiB));
    HCHECK(mem_footprint() == fp0 + mapping_of(8 * kMiB) &&
           mem_info().mappedbytes == vm_kept_bytes());
    check_counters();
    HCHECK_HEAP();
    char* z = static_cast<char*>(mem_calloc(1, kMiB));
    HCHECK(z == a && all_zero(z, kMiB));
    HCHECK(vm_kept_bytes() == mapping_of(8 * kMiB) - mapping_of(kMiB));
    HCHECK(mem_footprint() == fp0 + mapping_of(8 * kMiB));
    fill_from(z, 0, kMiB);
    const size_t moves = vm_moved_resizes();
    z = static_cast<char*>(mem_realloc(z, 6 * kMiB));
    HCHECK(z == a && vm_moved_resizes() == moves && kept_up_to(z, kMiB));
    HCHECK(vm_kept_bytes() == mapping_of(8 * kMiB) - mapping_of(6 * kMiB));
    HCHECK(mem_footprint() == fp0 + mapping_of(8 * kMiB) &&
           mem_info().mappedbytes - vm_kept_bytes() == mapping_of(6 * kMiB));
    check_counters();
    HCHECK_HEAP();
    void* big = mem_calloc(1, 16 * kMiB);
    HCHECK(big && resident_bytes(big, 16 * kMiB) <= 2 * kMiB + page() && all_zero(big, 16 * kMiB));
    mem_free(big);
    mem_free(z);
    mem_free(first);
    HCHECK(mem_info().mappedbytes == vm_kept_bytes() && mem_footprint() == fp0 + vm_kept_bytes());
    check_counters();
    HCHECK_HEAP();
  });
}

// A block of a segment that grows past the direct-mapping size moves to a mapping once; its
// further growths remap it.
TEST(HeapLarge, GrowingSegmentBlockMovesToAMapping) {
  IN_FRESH_HEAP({
    void* first = mem_malloc(100);
    char* p = static_cast<char*>(mem_malloc(40000));
    void* after = mem_malloc(100);  // p cannot grow in place
    fill_from(p, 0, 40000);
    p = static_cast<char*>(mem_realloc(p, 300000));
    HCHECK(p && !in_segment(p) && kept_up_to(p, 40000));
    HCHECK(mem_info().mappedbytes - vm_kept_bytes() == mapping_of(300000));
    fill_from(p, 40000, 300000);
    p = static_cast<char*>(mem_realloc(p, 5 * kMiB));
    HCHECK(p && kept_up_to(p, 300000) &&
           mem_info().mappedbytes - vm_kept_bytes() == mapping_of(5 * kMiB));
    check_counters();
    HCHECK_HEAP();
    mem_free(p);
    mem_free(after);
    mem_free(first);
    HCHECK(mem_info().mappedbytes == vm_kept_bytes());
    HCHECK_HEAP();
  });
}

// A released mapping raises the direct-mapping threshold to its chunk and the trim threshold to
// twice that, so that the next block of its size comes from a segment, whose pages stay in
// memory; blocks beyond 32 MiB raise nothing, and a threshold that was set stays.
TEST(HeapLarge, ReleasedMappingRaisesTheThresholds) {
  IN_FRESH_HEAP({
    void* first = mem_malloc(100);
    void* a = mem_malloc(kMiB);
    HCHECK(a && !in_segment(a) && mem_heap_view().direct_threshold == 256 * 1024);
    mem_free(a);
    memheapview v = mem_heap_view();
    HCHECK(v.direct_threshold == mapping_of(kMiB) - 32 &&
           v.trim_threshold == 2 * v.direct_threshold);
    void* b = mem_malloc(kMiB);
    HCHECK(b && in_segment(b) && mem_info().mappedbytes == vm_kept_bytes());
    void* c = mem_malloc(2 * kMiB);
    HCHECK(c && !in_segment(c));
    mem_free(c);
    void* huge = mem_malloc(40 * kMiB);
    HCHECK(huge && !in_segment(huge));
    mem_free(huge);
    v = mem_heap_view();
    HCHECK(v.direct_threshold == mapping_of(2 * kMiB) - 32 &&
           v.trim_threshold == 2 * v.direct_threshold);
    mem_free(b);
    mem_free(first);
    check_counters();
    HCHECK_HEAP();
  });
  IN_FRESH_HEAP({
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 300000) == 1);
    void* first = mem_malloc(100);
    void* a = mem_malloc(kMiB);
    HCHECK(a && !in_segment(a));
    mem_free(a);
    const memheapview v = mem_heap_view();
    HCHECK(v.direct_threshold == 300000 && v.trim_threshold == 2 * kMiB);
    void* b = mem_malloc(kMiB);
    HCHECK(b && !in_segment(b));
    mem_free(b);
    mem_free(first);
    HCHECK_HEAP();
  });
}

// With the threshold raised, a block that grows once is moved like a new request (within the
// segments); one that grows again, also with other growths between, is an array that keeps
// growing and moves to a mapping of its own, whose later growths keep its contents.
TEST(HeapLarge, BlockThatGrowsAgainMovesToAMapping) {
  IN_FRESH_HEAP({
    void* first = mem_malloc(100);
    mem_free(mem_malloc(16 * kMiB));
    char* p = static_cast<char*>(mem_malloc(300000));
    HCHECK(p && in_segment(p));
    void* after = mem_malloc(100);  // p cannot grow in place
    fill_from(p, 0, 300000);
    p = static_cast<char*>(mem_realloc(p, 600000));
    HCHECK(p && in_segment(p) && kept_up_to(p, 300000) &&
           mem_info().mappedbytes == vm_kept_bytes());
    fill_from(p, 300000, 600000);
    void* after2 = mem_malloc(1000000);  // from the top, right after p: no free chunk holds it
    void* other = mem_malloc(500000);
    other = mem_realloc(other, 700000);  // another array's growth between p's
    HCHECK(other && in_segment(other));
    p = static_cast<char*>(mem_realloc(p, 900000));
    HCHECK(p && !in_segment(p) && kept_up_to(p, 600000));
    HCHECK(mem_info().mappedbytes - vm_kept_bytes() == mapping_of(900000));
    fill_from(p, 600000, 900000);
    p = static_cast<char*>(mem_realloc(p, 5 * kMiB));
    HCHECK(p && kept_up_to(p, 900000) &&
           mem_info().mappedbytes - vm_kept_bytes() == mapping_of(5 * kMiB));
    check_counters();
    HCHECK_HEAP();
    for (void* q : {static_cast<void*>(p), after, after2, other, first}) mem_free(q);
    HCHECK(mem_info().mappedbytes == vm_kept_bytes());
    check_counters();
    HCHECK_HEAP();
  });
}

// New segment memory is placed after the newest segment and joins its reservation, so that
// the top grows over it as over a break, instead of a new segment being chained; emptied, the
// segment is cut back to one unit, and growing again it joins that unit.
TEST(HeapLarge, SegmentsFollowEachOther) {
  IN_FRESH_HEAP({
    std::vector<void*> blocks{mem_malloc(100)};
    for (int i = 0; i < 20; ++i) {
      blocks.push_back(mem_calloc(1, 200000));
      HCHECK(blocks.back() && all_zero(blocks.back(), 200000));
    }
    const memheapview v = mem_heap_view();
    HCHECK(v.nsegments == 1 && v.segsize[0] == mem_footprint() && v.segsize[0] >= 20 * 200000);
    check_counters();
    HCHECK_HEAP();
    const size_t fp = mem_footprint(), gran = v.granularity;
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 1; i < blocks.size(); ++i) mem_free(blocks[i]);
      HCHECK(mem_footprint() == gran && vm_reserved_bytes() == gran);
      HCHECK(mem_heap_view().trim_check != SIZE_MAX);
      HCHECK(mem_trim(0) == 0 && mem_footprint() == gran && vm_reservation_count() == 1);
      check_counters();
      HCHECK_HEAP();
      for (size_t i = 1; i < blocks.size(); ++i) {
        blocks[i] = mem_calloc(1, 200000);
        HCHECK(blocks[i] && all_zero(blocks[i], 200000));
      }
      HCHECK(mem_heap_view().nsegments == 1 && vm_reservation_count() == 1 &&
             mem_footprint() == fp);
    }
    for (void* b : blocks) mem_free(b);
    HCHECK_HEAP();
  });
}

// A segment taken where an older one went back, right after a mapped block, is a reservation of
// its own: cutting the block or growing it by remapping, and the next mapped block, leave the
// segment's pages alone.
TEST(HeapLarge, SegmentAfterAMappedBlockIsItsOwnReservation) {
  for (bool grow : {false, true})
    IN_FRESH_DEFAULT_HEAP({
      char* const base = free_address_space(1024 * kMiB) + 512 * kMiB;
      vm_place_next(base);
      void* small = mem_malloc(100);
      HCHECK(small && mem_heap_view().segbase[0] == base);
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
      vm_place_next(base + 256 * kMiB);
      void* newest = mem_malloc(3 * kMiB);
      HCHECK(newest && mem_heap_view().segbase[0] == base + 256 * kMiB);
      vm_place_next(base - 4 * kMiB);
      void* below = mem_malloc(3 * kMiB);
      HCHECK(below && mem_heap_view().nsegments == 2 &&
             mem_heap_view().segbase[1] == base - 4 * kMiB);
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 256 * 1024) == 1);
      vm_place_next(base - 12 * kMiB);
      char* mapped = static_cast<char*>(mem_malloc(8 * kMiB - 4096));
      HCHECK(mapped && !in_segment(mapped) && mapped - 16 == base - 12 * kMiB);
      HCHECK(mapping_of(8 * kMiB - 4096) == 8 * kMiB);
      std::memset(mapped, 0x3C, 8 * kMiB - 4096);
      mem_free(small);
      mem_free(below);
      mem_trim(0);  // the older segment goes back
      HCHECK(mem_heap_view().nsegments == 1 && mem_footprint() == vm_held_bytes());
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
      char* live = static_cast<char*>(mem_malloc(3 * kMiB));
      HCHECK(live && in_segment(live) && mem_heap_view().segbase[0] == base - 4 * kMiB);
      fill_from(live, 0, 3 * kMiB);
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 256 * 1024) == 1);
      if (grow) {
        mapped = static_cast<char*>(mem_realloc(mapped, 9 * kMiB));
        HCHECK(mapped && !in_segment(mapped) &&
               mem_info().mappedbytes - vm_kept_bytes() == mapping_of(9 * kMiB));
        for (size_t i = 0; i < 8 * kMiB - 4096; i += 4096) HCHECK(mapped[i] == 0x3C);
      } else {
        HCHECK(mem_realloc(mapped, 100) == mapped &&
               mem_info().mappedbytes - vm_kept_bytes() == mapping_of(100));
      }
      HCHECK_HEAP();
      HCHECK(mem_footprint() == vm_held_bytes() && kept_up_to(live, 3 * kMiB));
      char* big = static_cast<char*>(mem_malloc(10 * kMiB));
      HCHECK(big && !in_segment(big));
      std::memset(big, 0xC3, 10 * kMiB);
      HCHECK_HEAP();
      HCHECK(mem_footprint() == vm_held_bytes() && kept_up_to(live, 3 * kMiB));
      mem_trim(0);
      HCHECK(kept_up_to(live, 3 * kMiB));
      mem_free(big);
      mem_free(mapped);
      mem_free(live);
      mem_free(newest);
      check_counters();
      HCHECK_HEAP();
    });
}

size_t resident_in_segments() {
  const memheapview v = mem_heap_view();
  size_t r = 0;
  for (size_t i = 0; i < v.nsegments && i < 16; ++i)
    r += resident_bytes(v.segbase[i], v.segsize[i]);
  return r;
}

// Freed memory goes back to the system when trimming runs: the free top's segment is cut to one
// unit beyond the pad, and the footprint falls with it. What the segment grows over again reads
// as zero, the bytes of its old trailer included. An explicit trim also gives back the released
// mapping kept for reuse.
TEST(HeapLarge, TrimmingGivesTheTopsPagesBack) {
  IN_FRESH_DEFAULT_HEAP({
    const size_t n = 64 * kMiB;
    char* a = static_cast<char*>(mem_malloc(n));  // the first request: a new segment
    HCHECK(a && in_segment(a));
    const size_t gran = mem_heap_view().granularity, top = mem_heap_view().topsize;
    char* b = static_cast<char*>(mem_malloc(top - 64));  // up to the top's trailer
    HCHECK(b && in_segment(b) && mem_heap_view().topsize < 64);
    std::memset(a, 0xA5, n);
    std::memset(b, 0x5A, mem_usable_size(b));
    void* d = mem_malloc(8 * kMiB);
    HCHECK(d && !in_segment(d));
    std::memset(d, 1, 8 * kMiB);
    mem_free(d);
    HCHECK(vm_kept_bytes() == mapping_of(8 * kMiB));
    const size_t fp = mem_footprint();
    HCHECK(resident_in_segments() >= n + top - 64);
    mem_free(b);  // below the trim threshold
    HCHECK(resident_in_segments() >= n + top - 64);
    mem_free(a);  // the top exceeds it: trimming runs
    HCHECK(resident_in_segments() <= gran + page());
    // The kept mapping is free memory that the footprint counts.
    HCHECK(fp > n && mem_footprint() == gran + mapping_of(8 * kMiB));
    HCHECK(mem_info().freebytes == mem_footprint());
    check_counters();
    HCHECK_HEAP();

    const size_t whole = mem_heap_view().topsize - 64;
    char* z = static_cast<char*>(mem_calloc(1, whole));
    HCHECK(z == a && all_zero(z, whole));
    std::memset(z, 0xC3, whole);
    mem_free(z);  // below the trim threshold, which the released mapping raised
    HCHECK(resident_in_segments() >= whole);
    const size_t pad = 8 * kMiB;
    HCHECK(vm_kept_bytes() != 0);
    HCHECK(mem_trim(pad) == 1 && mem_footprint() == gran);  // only the kept mapping went back
    HCHECK(resident_in_segments() <= pad + gran + 2 * page() && vm_kept_bytes() == 0);
    HCHECK_HEAP();

    // The next growth joins the reservation; the whole top reads zero.
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
    char* g = static_cast<char*>(mem_calloc(1, 2 * n));
    HCHECK(g == a && mem_footprint() > 2 * n && all_zero(g, 2 * n));
    HCHECK(vm_reservation_count() == 1 && mem_footprint() == vm_held_bytes());
    HCHECK_HEAP();
    mem_free(g);

    mem_trim(0);
    HCHECK(resident_in_segments() <= gran + page() && mem_footprint() == gran);
    check_counters();
    HCHECK_HEAP();
  });
}

// mem_trim(pad) keeps the pad in whole pages: of the top, at most the pad rounded up to a page,
// one unit and a page stay resident, and the footprint is at most the pad and two units.
TEST(HeapLarge, TrimKeepsThePadInWholePages) {
  IN_FRESH_DEFAULT_HEAP({
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
    HCHECK(mem_set_param(MEM_TRIM_THRESHOLD, -1) == 1);
    void* a = mem_malloc(100);
    const size_t gran = mem_heap_view().granularity, n = 40 * kMiB;
    for (size_t pad : {size_t{0}, size_t{100}, page() - 100, page() + 160, 3 * kMiB + 1,
                       8 * kMiB - 272, 8 * kMiB + 100}) {
      char* b = static_cast<char*>(mem_malloc(n));
      HCHECK(b && in_segment(b));
      std::memset(b, 0x77, n);
      mem_free(b);
      HCHECK(resident_in_segments() >= n);
      HCHECK(mem_trim(pad) == 1);
      const size_t resident = resident_in_segments();
      if (resident > round_page(pad) + gran + page())
        std::fprintf(stderr, "pad %zu: %zu bytes stay resident\n", pad, resident);
      HCHECK(resident <= round_page(pad) + gran + page());
      HCHECK(mem_footprint() <= pad + 2 * gran && mem_footprint() == vm_held_bytes());
      HCHECK(mem_heap_view().topsize > pad);
      HCHECK_HEAP();
    }
    mem_free(a);
  });
}

}  // namespace

#else

TEST(HeapLarge, OnlyWithTarnicsOwnHeap) {
  GTEST_SKIP() << "the C runtime heap is in use (TARNIC_OWN_HEAP off)";
}

#endif
