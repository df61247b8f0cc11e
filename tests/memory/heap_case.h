// Running a heap case in a fresh process: the child re-executes the test
// program, so the heap starts empty; a failed check ends it with its line on
// standard error.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "memory/heap_walk.h"

#define HCHECK(cond)                                                                \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::exit(1);                                                                 \
    }                                                                               \
  } while (0)

#define HCHECK_HEAP()                                                                           \
  do {                                                                                          \
    if (const char* heap_problem = mem_heap_check()) {                                          \
      std::fprintf(stderr, "%s:%d: heap inconsistent: %s\n", __FILE__, __LINE__, heap_problem); \
      std::exit(1);                                                                             \
    }                                                                                           \
  } while (0)

inline size_t page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
inline size_t round_page(size_t n) { return (n + page() - 1) & ~(page() - 1); }
// The chunk a request of n bytes takes, and the segment it takes when no free memory serves it.
inline size_t chunk_of(size_t n) { return n < 23 ? 32 : (n + 23) & ~size_t{15}; }
inline size_t segment_for(size_t n, size_t granularity) {
  return (chunk_of(n) + 96 + granularity - 1) & ~(granularity - 1);
}
// The mapping of a directly mapped block of n bytes: whole pages, from 8 MiB on whole 2 MiB pages.
inline size_t mapping_of(size_t n) {
  const size_t s = round_page(chunk_of(n) + 63), huge = size_t(2) << 20;
  return s >= 4 * huge ? (s + huge - 1) & ~(huge - 1) : s;
}

// A seeded xorshift stream for the random cases.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

inline bool all_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// The process's mapped (field 0) or resident (field 1) memory, as /proc/self/statm shows it.
inline size_t process_statm_bytes(int field) {
  unsigned long size = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  HCHECK(f && std::fscanf(f, "%lu %lu", &size, &resident) == 2);
  std::fclose(f);
  return (field == 0 ? size : resident) * page();
}
inline size_t process_resident_bytes() { return process_statm_bytes(1); }

// An address-space limit of 4 GiB, as `ulimit -v` sets: the heap's wide placement probe fails and
// the kernel places each segment below the mappings made before it. Possible only where the
// process maps far less (not under a sanitizer's shadow memory).
constexpr size_t kAddressSpaceLimit = size_t(4) << 30;
inline bool address_space_limit_possible() {
  return process_statm_bytes(0) < kAddressSpaceLimit / 4;
}
// The soft limit only, so that a case may raise it again.
inline void limit_address_space(size_t bytes = kAddressSpaceLimit) {
  rlimit r;
  HCHECK(getrlimit(RLIMIT_AS, &r) == 0);
  r.rlim_cur = bytes;
  HCHECK(setrlimit(RLIMIT_AS, &r) == 0);
}

// A stretch of free address space of size bytes, at a multiple of 4 MiB, for placements.
inline char* free_address_space(size_t size) {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  HCHECK(p != MAP_FAILED);
  munmap(p, size);
  const uintptr_t align = uintptr_t{4} << 20;
  return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + align - 1) & ~(align - 1));
}

// The cases' figures are worked out for a 64 KiB granularity, where new
// segments, direct mappings and trims show after a few small requests.
constexpr size_t kCaseGranularity = 65536;

template <class F>
void run_in_fresh_heap(F body, bool aborts, size_t granularity = kCaseGranularity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [&] {
    vm_set_granularity(granularity);
    body();
  };
  if (aborts) {
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGABRT), "");
  } else {
    EXPECT_EXIT(
        {
          run();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The case runs in a child process and passes when it returns.
#define IN_FRESH_HEAP(...) run_in_fresh_heap([&] { __VA_ARGS__; }, false)
// The same on the platform's own granularity.
#define IN_FRESH_DEFAULT_HEAP(...) run_in_fresh_heap([&] { __VA_ARGS__; }, false, 0)
// The case must end in abort.
#define ABORTS_IN_FRESH_HEAP(...) run_in_fresh_heap([&] { __VA_ARGS__; }, true)

// The kernel's own refusals at vm.max_map_count: fill() fills the process's mappings up to it (one
// region, every other page of it made inaccessible until the kernel refuses to split it once more,
// then single pages until it refuses a new one), so that the kernel refuses any new mapping and any
// unmap that would leave a mapping in pieces on both sides of it, as in production (cutting a
// mapping's head or tail still goes through). ease() makes room for kRoom mappings again, which the
// next fill() takes, at a small part of a first fill's cost; release() gives it all back. Only in a
// case's own process.
struct MapCountFiller {
  // More than a case maps while eased.
  static constexpr size_t kRoom = 2048;
  static constexpr size_t kMaxExtras = 64;
  char* base = nullptr;
  size_t pages = 0;
  size_t next = 1;  // the region's next page to make inaccessible
  void* extra[kMaxExtras];
  size_t extras = 0;
  bool full = false;
  // 0 when it cannot be read.
  static size_t max_map_count() {
    unsigned long n = 0;
    std::FILE* f = std::fopen("/proc/sys/vm/max_map_count", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%lu", &n) != 1) n = 0;
    std::fclose(f);
    return n;
  }
  // Where the limit is far above the default of 65530, filling up to it would take too long.
  static constexpr const char* kCannotFill =
      "vm.max_map_count unreadable or above 2^18: too many mappings to fill";
  static bool possible() {
    const size_t max = max_map_count();
    return max != 0 && max <= (size_t(1) << 18);
  }
  // Reading /proc/self/maps slows the kernel's next changes of a process that maps this much: it
  // is read only before the first fill.
  static size_t mappings() {
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    HCHECK(f);
    size_t n = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    std::fclose(f);
    return n;
  }
  void fill() {
    HCHECK(!full);
    if (!base) {
      const size_t max = max_map_count();
      HCHECK(max > mappings());
      // Pages for every mapping the limit allows, so that a fill reaches it whatever went since.
      pages = 2 * max + 8;
      void* p = mmap(nullptr, pages * page(), PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      HCHECK(p != MAP_FAILED);
      base = static_cast<char*>(p);
    }
    while (next < pages && mprotect(base + next * page(), page(), PROT_NONE) == 0) next += 2;
    HCHECK(next < pages);
    // Shared pages, each its own object: none merges with a neighbour, so each is a mapping more.
    for (; extras < kMaxExtras; ++extras) {
      void* q = mmap(nullptr, page(), PROT_NONE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (q == MAP_FAILED) break;
      extra[extras] = q;
    }
    // The kernel refused a new mapping: the limit is reached.
    HCHECK(extras < kMaxExtras && errno == ENOMEM);
    full = true;
  }
  // The last kRoom pages made inaccessible are readable again and merge with their neighbours.
  void ease() {
    HCHECK(full);
    for (size_t i = 0; i < extras; ++i) HCHECK(munmap(extra[i], page()) == 0);
    extras = 0;
    const size_t from = next > 2 * kRoom + 1 ? next - 1 - 2 * kRoom : 0;
    HCHECK(mprotect(base + from * page(), (next - 1 - from) * page(), PROT_READ) == 0);
    next = from + 1;
    full = false;
  }
  // What it maps, for the process's size.
  size_t bytes() const { return (pages + extras) * page(); }
  void release() {
    for (size_t i = 0; i < extras; ++i) HCHECK(munmap(extra[i], page()) == 0);
    HCHECK(munmap(base, pages * page()) == 0);
    *this = MapCountFiller();
  }
};
