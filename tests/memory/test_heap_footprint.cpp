// tarnic's own heap counting all it holds from the system: its segments, its direct mappings and
// the released mapping the platform keeps for the next large block. The platform's own count
// (vm_held_bytes, vm_held_peak) and /proc/self/statm are the oracles: no request passes a limit,
// kept memory goes back when it is in the way or unused, and a lone free top goes back before its
// replacement is taken.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "memory/mem.h"
#include "tests/memory/heap_case.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kBlock = 64 * kKiB;
constexpr size_t kTopFoot = 80;  // the top's trailer

size_t granularity() { return mem_heap_view().granularity; }

// The heap and the platform agree on what is held now and on the most held at once.
void check_held() {
  HCHECK(mem_footprint() == vm_held_bytes());
  HCHECK(vm_held_peak() <= mem_max_footprint());
}

char* take_written(size_t n) {
  char* p = static_cast<char*>(mem_malloc(n));
  HCHECK(p);
  std::memset(p, 0x5A, n);
  return p;
}

// Kept memory is free memory: a 60 MiB mapping released under a 64 MiB limit must not stop the
// segments from growing to the limit, nor must the system's refusal stop them when the address
// space is the limit. Written 64 KiB blocks are taken until one is refused.
TEST(HeapFootprint, KeptMemoryYieldsToALimit) {
  for (bool address_space : {false, true}) {
    if (address_space && !address_space_limit_possible()) continue;
    SCOPED_TRACE(address_space ? "address-space limit" : "footprint limit");
    IN_FRESH_DEFAULT_HEAP({
      const size_t limit = 64 * kMiB;
      std::vector<void*> blocks;
      blocks.reserve(2048);
      const size_t size0 = process_statm_bytes(0), resident0 = process_statm_bytes(1);
      void* first = mem_malloc(100);
      if (!address_space) HCHECK(mem_set_footprint_limit(limit) == limit);
      char* big = take_written(60 * kMiB);
      HCHECK(mem_info().mappedbytes == mapping_of(60 * kMiB));
      mem_free(big);
      HCHECK(vm_kept_bytes() == mapping_of(60 * kMiB) && mem_footprint() == limit);
      if (address_space) limit_address_space(size0 + limit + 4 * kMiB);
      while (void* b = mem_malloc(kBlock)) {
        std::memset(b, 0x3C, kBlock);
        blocks.push_back(b);
        check_held();
        if (!address_space) HCHECK(mem_footprint() <= limit && mem_max_footprint() <= limit);
        const size_t size = process_statm_bytes(0), resident = process_statm_bytes(1);
        if (size > size0 + limit + 4 * kMiB || resident > resident0 + limit + 4 * kMiB)
          std::fprintf(stderr, "block %zu: %zu bytes mapped, %zu resident beyond the start\n",
                       blocks.size(), size - size0, resident - resident0);
        HCHECK(size <= size0 + limit + 4 * kMiB && resident <= resident0 + limit + 4 * kMiB);
      }
      // The limit less the segment's trailer and the first block, in 64 KiB chunks: 1,023.
      const size_t fit = (limit - kTopFoot - chunk_of(100)) / chunk_of(kBlock);
      if (address_space ? blocks.size() < fit : blocks.size() != fit)
        std::fprintf(stderr, "%zu blocks granted, %zu kept\n", blocks.size(), vm_kept_bytes());
      HCHECK(address_space ? blocks.size() >= fit : blocks.size() == fit);
      HCHECK(vm_kept_bytes() == 0);
      HCHECK_HEAP();
      for (void* b : blocks) mem_free(b);
      mem_free(first);
      HCHECK_HEAP();
    });
  }
}

// A freed large block stays in memory, counted, until the frees that follow show that nothing takes
// it: then it goes back without a trim.
TEST(HeapFootprint, FreedLargeBlockCountsUntilItGoesBack) {
  for (size_t n : {200 * kMiB, 30 * kMiB}) {
    SCOPED_TRACE(testing::Message() << "block " << n);
    IN_FRESH_DEFAULT_HEAP({
      const size_t resident0 = process_resident_bytes();
      void* first = mem_malloc(100);
      const size_t gran = granularity();
      mem_free(take_written(n));
      HCHECK(vm_kept_bytes() == mapping_of(n) && mem_footprint() == gran + mapping_of(n));
      HCHECK(mem_footprint() >= n && mem_max_footprint() == mem_footprint());
      check_held();
      for (int i = 0; i < 10000; ++i) mem_free(mem_malloc(64));
      const size_t resident = process_resident_bytes() - resident0;
      if (resident > 4 * kMiB || vm_kept_bytes() != 0)
        std::fprintf(stderr, "%zu bytes stay resident, %zu kept\n", resident, vm_kept_bytes());
      HCHECK(resident <= 4 * kMiB && vm_kept_bytes() == 0 && mem_footprint() == gran);
      check_held();
      HCHECK_HEAP();
      mem_free(first);
    });
  }
}

