// tarnic's own heap when the system refuses to unmap (as Linux does with ENOMEM at vm.max_map_count
// when the unmap would cut a hole in a mapping): nothing stays mapped that the footprint does not
// count, and every block the caller freed goes back by the next mem_trim(0) once unmaps go through
// again. The oracle is the process's own size in /proc/self/statm: between two points where only
// the heap maps and unmaps, it changes by exactly what the footprint does.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <cstring>
#include <vector>

#include "memory/mem.h"
#include "tests/memory/heap_case.h"

namespace {

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kFreesKept = 8192;

char* take_written(size_t n) {
  char* p = static_cast<char*>(mem_malloc(n));
  HCHECK(p);
  std::memset(p, 0x5A, n);
  return p;
}

// Every unmap refused, and counted.
size_t unmaps_asked = 0;
bool refuse_all(const void*, size_t) {
  ++unmaps_asked;
  return true;
}
// A new place is aligned; a first placement that is not goes again whatever its size.
size_t refused_size = 0;
bool refuse_aligned_of_that_size(const void* address, size_t size) {
  return size == refused_size && reinterpret_cast<uintptr_t>(address) % (2 * kMiB) == 0;
}
bool refuse_that_size(const void*, size_t size) { return size == refused_size; }

// What the process maps moved since the baseline by what the footprint moved (and the platform's
// own tables, and what the test maps besides), and the footprint is what the platform holds.
struct Baseline {
  size_t mapped = process_statm_bytes(0);
  size_t footprint = mem_footprint();
  size_t tables = vm_table_bytes();
  void check_all_counted(size_t besides = 0) const {
    const size_t mapped_now = process_statm_bytes(0) - (vm_table_bytes() - tables) - besides;
    if (mapped_now - mapped != mem_footprint() - footprint) {
      std::fprintf(stderr, "process maps %zd bytes more, footprint %zd more\n",
                   static_cast<ssize_t>(mapped_now - mapped),
                   static_cast<ssize_t>(mem_footprint() - footprint));
      HCHECK(!"every mapped byte counted");
    }
    HCHECK(mem_footprint() == vm_held_bytes() && vm_held_peak() <= mem_max_footprint());
    HCHECK_HEAP();
  }
};

// A block over two kernel mappings (it grew over the kept memory, which is advised for huge pages
// and it not) cannot be remapped: its growth takes a new place, fails to move there and is copied.
// The new place that the system refuses to unmap again is counted until it goes.
TEST(HeapRefusedUnmaps, FailedMoveCountsTheNewPlaceUntilItGoes) {
  IN_FRESH_DEFAULT_HEAP({
    void* first = mem_malloc(16);
    char* at = free_address_space(size_t(1) << 30) + 512 * kMiB;
    const Baseline base;
    const size_t kept = mapping_of(40 * kMiB), small = mapping_of(6 * kMiB);
    vm_place_next(at);
    mem_free(take_written(40 * kMiB));
    vm_place_next(at - small);
    char* b = static_cast<char*>(mem_calloc(1, 6 * kMiB));  // fresh: larger than a zeroed reuse
    HCHECK(b == at - small + 16 && vm_kept_bytes() == kept);
    std::memset(b, 0x5A, 6 * kMiB);
    b = static_cast<char*>(mem_realloc(b, 12 * kMiB));  // over the kept memory
    const size_t spanning = mapping_of(12 * kMiB);
    HCHECK(b == at - small + 16 && vm_kept_bytes() == kept + small - spanning);
    base.check_all_counted();
    // Too large for the kept memory to serve: the growth moves, is refused twice (the second time
    // without the kept memory), and the copy takes a fresh mapping.
    const size_t grown = 60 * kMiB, place = mapping_of(grown);
    refused_size = place;
    vm_refuse_unmaps(refuse_aligned_of_that_size);
    const size_t fp = mem_footprint(), moves = vm_moved_resizes();
    char* g = static_cast<char*>(mem_realloc(b, grown));
    vm_refuse_unmaps(nullptr);
    HCHECK(g && g != b && vm_moved_resizes() == moves);
    for (size_t i = 0; i < 6 * kMiB; i += 4093) HCHECK(g[i] == 0x5A);
    // Two new places held, the kept memory gone, the copy taken; the old block is kept now.
    base.check_all_counted();
    HCHECK(vm_kept_bytes() == spanning);
    HCHECK(mem_footprint() == fp + 3 * place - (kept + small - spanning));
    mem_free(g);
    mem_free(first);
    HCHECK(mem_trim(0) == 1);
    HCHECK(mem_footprint() == base.footprint && vm_reservation_count() == 1);
    base.check_all_counted();
  });
}

// The kept memory's unmap is refused: a larger block freed then is kept all the same (the old kept
// memory is counted until it goes), and kept memory whose count of frees runs out while unmaps are
// refused stays kept and counts anew.
TEST(HeapRefusedUnmaps, RefusedDropOfTheKeptMemoryLosesNothing) {
  enum Kind { kLargerBlockFreed, kCountRunsOut };
  for (Kind kind : {kLargerBlockFreed, kCountRunsOut}) {
    SCOPED_TRACE(kind);
    IN_FRESH_DEFAULT_HEAP({
      std::vector<void*> small(2 * kFreesKept);
      for (void*& p : small) p = mem_malloc(32);
      const Baseline base;
      char* a = take_written(40 * kMiB);
      char* b = take_written(60 * kMiB);
      const size_t ka = mapping_of(40 * kMiB), kb = mapping_of(60 * kMiB);
      if (kind == kLargerBlockFreed) {
        mem_free(a);
        HCHECK(vm_kept_bytes() == ka);
        vm_refuse_unmaps(refuse_all);
        mem_free(b);
        vm_refuse_unmaps(nullptr);
        HCHECK(vm_kept_bytes() == kb && mem_footprint() == base.footprint + ka + kb);
        base.check_all_counted();
        // The kept memory goes back on its own after so many frees, the old one with it.
        for (size_t i = 0; i < kFreesKept; ++i) mem_free(small[i]);
        HCHECK(vm_kept_bytes() == 0 && mem_footprint() == base.footprint);
      } else {
        mem_free(a);
        mem_free(b);  // larger: kept in place of a, whose count starts again
        HCHECK(vm_kept_bytes() == kb && mem_footprint() == base.footprint + kb);
        vm_refuse_unmaps(refuse_all);
        for (size_t i = 0; i < kFreesKept; ++i) mem_free(small[i]);
        vm_refuse_unmaps(nullptr);
        HCHECK(vm_kept_bytes() == kb && mem_footprint() == base.footprint + kb);
        base.check_all_counted();
        for (size_t i = kFreesKept; i < 2 * kFreesKept - 1; ++i) mem_free(small[i]);
        HCHECK(vm_kept_bytes() == kb);
        mem_free(small.back());
        HCHECK(vm_kept_bytes() == 0 && mem_footprint() == base.footprint);
      }
      base.check_all_counted();
      if (kind == kLargerBlockFreed)
        for (size_t i = kFreesKept; i < 2 * kFreesKept; ++i) mem_free(small[i]);
      mem_trim(0);
      HCHECK(mem_footprint() == base.footprint);
      base.check_all_counted();
    });
  }
}

// More strays than a page of the platform's table holds: every one is tried again and goes.
TEST(HeapRefusedUnmaps, ManyStraysAllGoBack) {
  IN_FRESH_DEFAULT_HEAP({
    void* first = mem_malloc(16);
    const Baseline base;
    std::vector<void*> blocks(300);
    for (void*& b : blocks) HCHECK((b = mem_malloc(4 * kMiB)));  // each a mapping of its own
    const size_t each = mapping_of(4 * kMiB);
    HCHECK(mem_footprint() == base.footprint + blocks.size() * each);
    vm_refuse_unmaps(refuse_all);
    for (void* b : blocks) mem_free(b);
    vm_refuse_unmaps(nullptr);
    // The last is kept, all those kept before it are strays.
    const size_t strays = blocks.size() - 1;
    HCHECK(vm_kept_bytes() == each && vm_stray_bytes() == strays * each);
    base.check_all_counted();
    // A request refused under the limit tries them once, not at each place that seeks room.
    mem_set_footprint_limit(mem_footprint());
    vm_refuse_unmaps(refuse_all);
    unmaps_asked = 0;
    HCHECK(!mem_malloc(64 * kMiB) && !mem_calloc(1, 3 * kMiB));
    vm_refuse_unmaps(nullptr);
    if (unmaps_asked < 2 * strays || unmaps_asked > 2 * strays + 20) {
      std::fprintf(stderr, "%zu unmaps asked for two requests, %zu strays\n", unmaps_asked, strays);
      HCHECK(!"strays tried once a request");
    }
    mem_set_footprint_limit(SIZE_MAX);
    HCHECK(mem_trim(0) == 1);
    HCHECK(vm_stray_bytes() == 0 && vm_kept_bytes() == 0 && mem_footprint() == base.footprint);
    base.check_all_counted();
    mem_free(first);
  });
}

// At the kernel's own limit (vm.max_map_count, no test hook), it refuses any new mapping and any
// unmap that cuts a hole in a mapping. Blocks placed side by side make one kernel mapping, and
// every other one freed there is such a hole: held (the last one kept, the others strays, in
// entries the platform has already) and counted, also through a mem_trim(0) at the limit, until
// the first mem_trim(0) once the limit is gone gives them all back.
TEST(HeapRefusedUnmaps, AtTheMapCountLimitFreedBlocksGoBackOnceAllowed) {
  if (!MapCountFiller::possible()) GTEST_SKIP() << MapCountFiller::kCannotFill;
  struct Case {
    size_t count, size;  // an odd count: each freed block has a neighbour on both sides
  };
  for (const Case c : {Case{5, 3 * kMiB}, Case{401, 300 << 10}}) {
    SCOPED_TRACE(c.count);
    IN_FRESH_DEFAULT_HEAP({
      void* first = mem_malloc(16);
      void* top = mem_malloc(mem_heap_view().topsize - 128);  // the blocks are mapped, not from it
      const Baseline base;
      const size_t each = mapping_of(c.size);
      char* const end = free_address_space(c.count * each + 4 * kMiB) + c.count * each;
      std::vector<char*> blocks(c.count);
      for (size_t i = 0; i < c.count; ++i) {
        vm_place_next(end - (i + 1) * each);
        blocks[i] = take_written(c.size);
        HCHECK(i == 0 || blocks[i - 1] - blocks[i] == static_cast<ptrdiff_t>(each));
      }
      MapCountFiller filler;
      filler.fill();
      const size_t tables = vm_table_bytes(), fp = mem_footprint();
      for (size_t i = 1; i < c.count; i += 2) mem_free(blocks[i]);
      const size_t freed = c.count / 2 * each;
      for (int trimmed = 0; trimmed < 2; ++trimmed) {
        HCHECK(vm_kept_bytes() == each && vm_stray_bytes() == freed - each);
        HCHECK(mem_footprint() == fp && vm_table_bytes() == tables);
        base.check_all_counted(filler.bytes());
        mem_trim(0);
      }
      filler.release();
      HCHECK(mem_trim(0) == 1);
      HCHECK(vm_stray_bytes() == 0 && vm_kept_bytes() == 0 && mem_footprint() == fp - freed);
      base.check_all_counted();
      for (size_t i = 0; i < c.count; i += 2) mem_free(blocks[i]);
      mem_trim(0);
      HCHECK(vm_stray_bytes() == 0 && vm_kept_bytes() == 0 && mem_footprint() == base.footprint);
      base.check_all_counted();
      mem_free(top);
      mem_free(first);
    });
  }
}

// At the kernel's limit the platform's table cannot move to grow, and what needs no new mapping
// still works with its last entries: mapped blocks from the kept memory's front take one each until
// it is full, and then a shrink whose surplus is kept in place of the kept memory (which goes back:
// it ends its kernel mapping) needs none.
TEST(HeapRefusedUnmaps, AtTheMapCountLimitTheTablesLastEntriesServe) {
  if (!MapCountFiller::possible()) GTEST_SKIP() << MapCountFiller::kCannotFill;
  IN_FRESH_DEFAULT_HEAP({
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 256 << 10) == 1);
    void* first = mem_malloc(16);
    const Baseline base;
    const size_t entries = page() / 24;  // of 24 bytes, on the table's first page
    const size_t left = 6;               // fewer than a fresh reservation may need
    std::vector<void*> blocks;
    while (vm_reservation_count() < entries - left - 2) blocks.push_back(take_written(300 << 10));
    // Each in a kernel mapping of its own.
    char* const away = free_address_space(size_t(1) << 30);
    vm_place_next(away);
    char* big = take_written(64 * kMiB);
    vm_place_next(away + 512 * kMiB);
    char* other = take_written(16 * kMiB);
    HCHECK(mem_realloc(big, kMiB) == big);  // the surplus is kept where it stands
    const size_t kept = vm_kept_bytes(), fp = mem_footprint();
    HCHECK(vm_reservation_count() == entries - left && vm_table_bytes() == page());
    HCHECK(kept == mapping_of(64 * kMiB) - mapping_of(kMiB));
    MapCountFiller filler;
    filler.fill();
    for (size_t i = 0; i < left; ++i) blocks.push_back(take_written(4 * kMiB));
    HCHECK(vm_kept_bytes() == kept - left * mapping_of(4 * kMiB) && mem_footprint() == fp);
    HCHECK(vm_reservation_count() == entries && vm_table_bytes() == page());
    HCHECK(mem_realloc(other, kMiB) == other);
    HCHECK(vm_kept_bytes() == mapping_of(16 * kMiB) - mapping_of(kMiB) && vm_stray_bytes() == 0);
    HCHECK(mem_footprint() == fp - (kept - left * mapping_of(4 * kMiB)));
    base.check_all_counted(filler.bytes());
    filler.release();
    for (void* b : blocks) mem_free(b);
    mem_free(other);
    mem_free(big);
    mem_trim(0);
    HCHECK(vm_stray_bytes() == 0 && mem_footprint() == base.footprint);
    base.check_all_counted();
    mem_free(first);
  });
}

