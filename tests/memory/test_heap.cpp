// tarnic's own heap from the inside: chunk sizes, segments, direct mappings,
// trimming and the stops on a damaged heap, each case in a fresh process.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "memory/mem.h"
#include "tests/memory/heap_case.h"

namespace {

constexpr size_t kGran = kCaseGranularity;
constexpr size_t kTrailer =
    80;  // after the top: the record chunk of an older segment and its fenceposts
constexpr size_t kMiB = 1 << 20;

size_t round_gran(size_t n) { return (n + kGran - 1) & ~(kGran - 1); }
char* as_char(void* p) { return static_cast<char*>(p); }

bool in_segment(const memheapview& v, const void* p) {
  for (size_t i = 0; i < v.nsegments; ++i)
    if (as_char(const_cast<void*>(p)) >= v.segbase[i] &&
        as_char(const_cast<void*>(p)) < v.segbase[i] + v.segsize[i])
      return true;
  return false;
}

// The first segment at base.
void* first_block_at(char* base, size_t n) {
  vm_place_next(base);
  void* p = mem_malloc(n);
  HCHECK(p != nullptr);
  HCHECK(mem_heap_view().segbase[0] == base);
  return p;
}

TEST(Heap, UsableSizes) {
  IN_FRESH_HEAP({
    struct Case {
      size_t request, usable;
    };
    const Case cases[] = {{0, 24},    {1, 24},    {22, 24},   {24, 24},    {25, 40},
                          {100, 104}, {232, 232}, {233, 248}, {1000, 1000}};
    for (const Case& c : cases) {
      void* p = mem_malloc(c.request);
      HCHECK(p != nullptr && reinterpret_cast<uintptr_t>(p) % 16 == 0);
      HCHECK(mem_usable_size(p) == c.usable);
      HCHECK_HEAP();
    }
    void* a = mem_calloc(0, 4);
    void* b = mem_malloc(0);
    HCHECK(a && b && a != b && mem_usable_size(a) == 24 && mem_usable_size(b) == 24);
    void* z = mem_realloc(b, 0);
    HCHECK(z == b && mem_usable_size(z) == 24);
    HCHECK(mem_usable_size(nullptr) == 0);
    HCHECK_HEAP();
  });
}

TEST(Heap, CallocZeroesAndRefusesOverflow) {
  IN_FRESH_HEAP({
    void* guard = mem_malloc(10);
    for (size_t n : {1u, 200u, 3000u}) {
      void* p = mem_malloc(n);
      std::memset(p, 0xFF, n);
      mem_free(p);
      unsigned char* q = static_cast<unsigned char*>(mem_calloc(n, 1));
      HCHECK(q == p);  // the same chunk again, so the clearing is seen
      for (size_t i = 0; i < n; ++i) HCHECK(q[i] == 0);
      mem_free(q);
    }
    size_t before = mem_footprint();
    HCHECK(mem_calloc(size_t{1} << 32, size_t{1} << 32) == nullptr);
    HCHECK(mem_calloc(SIZE_MAX / 3, 4) == nullptr);
    HCHECK(mem_malloc(SIZE_MAX - 127) == nullptr);
    HCHECK(mem_malloc(SIZE_MAX - 128) == nullptr);
    HCHECK(mem_footprint() == before);
    mem_free(guard);
    HCHECK_HEAP();
  });
}

TEST(Heap, ShrinkKeepsAddressAndGrowsBackIntoTheTop) {
  IN_FRESH_HEAP({
    char* p = static_cast<char*>(mem_malloc(100));
    std::memset(p, 4, 100);
    HCHECK(mem_realloc(p, 50) == p);
    HCHECK(mem_usable_size(p) == 56);
    HCHECK_HEAP();
    HCHECK(mem_realloc(p, 100) == p);  // the following chunk is the top
    for (int i = 0; i < 50; ++i) HCHECK(p[i] == 4);
    void* next = mem_malloc(100);
    HCHECK(mem_realloc(p, 50) == p);                 // the cut-off part is free before next
    HCHECK(mem_realloc(p, 100) == p);                // and is taken back
    HCHECK(mem_resize_in_place(p, 200) == nullptr);  // next is in use
    HCHECK(mem_usable_size(p) == 104);
    mem_free(next);
    HCHECK(mem_resize_in_place(p, 200) == p);
    HCHECK_HEAP();
  });
}

TEST(Heap, FirstSegment) {
  IN_FRESH_HEAP({
    memheapview v = mem_heap_view();
    HCHECK(v.nsegments == 0 && v.top == nullptr && mem_footprint() == 0);
    char* p = static_cast<char*>(mem_malloc(1));
    v = mem_heap_view();
    HCHECK(v.nsegments == 1 && v.segsize[0] == kGran && mem_footprint() == kGran &&
           mem_max_footprint() == kGran);
    HCHECK(p == v.segbase[0] + 16);
    HCHECK(as_char(v.top) == v.segbase[0] + 32 && v.topsize == kGran - kTrailer - 32);
    HCHECK(v.least_addr == v.segbase[0]);
    HCHECK(v.release_checks == 4095 && v.trim_check == 2 * kMiB);
    HCHECK(v.magic != 0 && v.magic % 8 == 0 && v.magic == v.param_magic);
    HCHECK(v.page_size > 0 && (v.page_size & (v.page_size - 1)) == 0 && v.granularity == kGran);
    HCHECK(v.direct_threshold == 256 * 1024 && v.mflags == 5);
    meminfo m = mem_info();
    HCHECK(m.segmentbytes == kGran && m.freechunks == 1 && m.mappedbytes == 0 &&
           m.peakfootprint == kGran);
    HCHECK(m.inusebytes == 32 && m.freebytes == kGran - 32 && m.topbytes == v.topsize);
    HCHECK_HEAP();
  });
}

// On its own granularity the platform hands out 2 MiB units on 2 MiB boundaries:
// requests of the direct-mapping size are served from a segment while its top
// holds them, and only those beyond it are mapped.
TEST(Heap, DefaultGranularityIsTwoMiB) {
  IN_FRESH_DEFAULT_HEAP({
    const size_t unit = 2 * kMiB;
    void* first = mem_malloc(100);
    memheapview v = mem_heap_view();
    HCHECK(v.granularity == unit && v.nsegments == 1 && v.segsize[0] == unit);
    HCHECK(reinterpret_cast<uintptr_t>(v.segbase[0]) % unit == 0);
    void* mid = mem_malloc(256 * 1024);
    HCHECK(in_segment(mem_heap_view(), mid) && mem_info().mappedbytes == vm_kept_bytes());
    void* big = mem_malloc(3 * kMiB);
    HCHECK(!in_segment(mem_heap_view(), big) &&
           mem_info().mappedbytes == round_page(chunk_of(3 * kMiB) + 63));
    HCHECK_HEAP();
    mem_free(big);
    mem_free(mid);
    mem_free(first);
    // The released mapping stays in the footprint while it is kept for the next one.
    const size_t kept = round_page(chunk_of(3 * kMiB) + 63);
    HCHECK(vm_kept_bytes() == kept && mem_info().mappedbytes == kept);
    HCHECK(mem_footprint() == unit + kept && mem_trim(0) == 1 && mem_footprint() == unit);
    HCHECK_HEAP();
  });
}

TEST(Heap, FirstLargeRequestTakesASegmentTheSecondAMapping) {
  IN_FRESH_HEAP({
    void* a = mem_malloc(kMiB);
    memheapview v = mem_heap_view();
    const size_t seg = round_gran(chunk_of(kMiB) + kTrailer + 16);
    HCHECK(v.nsegments == 1 && mem_footprint() == seg && in_segment(v, a));
    void* b = mem_malloc(kMiB);
    const size_t mapped = round_page(chunk_of(kMiB) + 63);
    HCHECK(mem_footprint() == seg + mapped && !in_segment(mem_heap_view(), b));
    HCHECK(mem_usable_size(b) == mapped - 32 - 16);
    HCHECK(mem_info().mappedbytes == mapped);
    HCHECK(reinterpret_cast<uintptr_t>(b) % 16 == 0);
    HCHECK_HEAP();
    mem_free(b);
    HCHECK(mem_footprint() == seg + mapped && mem_max_footprint() == seg + mapped);
    HCHECK(mem_info().mappedbytes == mapped && vm_kept_bytes() == mapped);
    HCHECK(mem_trim(0) == 1 && mem_footprint() == seg && mem_info().mappedbytes == vm_kept_bytes());
    HCHECK_HEAP();
  });
}

TEST(Heap, DirectMappingAtTheThreshold) {
  IN_FRESH_HEAP({
    void* first = mem_malloc(100);
    // chunk sizes 256 KiB - 16 and 256 KiB
    void* below = mem_malloc(256 * 1024 - 24);
    HCHECK(in_segment(mem_heap_view(), below) && mem_info().mappedbytes == vm_kept_bytes());
    void* at = mem_malloc(256 * 1024 - 23);
    HCHECK(!in_segment(mem_heap_view(), at));
    const size_t mapped = round_page(256 * 1024 + 63);
    HCHECK(mem_info().mappedbytes == mapped);
    void* above = mem_calloc(1, 3 * kMiB);
    HCHECK(!in_segment(mem_heap_view(), above));
    const size_t mapped2 = round_page(chunk_of(3 * kMiB) + 63);
    HCHECK(mem_info().mappedbytes == mapped + mapped2);
    const unsigned char* z = static_cast<unsigned char*>(above);
    for (size_t i = 0; i < 3 * kMiB; i += 4093) HCHECK(z[i] == 0);
    HCHECK_HEAP();
    // A mapping keeps its place on every shrink, grows within its last page, and
    // beyond it by resizing the mapping.
    HCHECK(mem_realloc(above, 3 * kMiB - 1000) == above);
    size_t fp = mem_footprint();
    HCHECK(mem_realloc(above, mapped2 - 2 * kCaseGranularity) == above && mem_footprint() == fp);
    HCHECK(mem_realloc(above, mapped2 - 56) == above);
    void* moved = mem_realloc(above, mapped2 - 47);
    const size_t mapped3 = round_page(chunk_of(mapped2 - 47) + 63);
    // What the blocks hold; a released mapping or a cut surplus stays kept for the next one.
    auto held_by_blocks = [] { return mem_footprint() - vm_kept_bytes(); };
    HCHECK(moved && held_by_blocks() == fp - mapped2 + mapped3);
    HCHECK(vm_kept_bytes() == 0);  // remapped: a copy would have released the old mapping
    // A surplus beyond twice the granularity leaves the block's mapping at once; the block stays
    // where it is.
    HCHECK(mem_realloc(moved, 100) == moved &&
           held_by_blocks() == fp - mapped2 + round_page(chunk_of(100) + 63));
    HCHECK(mem_usable_size(moved) == round_page(chunk_of(100) + 63) - 48);
    HCHECK(mem_resize_in_place(at, 300) == at);
    HCHECK(mem_resize_in_place(at, 400 * 1024) == nullptr);
    mem_free(at);
    mem_free(below);
    mem_free(first);
    mem_free(moved);
    HCHECK(mem_info().mappedbytes == vm_kept_bytes());
    HCHECK_HEAP();
  });
}

TEST(Heap, TopGrowsOverMemoryThatFollowsItsSegment) {
  IN_FRESH_HEAP({
    char* space = free_address_space(64 * kMiB);
    char* base = space + 16 * kMiB;
    void* p = first_block_at(base, 1);
    vm_place_next(base + kGran);
    char* q = static_cast<char*>(mem_malloc(100000));
    memheapview v = mem_heap_view();
    HCHECK(v.nsegments == 1 && v.segbase[0] == base &&
           v.segsize[0] == kGran + round_gran(chunk_of(100000) + 96));
    HCHECK(q == base + 48);
    HCHECK(as_char(v.top) == base + 32 + chunk_of(100000));
    HCHECK_HEAP();
    mem_free(q);
    mem_free(p);
    HCHECK_HEAP();
  });
}

TEST(Heap, MemoryBelowASegmentJoinsIt) {
  // The old first chunk in use, free in a bin, the top, or the victim.
  for (int kind = 0; kind < 4; ++kind) {
    IN_FRESH_HEAP({
      char* space = free_address_space(64 * kMiB);
      char* base = space + 32 * kMiB;
      char* p = static_cast<char*>(first_block_at(base, 1000));
      void* guard = mem_malloc(10);
      if (kind == 1) mem_free(p);
      if (kind == 2) {
        mem_free(guard);
        mem_free(p);
        HCHECK(mem_heap_view().top == base);
      }
      if (kind == 3) {
        mem_free(p);
        void* s = mem_malloc(100);  // split from p's chunk; the rest becomes the victim
        HCHECK(s == p && as_char(mem_heap_view().dv) == base + chunk_of(100));
        mem_free(s);  // the victim takes it back
        HCHECK(mem_heap_view().dv == base && mem_heap_view().dvsize == chunk_of(1000));
      }
      const size_t grown = round_gran(chunk_of(100000) + 96);
      vm_place_next(base - grown);
      char* q = static_cast<char*>(mem_malloc(100000));
      memheapview v = mem_heap_view();
      HCHECK(v.nsegments == 1 && v.segbase[0] == base - grown && v.segsize[0] == kGran + grown);
      HCHECK(q == base - grown + 16 && v.least_addr == base - grown);
      if (kind == 2)
        HCHECK(as_char(v.top) == q - 16 + chunk_of(100000) &&
               v.topsize == kGran + grown - kTrailer - chunk_of(100000));
      if (kind == 3)
        HCHECK(as_char(v.dv) == q - 16 + chunk_of(100000) &&
               v.dvsize == chunk_of(1000) + grown - chunk_of(100000));
      HCHECK_HEAP();
      mem_free(q);
      HCHECK_HEAP();
      if (kind == 0) mem_free(p);
      if (kind != 2) mem_free(guard);
      HCHECK_HEAP();
      HCHECK(mem_info().freechunks == 1);
    });
  }
}

TEST(Heap, MemoryApartBecomesANewSegment) {
  IN_FRESH_HEAP({
    char* space = free_address_space(64 * kMiB);
    char* base = space + 32 * kMiB;
    char* a = static_cast<char*>(first_block_at(base, 1));
    char* far = space + 8 * kMiB;
    vm_place_next(far);
    char* b = static_cast<char*>(mem_malloc(100000));
    memheapview v = mem_heap_view();
    HCHECK(v.nsegments == 2 && v.segbase[0] == far && v.segbase[1] == base && b == far + 16);
    HCHECK(mem_footprint() == kGran + round_gran(chunk_of(100000) + 96));
    // The old top became a free chunk up to the record of the old segment.
    meminfo m = mem_info();
    HCHECK(m.freechunks == 2);
    HCHECK(m.segmentbytes == v.topsize + kTrailer + chunk_of(100000) + kGran && m.mappedbytes == 0);
    HCHECK_HEAP();
    // Once wholly free the older segment goes back to the system.
    mem_free(a);
    HCHECK_HEAP();
    HCHECK(mem_trim(0) == 1);
    v = mem_heap_view();
    HCHECK(v.nsegments == 1 && v.segbase[0] == far &&
           mem_footprint() == round_gran(chunk_of(100000) + 96));
    HCHECK_HEAP();
    mem_free(b);
    HCHECK_HEAP();
  });
}

TEST(Heap, SegmentsWherePlacedByTheSystem) {
  IN_FRESH_HEAP({
    // Whatever the kernel's placement, each later segment takes one of the three ways.
    void* blocks[40];
    for (int i = 0; i < 40; ++i) {
      blocks[i] = mem_malloc(200000);
      HCHECK(blocks[i] != nullptr);
      std::memset(blocks[i], i, 200000);
      HCHECK_HEAP();
    }
    for (int i = 0; i < 40; i += 2) mem_free(blocks[i]);
    HCHECK_HEAP();
    for (int i = 1; i < 40; i += 2) {
      const unsigned char* b = static_cast<const unsigned char*>(blocks[i]);
      HCHECK(b[0] == i && b[199999] == i);
      mem_free(blocks[i]);
      HCHECK_HEAP();
    }
  });
}

TEST(Heap, TrimGivesBackTheTopsTail) {
  IN_FRESH_HEAP({
    // The top's segment is cut to one unit beyond the pad: reservation and footprint shrink, and
    // automatic trims go on.
    void* p = mem_malloc(3 * kMiB);
    HCHECK(mem_footprint() == round_gran(chunk_of(3 * kMiB) + 96));
    mem_free(p);
    memheapview v = mem_heap_view();
    HCHECK(mem_footprint() == kGran && v.segsize[0] == kGran && vm_reserved_bytes() == kGran);
    HCHECK(v.topsize == kGran - kTrailer && v.trim_check == 2 * kMiB);
    HCHECK(mem_trim(0) == 0 && mem_footprint() == kGran);
    HCHECK_HEAP();
  });
  for (bool automatic : {true, false})
    IN_FRESH_HEAP({
      // Memory taken right after the segment joins its reservation; a trim, automatic or (trim
      // threshold all ones) explicit, cuts the one reservation back, and the next growth lands
      // right after it and joins it again.
      char* space = free_address_space(64 * kMiB);
      char* base = space + 16 * kMiB;
      void* a = first_block_at(base, 1);
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
      if (!automatic) HCHECK(mem_set_param(MEM_TRIM_THRESHOLD, -1) == 1);
      vm_place_next(base + kGran);
      for (int round = 0; round < 2; ++round) {
        void* p = mem_malloc(3 * kMiB);
        HCHECK(p && mem_heap_view().nsegments == 1 && mem_footprint() > 3 * kMiB);
        HCHECK(vm_reservation_count() == 1 && mem_footprint() == vm_held_bytes());
        mem_free(p);
        if (!automatic) {
          HCHECK(mem_footprint() > 3 * kMiB);
          HCHECK(mem_trim(0) == 1);
        }
        const memheapview v = mem_heap_view();
        HCHECK(mem_footprint() == kGran && v.segbase[0] == base && v.segsize[0] == kGran);
        HCHECK(vm_reservation_count() == 1 && vm_reserved_bytes() == kGran);
        HCHECK(mem_trim(0) == 0);
        HCHECK_HEAP();
      }
      mem_free(a);
      HCHECK_HEAP();
    });
}

TEST(Heap, FreeNextToTheTopIsAbsorbed) {
  IN_FRESH_HEAP({
    void* a = mem_malloc(100);
    void* b = mem_malloc(100);
    memheapview before = mem_heap_view();
    mem_free(b);
    memheapview after = mem_heap_view();
    HCHECK(after.top == as_char(b) - 16 && after.topsize == before.topsize + chunk_of(100));
    mem_free(a);
    HCHECK(mem_heap_view().top == mem_heap_view().segbase[0] && mem_info().freechunks == 1);
    HCHECK_HEAP();
  });
}

int foreign[64];

TEST(HeapDeath, DoubleFreeAborts) {
  ABORTS_IN_FRESH_HEAP({
    void* a = mem_malloc(100);
    void* b = mem_malloc(100);
    void* c = mem_malloc(100);
    (void)a;
    (void)c;
    mem_free(b);
    mem_free(b);
  });
}

TEST(HeapDeath, ForeignPointerAborts) {
  ABORTS_IN_FRESH_HEAP({
    mem_malloc(10);
    mem_free(&foreign[8]);
  });
}

TEST(HeapDeath, ResizeOfAFreedBlockAborts) {
  ABORTS_IN_FRESH_HEAP({
    void* a = mem_malloc(300);
    mem_malloc(10);
    mem_free(a);
    mem_realloc(a, 50);
  });
  ABORTS_IN_FRESH_HEAP({
    void* a = mem_malloc(300);
    mem_malloc(10);
    mem_free(a);
    mem_resize_in_place(a, 50);
  });
  ABORTS_IN_FRESH_HEAP({
    void* a = mem_malloc(30);
    mem_malloc(10);
    mem_free(a);
    void* list[1] = {a};
    mem_free_many(list, 1);
  });
}

TEST(HeapDeath, BrokenListLinkAborts) {
  ABORTS_IN_FRESH_HEAP({
    void* a = mem_malloc(100);
    mem_malloc(10);
    void* b = mem_malloc(100);
    mem_malloc(10);
    mem_free(a);
    mem_free(b);
    static_cast<void**>(b)[0] = static_cast<char*>(a) + 64;  // damage the list of the 112-byte bin
    mem_malloc(100);
    mem_malloc(100);
  });
  ABORTS_IN_FRESH_HEAP({
    void* a = mem_malloc(1000);
    mem_malloc(10);
    mem_free(a);
    static_cast<void**>(a)[1] = &foreign[0];  // a tree chunk's backward link
    mem_malloc(1000);
  });
}

}  // namespace

#else

TEST(Heap, OnlyWithTarnicsOwnHeap) {
  GTEST_SKIP() << "the C runtime heap is in use (TARNIC_OWN_HEAP off)";
}

#endif