// A caller labelling frame after frame frees its large block and takes one of the same size soon
// after, also once its rows are freed in between: the block comes from the kept pages, so the
// footprint holds and almost nothing is faulted in. (A block whose release raises the
// direct-mapping threshold, one of up to 32 MiB, comes from the segments the next time.)
TEST(HeapFootprint, SameSizeBlockTakesTheKeptPages) {
  struct Case {
    size_t n;
    int frees_between;
  };
  const Case cases[] = {{33 * kMiB, 0}, {40 * kMiB, 0}, {40 * kMiB, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.n << ", " << c.frees_between << " frees");
    IN_FRESH_DEFAULT_HEAP({
      void* first = mem_malloc(100);
      mem_free(take_written(c.n));
      const size_t fp = mem_footprint(), kept = vm_kept_bytes();
      HCHECK(kept == mapping_of(c.n));
      for (int i = 0; i < c.frees_between; ++i) mem_free(mem_malloc(64));
      const size_t resident0 = process_resident_bytes();
      char* again = take_written(c.n);
      const size_t resident = process_resident_bytes() - resident0;
      if (mem_footprint() != fp || vm_kept_bytes() != 0 || resident > kMiB)
        std::fprintf(stderr, "footprint %zu -> %zu, %zu kept, %zu bytes faulted in\n", fp,
                     mem_footprint(), vm_kept_bytes(), resident);
      HCHECK(mem_footprint() == fp && vm_kept_bytes() == kept - mapping_of(c.n));
      HCHECK(resident <= kMiB);
      check_held();
      HCHECK_HEAP();
      mem_free(again);
      mem_free(first);
    });
  }
}

// Under the address-space limit: the first request and written 64 KiB blocks until the segments
// hold fill bytes (each growth joins the segment from below, so there is one), then three written
// 3 MiB blocks, mapped below it; the rest freed and, with trim, mem_trim(0). The heap's only
// segment then holds nothing but its free top, and cannot grow in place.
std::vector<char*> lone_top_beside_mapped(size_t fill, bool trim) {
  std::vector<void*> blocks{mem_malloc(100)};
  blocks.reserve(fill / kBlock + 1);
  while (mem_footprint() < fill) blocks.push_back(take_written(kBlock));
  HCHECK(mem_footprint() == fill && mem_heap_view().nsegments == 1);
  std::vector<char*> mapped;
  for (int i = 0; i < 3; ++i) mapped.push_back(take_written(3 * kMiB));
  HCHECK(mem_info().mappedbytes == 3 * mapping_of(3 * kMiB));
  for (size_t i = blocks.size(); i-- > 0;) mem_free(blocks[i]);
  if (trim) mem_trim(0);
  const memheapview v = mem_heap_view();
  HCHECK(v.nsegments == 1 && v.top == v.segbase[0]);
  HCHECK(v.segsize[0] == (trim ? v.granularity : fill));
  HCHECK(mem_footprint() == v.segsize[0] + 3 * mapping_of(3 * kMiB));
  return mapped;
}

// The largest block that a new segment beside the mapped blocks holds under the limit: its chunk,
// header and trailer fill whole units.
size_t largest_beside(size_t limit, size_t mapped) {
  return ((limit - mapped) & ~(granularity() - 1)) - 104;
}

