// tarnic's own heap giving its free top back: every trim that finds the top's segment free beyond
// the pad cuts it, so automatic trims go on cycle after cycle and the footprint falls with the
// top; a caller that labels frame after frame keeps its pages all the same.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "memory/mem.h"
#include "tests/memory/heap_case.h"

namespace {

constexpr size_t kMiB = size_t(1) << 20;

long minor_faults() {
  rusage u;
  HCHECK(getrusage(RUSAGE_SELF, &u) == 0);
  return u.ru_minflt;
}

void touch_pages(void* p, size_t n) {
  for (size_t i = 0; i < n; i += page()) static_cast<volatile char*>(p)[i] = 1;
}

// 1024 blocks of 64 KiB, each page written, then all freed, four times without an explicit trim:
// every cycle's last free trims the top back to one unit.
TEST(HeapTrim, AutomaticTrimsGoOnCycleAfterCycle) {
  IN_FRESH_DEFAULT_HEAP({
    mem_free(mem_malloc(100));  // the heap's first segment
    const size_t gran = mem_heap_view().granularity;
    const size_t before = process_resident_bytes();
    std::vector<void*> blocks(1024);
    for (int cycle = 0; cycle < 4; ++cycle) {
      for (void*& b : blocks) {
        b = mem_malloc(64 * 1024);
        HCHECK(b);
        touch_pages(b, 64 * 1024);
      }
      HCHECK(process_resident_bytes() >= before + 64 * kMiB);
      for (void* b : blocks) mem_free(b);
      const memheapview v = mem_heap_view();
      const size_t after = process_resident_bytes();
      if (after > before + 4 * kMiB)
        std::fprintf(stderr, "cycle %d: %zu bytes stay resident\n", cycle, after - before);
      HCHECK(after <= before + 4 * kMiB);
      HCHECK(v.trim_check != SIZE_MAX && v.nsegments == 1);
      HCHECK(mem_footprint() <= 2 * gran && mem_footprint() == vm_held_bytes());
      HCHECK_HEAP();
    }
  });
}

// A footprint limit of 64 or 66 MiB; 320 blocks of 128 KiB freed and mem_trim(0): the footprint
// falls to at most two units, and the trimmed heap grants exactly what a fresh heap under the same
// limit grants, with or without direct mappings. On a fresh heap the first request takes a segment
// for itself and the 96 bytes of chunk header, alignment and trailer, in whole units: limit - 104
// bytes at most.

void take_free_and_trim() {
  std::vector<void*> blocks(320);
  for (void*& b : blocks) {
    b = mem_malloc(128 * 1024);
    HCHECK(b);
    std::memset(b, 0x6B, 128 * 1024);
  }
  HCHECK(mem_footprint() >= 40 * kMiB);
  for (void* b : blocks) mem_free(b);
  mem_trim(0);
}

// Under an address-space limit the top's segment, placed by the kernel, cannot grow back over
// what lies after it: a trimmed heap left with only its free top gives it back to grant the same.
TEST(HeapTrim, TrimmedHeapGrantsWhatAFreshOneDoesUnderALimit) {
  for (size_t limit : {64 * kMiB, 66 * kMiB})
    for (bool ulimit : {false, true})
      for (bool direct : {true, false})
        for (bool trimmed : {false, true})
          for (size_t n :
               {50 * kMiB, limit - 2 * kMiB, limit - 4096, limit - 104, limit - 103, limit}) {
            if (ulimit && !address_space_limit_possible()) continue;
            SCOPED_TRACE(testing::Message()
                         << "limit " << limit << ", ulimit " << ulimit << ", direct " << direct
                         << ", trimmed " << trimmed << ", request " << n);
            IN_FRESH_DEFAULT_HEAP({
              if (ulimit) limit_address_space();
              HCHECK(mem_set_footprint_limit(limit) == limit);
              if (!direct) HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
              if (trimmed) {
                take_free_and_trim();
                const memheapview v = mem_heap_view();
                HCHECK(v.nsegments == 1 && vm_reservation_count() == 1);
                HCHECK(mem_footprint() <= 4 * kMiB && mem_footprint() == vm_held_bytes());
              }
              char* p = static_cast<char*>(mem_malloc(n));
              HCHECK((p != nullptr) == (n <= limit - 104));
              HCHECK(mem_footprint() <= limit && mem_footprint() == vm_held_bytes());
              if (p) {
                std::memset(p, 0x3C, n);
                HCHECK(p[0] == 0x3C && p[n - 1] == 0x3C);
              }
              HCHECK_HEAP();
              mem_free(p);
              HCHECK_HEAP();
            });
          }
}

// A request that cannot be had leaves the trimmed heap, left with only its free top, as it was:
// also where the footprint limit would grant it once that segment went back, but the system
// refuses the new one (an address-space limit below the footprint limit).
TEST(HeapTrim, RequestRefusedLeavesTheTrimmedHeapAsItWas) {
  struct Case {
    const char* name;
    bool ulimit, mapped_block;
    size_t limit, request;
  };
  const Case cases[] = {
      {"too large for the system", false, true, 0, size_t(1) << 46},
      {"past the address-space limit", true, true, 0, size_t(5) << 30},
      {"within the footprint limit, past the address-space limit", true, false, size_t(5) << 30,
       (size_t(5) << 30) - 4096},
  };
  for (const Case& c : cases) {
    if (c.ulimit && !address_space_limit_possible()) continue;
    SCOPED_TRACE(c.name);
    IN_FRESH_DEFAULT_HEAP({
      if (c.ulimit) limit_address_space();
      if (c.limit) HCHECK(mem_set_footprint_limit(c.limit) == c.limit);
      take_free_and_trim();
      char* d = c.mapped_block ? static_cast<char*>(mem_malloc(3 * kMiB)) : nullptr;
      HCHECK(!c.mapped_block || (d && mem_info().mappedbytes != 0));
      const meminfo before = mem_info();
      const memheapview v = mem_heap_view();
      const size_t fp = mem_footprint();
      HCHECK(mem_malloc(c.request) == nullptr);
      const meminfo after = mem_info();
      HCHECK(mem_footprint() == fp && after.segmentbytes + after.mappedbytes == fp);
      HCHECK(after.mappedbytes == before.mappedbytes &&
             after.peakfootprint == before.peakfootprint);
      const memheapview w = mem_heap_view();
      HCHECK(w.nsegments == 1 && w.segbase[0] == v.segbase[0] && w.top == v.top);
      HCHECK_HEAP();
      void* small = mem_malloc(100);  // from the same top
      HCHECK(small && mem_heap_view().segbase[0] == v.segbase[0] && mem_footprint() == fp);
      mem_free(small);
      mem_free(d);
      HCHECK_HEAP();
    });
  }
}

// A granularity raised after the trim limit was set raises the limit with it: no free runs a trim
// that has no unit to give.
TEST(HeapTrim, RaisedGranularityRunsNoEmptyTrim) {
  IN_FRESH_DEFAULT_HEAP({
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
    void* first = mem_malloc(100);
    char* a = static_cast<char*>(mem_malloc(3 * kMiB));
    std::memset(a, 1, 3 * kMiB);
    HCHECK(mem_set_param(MEM_GRANULARITY, 8 << 20) == 1);
    // The free of a leaves a top of about 4 MiB, less than a unit to give: the limit in force
    // before it already lies above it.
    const size_t limit = mem_heap_view().trim_check;
    const size_t fp = mem_footprint();
    mem_free(a);
    const memheapview v = mem_heap_view();
    HCHECK(mem_footprint() == fp && v.topsize > 3 * kMiB && v.topsize <= limit);
    mem_free(first);
    HCHECK_HEAP();
  });
}

// Without a limit the top's segment grows by what the top lacks, not by the whole request.
TEST(HeapTrim, TopGrowsByWhatItLacks) {
  IN_FRESH_DEFAULT_HEAP({
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
    HCHECK(mem_set_param(MEM_TRIM_THRESHOLD, -1) == 1);
    void* a = mem_malloc(100);
    void* b = mem_malloc(40 * kMiB);
    mem_free(b);  // a free top of 40 MiB and more, kept: no trims
    const size_t fp = mem_footprint(), top = mem_heap_view().topsize;
    HCHECK(top > 40 * kMiB);
    void* c = mem_malloc(50 * kMiB);
    HCHECK(c && mem_heap_view().nsegments == 1 && vm_reservation_count() == 1);
    const size_t gran = mem_heap_view().granularity;
    HCHECK(mem_footprint() - fp == ((50 * kMiB + 32 - top + gran - 1) & ~(gran - 1)));
    HCHECK_HEAP();
    mem_free(c);
    mem_free(a);
    HCHECK_HEAP();
  });
}

// A caller labelling frame after frame: each frame a large block beside rows that together hold
// more than twice it, all written and freed. The block is mapped in the first frame, then, at
// 12 MiB, served from the segments once its release raised the thresholds; at 40 MiB it raises
// nothing, and from the third frame on the top, grown over the rows, serves it. From the fourth
// frame on no frame faults its memory in again, as before automatic trims went on (the first three
// fault in less than they did then); an explicit trim still gives it all back.
TEST(HeapTrim, FramesKeepTheirPages) {
  for (size_t big : {12 * kMiB, 40 * kMiB}) {
    SCOPED_TRACE(testing::Message() << "block " << big);
    IN_FRESH_DEFAULT_HEAP({
      const size_t row = 24 * 1024, rows = 2048;  // 48 MiB of rows
      void* first = mem_malloc(100);              // the first request, which is never mapped
      std::vector<void*> blocks(rows);
      long faults[8];
      for (long& f : faults) {
        const long start = minor_faults();
        char* region = static_cast<char*>(mem_malloc(big));
        HCHECK(region);
        touch_pages(region, big);
        for (void*& b : blocks) {
          b = mem_malloc(row);
          HCHECK(b);
          touch_pages(b, row);
        }
        for (void* b : blocks) mem_free(b);
        mem_free(region);
        f = minor_faults() - start;
      }
      for (int i = 3; i < 8; ++i) {
        if (faults[i] > 16) std::fprintf(stderr, "frame %d: %ld faults\n", i, faults[i]);
        HCHECK(faults[i] <= 16);
      }
      HCHECK(mem_footprint() > rows * row);
      mem_free(first);
      mem_trim(0);
      HCHECK(mem_footprint() <= 2 * mem_heap_view().granularity);
      HCHECK_HEAP();
    });
  }
}

// Frees that grow the top without an explicit trim: once all is freed, at most the trim limit in
// force, one unit and a page stay resident, also where a trim found less than a unit to give (a
// top just above a lowered trim threshold, or above the threshold by less than the trailer).
constexpr size_t kBlock = 64 * 1024;

size_t resident_bound() {
  const memheapview v = mem_heap_view();
  return v.trim_threshold + v.granularity + page();
}

// A byte written in each page of blocks of 64 KiB up to total bytes.
void take_blocks(std::vector<void*>& blocks, size_t total) {
  for (size_t i = 0; i < total / kBlock; ++i) {
    void* b = mem_malloc(kBlock);
    HCHECK(b);
    touch_pages(b, kBlock);
    blocks.push_back(b);
  }
}

// The first count blocks freed, last taken first or in the order taken.
void free_blocks(const std::vector<void*>& blocks, size_t count, bool last_first) {
  if (last_first)
    for (size_t i = count; i-- > 0;) mem_free(blocks[i]);
  else
    for (size_t i = 0; i < count; ++i) mem_free(blocks[i]);
}

// One mapped block taken and freed: the thresholds rise to it, the trim threshold to about
// 600 KiB, below the 2 MiB unit.
void release_one_mapping() {
  void* fill = mem_malloc(mem_heap_view().topsize - 64);  // the top cannot serve what follows
  void* m = mem_malloc(300 * 1024);
  HCHECK(fill && m && mem_info().mappedbytes != 0);
  mem_free(m);
  mem_free(fill);
  const memheapview v = mem_heap_view();
  HCHECK(v.trim_threshold > 512 * 1024 && v.trim_threshold < 1024 * 1024);
}

// A filler taken so that the top is t bytes, the top grown first if it is smaller.
void* top_to(std::vector<void*>& blocks, size_t t) {
  while (mem_heap_view().topsize < t + 32) take_blocks(blocks, kBlock);
  void* filler = mem_malloc(mem_heap_view().topsize - t - 16);
  HCHECK(filler && mem_heap_view().topsize == t);
  return filler;
}

TEST(HeapTrim, FreesIntoTheTopAreTrimmedWhateverTheLimit) {
  enum Order { kLastFirst, kTopJustAboveTheLimit };
  struct Case {
    const char* name;
    bool mapping_first;
    Order order;
  };
  const Case cases[] = {
      {"mapped block released, freed last first", true, kLastFirst},
      {"freed last first", false, kLastFirst},
      {"top at 2 MiB + 16, then freed in allocation order", false, kTopJustAboveTheLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IN_FRESH_DEFAULT_HEAP({
      std::vector<void*> blocks;
      blocks.reserve(4096);
      void* first = mem_malloc(100);
      if (c.mapping_first) release_one_mapping();
      const size_t before = process_resident_bytes();
      take_blocks(blocks, 100 * kMiB);
      if (c.order == kLastFirst) {
        free_blocks(blocks, blocks.size(), true);
      } else {
        // A top of 16 bytes: the next block takes one unit more, and its free leaves the top a
        // unit and 16 bytes.
        blocks.push_back(top_to(blocks, 16));
        void* last = mem_malloc(kBlock);
        mem_free(last);
        HCHECK(mem_heap_view().topsize == 2 * kMiB + 16);
        free_blocks(blocks, blocks.size(), false);
      }
      const memheapview v = mem_heap_view();
      const size_t after = process_resident_bytes() - before;
      if (after > resident_bound() || after > 8 * kMiB)
        std::fprintf(stderr, "%zu bytes stay resident, footprint %zu, trim limit %#zx\n", after,
                     mem_footprint(), v.trim_check);
      HCHECK(after <= resident_bound() && after <= 8 * kMiB);
      HCHECK(v.trim_check != SIZE_MAX && mem_footprint() <= 2 * v.granularity);
      HCHECK_HEAP();
      mem_free(first);
    });
  }
}

// Fill/free cycles of 20 to 100 MiB in blocks of 16 bytes to 200 KiB, each page written: every
// full free leaves at most the trim limit in force, one unit and a page resident. Without a mapped
// block that limit is 2 MiB; after one, the frames rule raises it and the cycles keep their pages.
TEST(HeapTrim, FillFreeCyclesGiveTheirMemoryBack) {
  struct Case {
    uint64_t seed;
    int cycles;
    bool mapping_first, last_first;
  };
  const Case cases[] = {
      {1, 20, false, true}, {2, 20, false, true}, {3, 10, false, false}, {4, 10, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    IN_FRESH_DEFAULT_HEAP({
      std::vector<void*> blocks(16384);
      void* first = mem_malloc(100);
      if (c.mapping_first) release_one_mapping();
      const size_t before = process_resident_bytes();
      Rng r{c.seed * 0x9E3779B97F4A7C15ull};
      for (int cycle = 0; cycle < c.cycles; ++cycle) {
        const size_t target = (20 + r.below(81)) * kMiB;
        size_t taken = 0, count = 0;
        while (taken < target && count < blocks.size()) {
          const size_t n = 16 + r.below(200 * 1024 - 15);
          char* b = static_cast<char*>(mem_malloc(n));
          HCHECK(b);
          touch_pages(b, n);
          b[n - 1] = 1;
          blocks[count++] = b;
          taken += n;
        }
        free_blocks(blocks, count, c.last_first);
        const size_t after = process_resident_bytes() - before;
        const memheapview v = mem_heap_view();
        if (after > resident_bound())
          std::fprintf(stderr, "cycle %d of %zu MiB: %zu bytes stay resident, trim limit %#zx\n",
                       cycle, target / kMiB, after, v.trim_check);
        HCHECK(after <= resident_bound() && v.trim_check != SIZE_MAX);
        if (!c.mapping_first) HCHECK(after < 8 * kMiB);
      }
      HCHECK_HEAP();
      mem_free(first);
    });
  }
}

// A trim that gives something back re-arms the automatic trims, also when what it gave was an
// older segment. They are paused first by a refused cut with no page written since.
TEST(HeapTrim, ATrimThatGivesBackReArmsTheAutomaticTrims) {
  IN_FRESH_DEFAULT_HEAP({
    char* space = free_address_space(size_t(4) << 30);
    std::vector<void*> older, newer;
    older.reserve(64);
    newer.reserve(4096);
    const size_t before = process_resident_bytes();
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);  // every block from the segments
    vm_place_next(space);
    older.push_back(mem_malloc(100));
    take_blocks(older, 8 * kMiB);
    while (mem_heap_view().topsize > chunk_of(kBlock)) take_blocks(older, kBlock);
    vm_place_next(space + (size_t(2) << 30));  // the next growth: a segment of its own
    take_blocks(newer, 100 * kMiB);
    memheapview v = mem_heap_view();
    HCHECK(v.nsegments == 2 && v.segbase[1] == space);
    // Too large for the older segment's free rest: from the top, which each free makes grow by
    // less than a unit.
    void* small[2] = {mem_malloc(70000), mem_malloc(70000)};
    void* big = mem_malloc(20 * kMiB);  // split from the top: counts as written
    HCHECK(small[0] && small[1] && big);
    for (void* b : small) HCHECK(static_cast<char*>(b) >= v.segbase[0]);

    vm_refuse_cuts(true);
    mem_free(big);  // the cut is refused: the written pages go back, and the trims stay armed
    HCHECK(mem_heap_view().trim_check != SIZE_MAX);
    mem_free(small[1]);  // refused again: paused unless the top grew past a unit's bound
    mem_free(small[0]);  // then it did not, and no page was written since: paused
    HCHECK(mem_heap_view().trim_check == SIZE_MAX);
    vm_refuse_cuts(false);

    for (void* b : older) mem_free(b);
    const size_t fp = mem_footprint();
    HCHECK(mem_trim(64 * kMiB) == 1);  // the older segment goes back, nothing of the top
    v = mem_heap_view();
    HCHECK(v.nsegments == 1 && mem_footprint() < fp && v.trim_check != SIZE_MAX);
    free_blocks(newer, newer.size(), true);
    const size_t after = process_resident_bytes();
    if (after > before + 8 * kMiB)
      std::fprintf(stderr, "%zu bytes stay resident\n", after - before);
    HCHECK(after <= before + 8 * kMiB && mem_footprint() <= 2 * v.granularity);
    HCHECK_HEAP();
  });
}

// A frame freed last first merges into the top block by block, and its memory goes back in many
// automatic trims; all of them count for the frames rule, so that from the second frame on it
// keeps its pages, as a frame freed in allocation order does.
TEST(HeapTrim, FramesFreedInEitherOrderKeepTheirPages) {
  for (bool last_first : {true, false}) {
    SCOPED_TRACE(last_first ? "last first" : "in allocation order");
    IN_FRESH_DEFAULT_HEAP({
      void* first = mem_malloc(100);
      release_one_mapping();
      std::vector<void*> blocks;
      blocks.reserve(1024);
      long faults[6];
      size_t kept[6];
      for (int frame = 0; frame < 6; ++frame) {
        const long start = minor_faults();
        blocks.clear();
        take_blocks(blocks, 30 * kMiB);
        free_blocks(blocks, blocks.size(), last_first);
        faults[frame] = minor_faults() - start;
        kept[frame] = mem_footprint();
      }
      for (int i = 1; i < 6; ++i) {
        if (kept[i] < 30 * kMiB || (i > 1 && faults[i] > 16))
          std::fprintf(stderr, "frame %d: %ld faults, %zu bytes kept\n", i, faults[i], kept[i]);
        HCHECK(kept[i] >= 30 * kMiB && (i == 1 || faults[i] <= 16));
      }
      mem_trim(0);
      HCHECK(mem_footprint() <= 2 * mem_heap_view().granularity);
      mem_free(first);
      HCHECK_HEAP();
    });
  }
}

// mem_trim returns 1 whenever memory went back: here only the pages of the kept mapping.
TEST(HeapTrim, TrimTellsWhenOnlyKeptPagesGoBack) {
  IN_FRESH_DEFAULT_HEAP({
    void* first = mem_malloc(100);
    void* fill = mem_malloc(mem_heap_view().topsize - 64);  // the top cannot serve what follows
    char* m = static_cast<char*>(mem_malloc(kMiB));
    HCHECK(fill && m && mem_info().mappedbytes != 0);
    std::memset(m, 1, kMiB);
    mem_free(m);
    const size_t fp = mem_footprint(), kept = vm_kept_bytes();
    HCHECK(kept != 0);
    HCHECK(mem_trim(0) == 1 && vm_kept_bytes() == 0 && mem_footprint() == fp - kept);
    HCHECK(mem_trim(0) == 0);
    mem_free(fill);
    mem_free(first);
  });
}

}  // namespace

#else

TEST(HeapTrim, OnlyWithTarnicsOwnHeap) {
  GTEST_SKIP() << "the C runtime heap is in use (TARNIC_OWN_HEAP off)";
}

#endif
