// tarnic's own heap in layouts forced with the platform layer's placement: each segment is one
// reservation, whatever borders it, so a wholly free segment goes back whole and no release
// leaves a chunk over unmapped memory; zeroed blocks read zero wherever trims left the trailer.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "memory/mem.h"
#include "tests/memory/heap_case.h"

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// A live block and the pattern it holds.
struct Live {
  char* p;
  size_t n;
};
uint64_t word(const Live& b, size_t i) {
  return (reinterpret_cast<uintptr_t>(b.p) + i) * 0x9E3779B97F4A7C15ull;
}
void put(const Live& b) {
  uint64_t* w = reinterpret_cast<uint64_t*>(b.p);
  for (size_t i = 0; i < b.n / 8; ++i) w[i] = word(b, i);
}
bool holds(const Live& b) {
  const uint64_t* w = reinterpret_cast<const uint64_t*>(b.p);
  for (size_t i = 0; i < b.n / 8; ++i)
    if (w[i] != word(b, i)) return false;
  return true;
}

// Whether a segment starts at at; the base of the segment that holds p, or null.
bool segment_at(const char* at) {
  const memheapview v = mem_heap_view();
  for (size_t i = 0; i < v.nsegments && i < 16; ++i)
    if (v.segbase[i] == at) return true;
  return false;
}
const char* segment_base_of(const void* p) {
  const memheapview v = mem_heap_view();
  const char* c = static_cast<const char*>(p);
  for (size_t i = 0; i < v.nsegments && i < 16; ++i)
    if (c >= v.segbase[i] && c < v.segbase[i] + v.segsize[i]) return v.segbase[i];
  return nullptr;
}

// Segments that border each other and the top's: a reservation placed right below a segment
// joins it (q_below), a segment that goes back leaves the place after an older one free for the
// next, which is then a segment of its own beside it. Every free segment but the top's goes back
// and nothing is lost, whichever blocks go first.
void bordering_segments(bool q_below, bool older_first) {
  HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
  const size_t g = mem_heap_view().granularity;
  char* const x = free_address_space(1024 * kMiB) + 512 * kMiB;
  std::vector<Live> live;
  auto check = [&] {
    HCHECK_HEAP();
    HCHECK(mem_footprint() == vm_held_bytes());
    for (const Live& b : live) HCHECK(holds(b));
  };
  auto take = [&](char* at, size_t n) {
    if (at) vm_place_next(at);
    Live b{static_cast<char*>(mem_malloc(n)), n};
    HCHECK(b.p);
    put(b);
    live.push_back(b);
    check();
    return b.p;
  };
  auto give = [&](char* p) {
    for (size_t i = 0; i < live.size(); ++i)
      if (live[i].p == p) {
        HCHECK(holds(live[i]));
        live.erase(live.begin() + static_cast<long>(i));
        mem_free(p);
        check();
        return;
      }
    HCHECK(!"a live block");
  };

  char* a = take(x, 100);
  HCHECK(segment_base_of(a) == x);
  char* b = nullptr;
  if (q_below) {
    b = take(x - segment_for(3 * kMiB, g), 3 * kMiB);
    HCHECK(segment_base_of(a) == x - segment_for(3 * kMiB, g) &&
           segment_base_of(b) == x - segment_for(3 * kMiB, g));
  }
  char* const p_at = x + segment_for(100, g);
  char* c = take(p_at + segment_for(5 * kMiB, g), 3 * kMiB);
  char* d = take(x + 256 * kMiB, 3 * kMiB);  // the top's from now on
  char* e = take(p_at, 5 * kMiB);
  HCHECK(segment_base_of(c) == p_at && segment_base_of(e) == p_at);
  give(e);
  give(c);
  mem_trim(0);
  check();
  HCHECK(!segment_at(p_at) && !segment_at(p_at + segment_for(5 * kMiB, g)));
  // Placed by the platform where the last segment went back: right after the first one.
  char* f = take(nullptr, 3 * kMiB);
  HCHECK(segment_base_of(f) == p_at && mem_heap_view().segbase[0] == p_at);

  auto older = [&] {
    give(a);
    if (b) give(b);
    mem_trim(0);
    check();
    HCHECK(!segment_base_of(a) && mem_heap_view().segbase[0] == p_at);
  };
  auto newer = [&] {
    give(f);
    give(d);
    mem_trim(0);
    check();
    HCHECK(!segment_base_of(d));
  };
  if (older_first) {
    older();
    newer();
  } else {
    newer();
    older();
  }
  const memheapview v = mem_heap_view();
  HCHECK(v.nsegments == 1 && v.segsize[0] == mem_footprint() && vm_reservation_count() == 1);
  HCHECK(mem_info().freechunks == 1);
}