// The lone free top's segment goes back before its replacement is taken: at no moment are both
// held, so the peak is the mapped blocks and the new segment, within the limit. Automatic trims on
// (the top trimmed to one unit), or off (a free top of 108 MiB): one byte more than fits is
// refused and leaves the heap as it was.
TEST(HeapFootprint, LoneTopGoesBackBeforeItsReplacement) {
  if (!address_space_limit_possible()) GTEST_SKIP() << "the process maps too much";
  struct Case {
    const char* name;
    bool trims;
    size_t fill, limit;
    int request;  // 0: 4 KiB below the limit less the footprint; 1: the largest that fits; 2: +1
  };
  const Case cases[] = {
      {"trimmed, 4 KiB below the limit", true, 4 * kMiB, 66 * kMiB, 0},
      {"trimmed, largest", true, 4 * kMiB, 66 * kMiB, 1},
      {"trimmed, one byte too many", true, 4 * kMiB, 66 * kMiB, 2},
      {"trims off, largest", false, 108 * kMiB, 120 * kMiB, 1},
      {"trims off, one byte too many", false, 108 * kMiB, 120 * kMiB, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IN_FRESH_DEFAULT_HEAP({
      limit_address_space();
      if (!c.trims) HCHECK(mem_set_param(MEM_TRIM_THRESHOLD, -1) == 1);
      std::vector<char*> mapped = lone_top_beside_mapped(c.fill, c.trims);
      const size_t mapped_bytes = 3 * mapping_of(3 * kMiB), gran = granularity();
      HCHECK(mem_set_footprint_limit(c.limit) == c.limit);
      const size_t fp = mem_footprint(), peak = mem_max_footprint();
      const memheapview v = mem_heap_view();
      const size_t n = c.request == 0 ? c.limit - 4 * kKiB - fp
                                      : largest_beside(c.limit, mapped_bytes) + (c.request - 1);
      char* p = static_cast<char*>(mem_malloc(n));
      HCHECK((p != nullptr) == (c.request != 2));
      if (p) {
        // 66 MiB: 9,228 KiB mapped and a 56 MiB segment, 66,572 KiB; 120 MiB: 110 MiB beside them.
        const size_t expect = mapped_bytes + segment_for(n, gran);
        if (vm_held_peak() != expect || mem_max_footprint() != expect)
          std::fprintf(stderr, "%zu bytes held at once, peak footprint %zu, expected %zu\n",
                       vm_held_peak(), mem_max_footprint(), expect);
        HCHECK(vm_held_peak() == expect && mem_max_footprint() == expect);
        HCHECK(mem_footprint() == expect && expect <= c.limit);
        std::memset(p, 0xC3, n);
      } else {
        const memheapview w = mem_heap_view();
        HCHECK(mem_footprint() == fp && mem_max_footprint() == peak && vm_held_peak() <= peak);
        HCHECK(w.nsegments == 1 && w.segbase[0] == v.segbase[0] && w.topsize == v.topsize);
      }
      HCHECK(mem_info().mappedbytes == mapped_bytes);
      for (char* m : mapped) HCHECK(m[0] == 0x5A && m[3 * kMiB - 1] == 0x5A);
      check_held();
      HCHECK_HEAP();
      mem_free(p);
      for (char* m : mapped) mem_free(m);
      HCHECK_HEAP();
    });
  }
}

// An address space 59 MiB beyond what the process maps and a 66 MiB footprint limit: a fresh heap
// grants 57 MiB (one 58 MiB segment), and so must a heap trimmed to one 2 MiB segment, which can
// hold the two only one after the other.
TEST(HeapFootprint, TightAddressSpaceGrantsWhatAFreshHeapDoes) {
  if (!address_space_limit_possible()) GTEST_SKIP() << "the process maps too much";
  for (bool trimmed : {false, true}) {
    SCOPED_TRACE(trimmed ? "trimmed" : "fresh");
    IN_FRESH_DEFAULT_HEAP({
      const size_t limit = 66 * kMiB, n = 57 * kMiB;
      std::vector<void*> blocks;
      blocks.reserve(320);
      const size_t size0 = process_statm_bytes(0);
      limit_address_space(size0 + 59 * kMiB);
      HCHECK(mem_set_footprint_limit(limit) == limit);
      if (trimmed) {
        for (int i = 0; i < 320; ++i) blocks.push_back(take_written(128 * kKiB));
        for (void* b : blocks) mem_free(b);
        mem_trim(0);
        HCHECK(mem_heap_view().nsegments == 1 && mem_footprint() == granularity());
      }
      char* p = static_cast<char*>(mem_malloc(n));
      HCHECK(p);
      std::memset(p, 0x3C, n);
      HCHECK(mem_footprint() <= limit && mem_max_footprint() <= limit);
      check_held();
      HCHECK_HEAP();
      mem_free(p);
      HCHECK_HEAP();
    });
  }
}

// A request the system refuses to a heap left with its lone free top and three mapped blocks:
// larger than the address space left, or with the address-space limit lowered below what the
// process maps, so that not even the old segment can be taken again once it went back. The heap
// stays sound and counts its mapped blocks (and, freed, their kept memory), and serves again.
TEST(HeapFootprint, RefusedRequestLeavesTheHeapSound) {
  if (!address_space_limit_possible()) GTEST_SKIP() << "the process maps too much";
  for (bool lowered : {false, true}) {
    SCOPED_TRACE(lowered ? "address space lowered below use" : "past the address space");
    IN_FRESH_DEFAULT_HEAP({
      limit_address_space();
      std::vector<char*> mapped = lone_top_beside_mapped(4 * kMiB, true);
      const size_t mapped_bytes = 3 * mapping_of(3 * kMiB), peak = mem_max_footprint();
      if (lowered) limit_address_space(process_statm_bytes(0) - kMiB);
      HCHECK(mem_malloc(lowered ? 8 * kMiB : size_t(5) << 30) == nullptr);
      HCHECK_HEAP();
      check_held();
      HCHECK(mem_max_footprint() == peak && mem_info().mappedbytes == mapped_bytes);
      if (lowered) {
        const meminfo m = mem_info();
        HCHECK(mem_heap_view().nsegments == 0 && m.segmentbytes == 0);
        HCHECK(mem_footprint() == mapped_bytes && m.inusebytes == mapped_bytes);
        HCHECK(mem_malloc(100) == nullptr);
        mem_free(mapped.back());  // kept: still held
        mapped.pop_back();
        HCHECK(mem_footprint() == mapped_bytes && mem_info().mappedbytes == mapped_bytes);
        HCHECK_HEAP();
        limit_address_space(kAddressSpaceLimit);
      }
      std::vector<void*> small;
      for (int i = 0; i < 100; ++i) small.push_back(take_written(1000));
      HCHECK(mem_info().mappedbytes == mapped_bytes);
      check_held();
      HCHECK_HEAP();
      for (char* m : mapped) HCHECK(m[0] == 0x5A && m[3 * kMiB - 1] == 0x5A);
      for (void* s : small) mem_free(s);
      for (char* m : mapped) mem_free(m);
      HCHECK(mem_trim(0) == 1);
      HCHECK(mem_footprint() == granularity() && vm_kept_bytes() == 0);
      check_held();
      HCHECK_HEAP();
    });
  }
}

// mem_info splits the footprint two ways, the kept memory counting as mapped and free, through a
// mapping kept, partly taken again, given back by a trim and kept again.
TEST(HeapFootprint, InfoSumsToTheFootprint) {
  IN_FRESH_DEFAULT_HEAP({
    auto check = [](size_t live_mapped, size_t inuse) {
      const meminfo m = mem_info();
      const memheapview v = mem_heap_view();
      size_t segments = 0;
      for (size_t i = 0; i < v.nsegments; ++i) segments += v.segsize[i];
      HCHECK(m.segmentbytes == segments && m.mappedbytes == live_mapped + vm_kept_bytes());
      HCHECK(m.segmentbytes + m.mappedbytes == mem_footprint());
      HCHECK(m.inusebytes == inuse && m.inusebytes + m.freebytes == mem_footprint());
      HCHECK(m.freebytes >= vm_kept_bytes() + m.topbytes);
      HCHECK(m.peakfootprint == mem_max_footprint());
      check_held();
    };
    const size_t first_chunk = chunk_of(100);
    void* first = mem_malloc(100);
    check(0, first_chunk);
    const size_t gran = granularity(), big = mapping_of(40 * kMiB), part = mapping_of(8 * kMiB);
    char* a = take_written(40 * kMiB);
    check(big, first_chunk + big);
    mem_free(a);
    HCHECK(vm_kept_bytes() == big);
    check(0, first_chunk);
    char* b = take_written(8 * kMiB);  // the front of the kept mapping
    HCHECK(vm_kept_bytes() == big - part && mem_footprint() == gran + big);
    check(part, first_chunk + part);
    HCHECK(mem_trim(0) == 1 && vm_kept_bytes() == 0 && mem_footprint() == gran + part);
    check(part, first_chunk + part);
    mem_free(b);
    HCHECK(vm_kept_bytes() == part);
    check(0, first_chunk);
    mem_free(first);
    HCHECK(mem_trim(0) == 1 && mem_footprint() == gran);
    check(0, 0);
    HCHECK(mem_max_footprint() == gran + big);
    HCHECK_HEAP();
  });
}

// The pause rule of the automatic trims. With cuts refused, 160 written 64 KiB blocks filling a
// 12 MiB segment are freed, all but the lowest, and mem_trim(0) gives the top's written pages back:
// armed, the top far above the trim limit with nothing written beyond its first unit. Freeing the
// lowest block then runs a trim that finds nothing to give: paused. A block of mapped bytes, taken
// beside the blocks, is released before the step (kept) or as the step. Afterwards, with cuts
// allowed, 10 MiB taken from the top and freed into it is trimmed only when the trims are armed.
TEST(HeapFootprint, TrimsPauseOnlyWhenNothingGoesBack) {
  enum Step { kTrimCutRefused, kTrimCutAllowed, kReleaseMapping };
  struct Case {
    const char* name;
    size_t mapped;
    bool paused;
    Step step;
    int trimmed;  // what mem_trim returns
    bool paused_after;
  };
  const Case cases[] = {
      {"paused, a trim gives back only the kept mapping", 40 * kMiB, true, kTrimCutRefused, 1,
       false},
      {"armed, a refused trim gives back the kept mapping", 40 * kMiB, false, kTrimCutRefused, 1,
       false},
      {"armed, a refused trim gives back nothing", 0, false, kTrimCutRefused, 0, true},
      {"paused, a released mapping raises the thresholds", 4 * kMiB, true, kReleaseMapping, 0,
       true},
      {"paused, a trim with cuts allowed", 0, true, kTrimCutAllowed, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IN_FRESH_DEFAULT_HEAP({
      auto armed = [] {
        const memheapview v = mem_heap_view();
        return std::max(v.trim_threshold, v.granularity + kTopFoot);
      };
      void* first = mem_malloc(100);
      std::vector<void*> blocks;
      for (int i = 0; i < 160; ++i) blocks.push_back(take_written(kBlock));
      const size_t gran = granularity(), segment = 12 * kMiB;
      HCHECK(mem_footprint() == segment && mem_heap_view().topsize < 4 * kMiB);
      char* m = c.mapped ? take_written(c.mapped) : nullptr;
      HCHECK(mem_info().mappedbytes == (m ? mapping_of(c.mapped) : 0));
      vm_refuse_cuts(true);
      for (size_t i = blocks.size(); i-- > 1;) mem_free(blocks[i]);
      blocks.resize(1);
      HCHECK(mem_trim(0) == 1 && mem_heap_view().trim_check == armed());
      if (c.paused) {
        mem_free(blocks[0]);
        blocks.clear();
        HCHECK(mem_heap_view().trim_check == SIZE_MAX);
      }
      HCHECK(mem_footprint() == segment + (m ? mapping_of(c.mapped) : 0));
      if (c.step != kReleaseMapping && m) mem_free(m);
      const size_t fp = mem_footprint(), kept = vm_kept_bytes();
      const size_t threshold = mem_heap_view().direct_threshold;
      switch (c.step) {
        case kTrimCutRefused: {
          const int trimmed = mem_trim(0);
          if (trimmed != c.trimmed)
            std::fprintf(stderr, "mem_trim %d, %zu bytes went back, trim limit %#zx\n", trimmed,
                         fp - mem_footprint(), mem_heap_view().trim_check);
          HCHECK(trimmed == c.trimmed && mem_footprint() == fp - kept);
          break;
        }
        case kTrimCutAllowed:
          vm_refuse_cuts(false);
          HCHECK(mem_trim(0) == c.trimmed && mem_footprint() == gran);
          break;
        case kReleaseMapping:
          mem_free(m);
          HCHECK(mem_footprint() == fp && vm_kept_bytes() == mapping_of(c.mapped));
          HCHECK(mem_heap_view().direct_threshold == mapping_of(c.mapped) - 32 &&
                 mem_heap_view().direct_threshold > threshold);
          break;
      }
      const size_t trim_check = mem_heap_view().trim_check;
      if (c.paused_after ? trim_check != SIZE_MAX : trim_check != armed())
        std::fprintf(stderr, "trim limit %#zx, armed %#zx\n", trim_check, armed());
      HCHECK(c.paused_after ? trim_check == SIZE_MAX : trim_check == armed());

      vm_refuse_cuts(false);
      const size_t before = mem_footprint();
      std::vector<void*> frame;
      for (size_t taken = 0; taken < 10 * kMiB; taken += kBlock)
        frame.push_back(take_written(kBlock));
      if (c.step != kTrimCutAllowed) HCHECK(mem_footprint() == before);  // from the top
      for (size_t i = frame.size(); i-- > 0;) mem_free(frame[i]);
      const size_t after = mem_footprint();
      // Armed, the top is cut to one unit, which holds the lowest block where that is live.
      const size_t expect = c.paused_after ? before : gran + vm_kept_bytes();
      if (after != expect) std::fprintf(stderr, "footprint %zu, expected %zu\n", after, expect);
      HCHECK(after == expect);
      check_held();
      HCHECK_HEAP();
      for (void* b : blocks) mem_free(b);
      mem_free(first);
      HCHECK_HEAP();
    });
  }
}

// A mapped block that grows takes a new place before its pages leave the old one, and the peak
// counts both exactly while both are held: also when the move is then refused (under an
// address-space limit, or a block grown over the kept memory, which is a second kernel mapping
// that the remap cannot span), and not when the growth ends in place after all.
TEST(HeapFootprint, GrowingMappedBlockCountsBothPlacesWhileItHoldsThem) {
  enum Kind { kMoveRefused, kTwoMappings, kInPlaceOnceKeptIsGone };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {{"move refused under an address-space limit", kMoveRefused},
                        {"block over two kernel mappings", kTwoMappings},
                        {"in place once the limit took the kept memory", kInPlaceOnceKeptIsGone}};
  for (const Case& c : cases) {
    if (c.kind == kMoveRefused && !address_space_limit_possible()) continue;
    SCOPED_TRACE(c.name);
    IN_FRESH_DEFAULT_HEAP({
      void* first = mem_malloc(16);
      char* b = nullptr;
      size_t n = 0, grown = 0;
      if (c.kind == kMoveRefused) {
        void* before = mem_malloc(20 * kMiB);  // the address space after b is taken
        b = take_written(n = 20 * kMiB);
        mem_free(mem_malloc(40 * kMiB));  // kept, to serve the copy
        (void)before;
        limit_address_space(process_statm_bytes(0) + 36 * kMiB);
        grown = 30 * kMiB;
      } else if (c.kind == kTwoMappings) {
        mem_free(mem_malloc(64 * kMiB));  // kept
        b = static_cast<char*>(mem_calloc(1, n = 6 * kMiB));
        std::memset(b, 0x5A, n);
        b = static_cast<char*>(mem_realloc(b, 12 * kMiB));  // over the kept memory
        HCHECK(b);
        HCHECK(mem_set_param(MEM_TRIM_THRESHOLD, -1) == 1);
        HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 1 << 30) == 1);
        mem_free(mem_malloc(300 * kMiB));  // a free top to serve the copy
        HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 256 * 1024) == 1);
        grown = 200 * kMiB;
      } else {
        char* at = free_address_space(size_t(1) << 30);
        vm_place_next(at);
        mem_free(mem_malloc(60 * kMiB));        // kept, with free address space after it
        b = take_written(n = 8 * kMiB - 4096);  // from the kept memory's front
        HCHECK(b == at + 16 && vm_kept_bytes() != 0);
        const size_t limit = mem_footprint() + 76 * kMiB;  // room to grow, not to move
        HCHECK(mem_set_footprint_limit(limit) == limit);
        grown = 80 * kMiB;
      }
      check_held();
      char* g = static_cast<char*>(mem_realloc(b, grown));
      HCHECK(g && mem_usable_size(g) >= grown);
      for (size_t i = 0; i < n; i += 4093) HCHECK(g[i] == 0x5A);
      if (c.kind == kInPlaceOnceKeptIsGone)
        HCHECK(g == b && vm_kept_bytes() == 0 && mem_max_footprint() == vm_held_peak());
      check_held();
      HCHECK_HEAP();
      mem_free(g);
      mem_free(first);
    });
  }
}

