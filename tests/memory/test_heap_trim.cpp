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
      HCHECK(mem_footprint() <= 2 * gran && mem_footprint() == vm_reserved_bytes());
      HCHECK_HEAP();
    }
  });
}

// A footprint limit of 64 MiB; 320 blocks of 128 KiB freed and mem_trim(0): the footprint falls to
// at most two units, and the trimmed heap grants exactly what a fresh heap under the same limit
// grants, with or without direct mappings.
constexpr size_t kLimit = 64 * kMiB;
// On a fresh heap the first request takes a segment for itself and the 96 bytes of chunk header,
// alignment and trailer, in whole units.
constexpr size_t kLargestGranted = kLimit - 104;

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

TEST(HeapTrim, TrimmedHeapGrantsWhatAFreshOneDoesUnderALimit) {
  const size_t sizes[] = {50 * kMiB, 62 * kMiB, kLargestGranted, kLargestGranted + 1, kLimit};
  for (bool direct : {true, false})
    for (bool trimmed : {false, true})
      for (size_t n : sizes) {
        SCOPED_TRACE(testing::Message()
                     << "direct " << direct << ", trimmed " << trimmed << ", request " << n);
        IN_FRESH_DEFAULT_HEAP({
          HCHECK(mem_set_footprint_limit(kLimit) == kLimit);
          if (!direct) HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, -1) == 1);
          if (trimmed) {
            take_free_and_trim();
            const memheapview v = mem_heap_view();
            HCHECK(v.nsegments == 1 && vm_reservation_count() == 1);
            HCHECK(mem_footprint() <= 4 * kMiB && mem_footprint() == vm_reserved_bytes());
          }
          char* p = static_cast<char*>(mem_malloc(n));
          HCHECK((p != nullptr) == (n <= kLargestGranted));
          HCHECK(mem_footprint() <= kLimit && mem_footprint() == vm_reserved_bytes());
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

}  // namespace

#else

TEST(HeapTrim, OnlyWithTarnicsOwnHeap) {
  GTEST_SKIP() << "the C runtime heap is in use (TARNIC_OWN_HEAP off)";
}

#endif