// A wholly free segment whose release is refused stays a segment: the next request it alone can
// serve takes it, without a limit and under one that allows nothing more, and a trim that gave
// nothing back says so. Its release goes through at the next trim the system allows.
TEST(HeapRefusedUnmaps, FreeSegmentWhoseReleaseIsRefusedStillServes) {
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited);
    IN_FRESH_DEFAULT_HEAP({
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 64 << 20) == 1);
      const Baseline base;
      const size_t n = 3 * kMiB / 2;
      char* a = take_written(n);
      const memheapview first = mem_heap_view();
      HCHECK(first.nsegments == 1 && first.segsize[0] == 2 * kMiB);
      vm_place_next(free_address_space(size_t(1) << 30) + 512 * kMiB);
      char* b = take_written(n);  // a segment of its own, away from the first
      HCHECK(mem_heap_view().nsegments == 2);
      mem_free(a);  // the first segment is wholly free
      const size_t fp = mem_footprint();
      if (limited) mem_set_footprint_limit(fp);
      vm_refuse_unmaps(refuse_all);
      HCHECK(mem_trim(64 * kMiB) == 0);  // a pad beyond the top: only the segment could go
      vm_refuse_unmaps(nullptr);
      HCHECK(mem_heap_view().nsegments == 2 && mem_footprint() == fp && vm_stray_bytes() == 0);
      HCHECK_HEAP();
      char* c = take_written(n);
      HCHECK(c >= first.segbase[0] && c < first.segbase[0] + first.segsize[0]);
      HCHECK(mem_footprint() == fp);
      mem_free(c);
      HCHECK(mem_trim(64 * kMiB) == 1 && mem_heap_view().nsegments == 1);
      HCHECK(mem_footprint() == fp - 2 * kMiB);
      mem_free(b);
      mem_trim(0);
      base.check_all_counted();
    });
  }
}