// A request refused while memory is kept is asked for again without it, whatever refused it and
// wherever the kept memory lay: a mapped block's growth in place under an address-space limit, or
// under a footprint limit with its own cut surplus right after it, and the top's segment growth
// under an address-space limit.
TEST(HeapFootprint, RefusedRequestIsAskedAgainWithoutTheKeptMemory) {
  enum Kind { kGrowthPastTheAddressSpace, kGrowthOverItsSurplus, kTopGrowth };
  for (Kind kind : {kGrowthPastTheAddressSpace, kGrowthOverItsSurplus, kTopGrowth}) {
    if (kind != kGrowthOverItsSurplus && !address_space_limit_possible()) continue;
    SCOPED_TRACE(kind);
    IN_FRESH_DEFAULT_HEAP({
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 256 * 1024) == 1);
      void* first = mem_malloc(16);
      if (kind == kTopGrowth) {
        mem_free(take_written(4 * kMiB));  // kept
        HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 1 << 30) == 1);
        HCHECK(mem_set_param(MEM_TRIM_THRESHOLD, -1) == 1);
        mem_free(take_written(10 * kMiB));  // a free top of 12 MiB
        limit_address_space(process_statm_bytes(0) + 6 * kMiB);
        char* b = take_written(20 * kMiB);  // the top's segment grows by 10 MiB
        HCHECK(vm_kept_bytes() == 0 && mem_heap_view().nsegments == 1);
        mem_free(b);
      } else {
        size_t n = 30 * kMiB, grown = 60 * kMiB;
        char* b;
        if (kind == kGrowthPastTheAddressSpace) {
          mem_free(take_written(30 * kMiB));  // kept
          vm_place_next(free_address_space(size_t(1) << 30));
          b = take_written(n);  // with free address space after it
          limit_address_space(process_statm_bytes(0) + 10 * kMiB);
        } else {
          vm_place_next(free_address_space(size_t(1) << 30));
          b = take_written(40 * kMiB - 4096);
          n = 30 * kMiB - 4096;
          HCHECK(mem_realloc(b, n) == b && vm_kept_bytes() == 10 * kMiB);  // the surplus, kept
          HCHECK(mem_set_footprint_limit(64 * kMiB) == 64 * kMiB);         // no room to move
          grown = 50 * kMiB - 4096;
        }
        char* g = static_cast<char*>(mem_realloc(b, grown));
        HCHECK(g == b && vm_kept_bytes() == 0 && mem_usable_size(g) >= grown);
        for (size_t i = 0; i < n; i += 4093) HCHECK(g[i] == 0x5A);
        mem_free(g);
      }
      check_held();
      HCHECK_HEAP();
      mem_free(first);
    });
  }
}