TEST(HeapSegments, BorderingSegmentsGoBackWhole) {
  for (size_t granularity : {size_t{0}, size_t{65536}, page()})
    for (bool q_below : {true, false})
      for (bool older_first : {true, false}) {
        SCOPED_TRACE(testing::Message() << "granularity " << granularity << ", below " << q_below
                                        << ", older first " << older_first);
        run_in_fresh_heap([&] { bordering_segments(q_below, older_first); }, false, granularity);
      }
}

// A segment filled up to a top of 16 or 32 bytes when the next segment is added keeps the older
// one's record at a different distance from its end; either way the segment goes back once free.
TEST(HeapSegments, OlderSegmentGoesBackWhereverItsRecordLies) {
  const struct {
    size_t first;
    size_t top_left;
  } cases[] = {{2 * kMiB - 104, 16}, {2 * kMiB - 120, 32}};
  for (const auto& c : cases)
    IN_FRESH_DEFAULT_HEAP({
      char* const x = free_address_space(512 * kMiB) + 128 * kMiB;
      vm_place_next(x);
      void* first = mem_malloc(c.first);
      HCHECK(first && mem_heap_view().topsize == c.top_left);
      vm_place_next(x + 256 * kMiB);
      void* small = mem_malloc(100);
      HCHECK(small && mem_heap_view().nsegments == 2 && mem_footprint() == 4 * kMiB);
      mem_free(first);
      HCHECK_HEAP();
      mem_trim(0);
      const memheapview v = mem_heap_view();
      HCHECK(v.nsegments == 1 && v.segbase[0] == x + 256 * kMiB && mem_footprint() == 2 * kMiB);
      HCHECK_HEAP();
      mem_free(small);
      HCHECK_HEAP();
    });
}

// A zeroed block over a top that trims cut back, and over the segment's old end when the top
// grows past it again, is zero throughout.
TEST(HeapSegments, ZeroedBlockOverTrimmedTop) {
  for (size_t grown : {8 * kMiB, 12 * kMiB})
    IN_FRESH_DEFAULT_HEAP({
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
      char* const x = free_address_space(512 * kMiB) + 128 * kMiB;
      vm_place_next(x);
      char* a = static_cast<char*>(mem_malloc(5 * kMiB));
      HCHECK(a && segment_base_of(a) == x);
      std::memset(a, 0xA5, 5 * kMiB);
      vm_place_next(x + 6 * kMiB);
      char* b = static_cast<char*>(mem_malloc(3 * kMiB));
      HCHECK(b && b < x + 6 * kMiB - 80 && b + 3 * kMiB > x + 6 * kMiB);
      std::memset(b, 0x5A, 3 * kMiB);
      mem_free(b);
      HCHECK_HEAP();
      mem_free(a);
      HCHECK_HEAP();
      char* z = static_cast<char*>(mem_calloc(1, grown));
      HCHECK(z && segment_base_of(z) == x && all_zero(z, grown));
      HCHECK_HEAP();
      mem_free(z);
      HCHECK_HEAP();
    });
}

}  // namespace

#else

TEST(HeapSegments, OnlyWithTarnicsOwnHeap) {
  GTEST_SKIP() << "the C runtime heap is in use (TARNIC_OWN_HEAP off)";
}

#endif