// The lone free top whose release is refused is not held beside its replacement: under a limit
// that allows only one of them, the request is refused and the heap keeps its segment, which
// still serves; once the system allows the release, the replacement is granted.
TEST(HeapRefusedUnmaps, LoneTopWhoseReleaseIsRefusedIsNotHeldTwice) {
  IN_FRESH_DEFAULT_HEAP({
    HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, 64 << 20) == 1);
    const Baseline base;
    mem_free(take_written(10 * kMiB));
    mem_trim(0);
    const memheapview lone = mem_heap_view();
    HCHECK(lone.nsegments == 1 && mem_footprint() == 2 * kMiB);
    mem_set_footprint_limit(6 * kMiB);
    char* away = free_address_space(size_t(1) << 30) + 512 * kMiB;
    vm_place_next(away);  // not beside it: it cannot grow in place
    vm_refuse_unmaps(refuse_all);
    HCHECK(!mem_malloc(5 * kMiB));
    vm_refuse_unmaps(nullptr);
    const memheapview after = mem_heap_view();
    HCHECK(mem_footprint() == 2 * kMiB && after.nsegments == 1 &&
           after.segbase[0] == lone.segbase[0]);
    HCHECK_HEAP();
    char* small = take_written(kMiB);
    HCHECK(small >= lone.segbase[0] && small < lone.segbase[0] + lone.segsize[0]);
    mem_free(small);
    vm_place_next(away);
    char* big = take_written(5 * kMiB);
    HCHECK(mem_footprint() == 6 * kMiB && mem_heap_view().nsegments == 1);
    mem_free(big);
    mem_trim(0);
    base.check_all_counted();
  });
}