// Kept memory goes back once 8192 blocks are freed since it was kept or last served: counted by
// the block, also in a free-many, and not restarted by a mapping released and not kept.
TEST(HeapFootprint, KeptMemoryGoesBackAfterSoManyFreedBlocks) {
  constexpr size_t kFreesKept = 8192;
  enum Kind { kFrees, kFreeMany, kSmallerMappingsBetween };
  for (Kind kind : {kFrees, kFreeMany, kSmallerMappingsBetween})
    IN_FRESH_DEFAULT_HEAP({
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 256 * 1024) == 1);
      void* first = mem_malloc(16);
      mem_free(take_written(64 * kMiB));
      const size_t kept = vm_kept_bytes(), fp = mem_footprint();
      HCHECK(kept == mapping_of(64 * kMiB));
      std::vector<void*> small(kFreesKept);
      for (void*& p : small) p = mem_malloc(32);
      if (kind == kFreeMany) {
        HCHECK(mem_free_many(small.data(), kFreesKept - 1) == 0);
        HCHECK(vm_kept_bytes() == kept);
        HCHECK(mem_free_many(small.data() + kFreesKept - 1, 1) == 0);
      } else {
        for (size_t i = 0; i < kFreesKept - 1; ++i) {
          mem_free(small[i]);
          // A zeroed block of more than 4 MiB takes fresh pages; smaller than the kept memory,
          // it goes back when freed.
          if (kind == kSmallerMappingsBetween && i % 1000 == 999) {
            mem_free(mem_calloc(1, 8 * kMiB));
            ++i;
          }
        }
        HCHECK(vm_kept_bytes() == kept && mem_footprint() == fp);
        mem_free(small[kFreesKept - 1]);
      }
      HCHECK(vm_kept_bytes() == 0 && mem_footprint() == fp - kept);
      check_held();
      HCHECK_HEAP();
      mem_free(first);
    });
}

}  // namespace

#else

TEST(HeapFootprint, OnlyWithTarnicsOwnHeap) {
  GTEST_SKIP() << "the C runtime heap is in use (TARNIC_OWN_HEAP off)";
}

#endif