// Strays hold the address space that a request needs under an address-space limit, with nothing
// kept: the refused request is asked again once they have been tried, and is granted.
TEST(HeapRefusedUnmaps, RefusedRequestTriesTheStrays) {
  IN_FRESH_DEFAULT_HEAP({
    if (!address_space_limit_possible()) return;
    void* first = mem_malloc(16);
    const Baseline base;
    std::vector<char*> blocks(8);
    for (char*& b : blocks) b = take_written(4 * kMiB);
    const size_t each = mapping_of(4 * kMiB);
    vm_refuse_unmaps(refuse_all);
    for (char* b : blocks) mem_free(b);  // the last is kept, the others are strays
    char* larger = take_written(6 * kMiB);
    refused_size = each;
    vm_refuse_unmaps(refuse_that_size);
    mem_free(larger);          // kept in place of the last, a stray too
    HCHECK(mem_trim(0) == 1);  // the larger kept one goes, the strays stay
    vm_refuse_unmaps(nullptr);
    HCHECK(vm_kept_bytes() == 0 && vm_stray_bytes() == blocks.size() * each);
    base.check_all_counted();
    limit_address_space(process_statm_bytes(0) + 16 * kMiB);
    char* big = static_cast<char*>(mem_malloc(24 * kMiB));
    limit_address_space(RLIM_INFINITY);
    HCHECK(big && vm_stray_bytes() == 0);
    mem_free(big);
    mem_free(first);
    mem_trim(0);
    HCHECK(vm_kept_bytes() == 0 && mem_footprint() == base.footprint);
    base.check_all_counted();
  });
}

}  // namespace

#else

TEST(HeapRefusedUnmaps, OnlyWithTarnicsOwnHeap) {
  GTEST_SKIP() << "the C runtime heap is in use (TARNIC_OWN_HEAP off)";
}

#endif
