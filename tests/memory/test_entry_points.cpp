// The contract of the storage entry points and of the block operations that
// both heaps offer (tarnic's own and the C runtime's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "memory/mem.h"
#if TARNIC_OWN_HEAP
#include "memory/heap_walk.h"
#endif

namespace {

// Checks the behaviour that every build of the storage entry points must share, whether blocks
// come from tarnic's heap or the C runtime's. It covers zeroing, refusal of overflowing sizes,
// zero-byte blocks, realloc and in-place resizing, aligned and page allocation, groups and batch
// freeing. Each test allocates, checks bytes through all_bytes and addresses through aligned_to,
// and frees what it took. HeapState and heap_state take a snapshot of the own heap's counters, so
// a test can show that a refused request changed nothing; on the C runtime build the snapshot is
// empty and always compares equal.
bool all_bytes(const void* p, size_t n, unsigned char v) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != v) return false;
  return true;
}

// Tests the integer value of the address modulo a; every caller passes a nonzero a.
bool aligned_to(const void* p, size_t a) { return reinterpret_cast<uintptr_t>(p) % a == 0; }

TEST(EntryPoints, CallocZeroesReusedMemory) {
  for (size_t n : {1u, 24u, 100u, 1000u, 5000u, 300000u}) {
    void* dirty = mem_malloc(n);
    ASSERT_NE(dirty, nullptr);
    // Filling and freeing first leaves 0xA5 in memory that calloc may hand back, so a missing
    // clear would show up as nonzero bytes.
    std::memset(dirty, 0xA5, n);
    mem_free(dirty);
    void* p = mem_calloc(n, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_bytes(p, n, 0)) << n;
    EXPECT_TRUE(aligned_to(p, 16));
    mem_free(p);
  }
}

TEST(EntryPoints, CallocRefusesOverflow) {
  // On a 64-bit size_t, 2^32 times 2^32 is 2^64, which wraps to 0; the result must be a refusal,
  // not a zero-byte block.
  EXPECT_EQ(mem_calloc(size_t{1} << 32, size_t{1} << 32), nullptr);
  EXPECT_EQ(mem_calloc(SIZE_MAX, 2), nullptr);
  // 2 times (SIZE_MAX / 2 + 1) is SIZE_MAX + 1, which also wraps to 0, and here the large factor
  // comes second.
  EXPECT_EQ(mem_calloc(2, SIZE_MAX / 2 + 1), nullptr);
}

TEST(EntryPoints, ZeroByteBlocksAreDistinctAndUsable) {
  // A zero total, from malloc(0) or from either calloc factor being 0, still yields a distinct
  // non-null block that realloc can later grow to 50 bytes.
  void* a = mem_malloc(0);
  void* b = mem_calloc(0, 4);
  void* c = mem_calloc(4, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_GE(mem_usable_size(a), 1u);
  void* grown = mem_realloc(a, 50);
  ASSERT_NE(grown, nullptr);
  std::memset(grown, 1, 50);
  mem_free(grown);
  mem_free(b);
  mem_free(c);
}

TEST(EntryPoints, ReallocKeepsContents) {
  unsigned char* p = static_cast<unsigned char*>(mem_malloc(40));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 40; ++i) p[i] = static_cast<unsigned char>(i + 1);
  void* guard = mem_malloc(40);  // so that the growth may have to move
  unsigned char* q = static_cast<unsigned char*>(mem_realloc(p, 80));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(q[i], i + 1);
  mem_free(q);
  mem_free(guard);
}

TEST(EntryPoints, ShrinkKeepsTheAddress) {
  for (size_t n : {100u, 1000u, 100000u}) {
    void* p = mem_malloc(n);
    ASSERT_NE(p, nullptr);
    // Shrinking through realloc and then through resize_in_place must both return the same
    // address. realloc to 0 also returns p rather than freeing it, so z is still freed afterwards.
    EXPECT_EQ(mem_realloc(p, n / 2), p);
    EXPECT_EQ(mem_resize_in_place(p, n / 4), p);
    void* z = mem_realloc(p, 0);
    EXPECT_EQ(z, p);
    mem_free(z);
  }
}

TEST(EntryPoints, NullAndRefusedRequests) {
  // Freeing null does nothing, and realloc of null acts as malloc.
  mem_free(nullptr);
  void* p = mem_realloc(nullptr, 30);
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 30);
  // A refused growth returns null and leaves p allocated with its contents, which the check of the
  // 7s below confirms.
  EXPECT_EQ(mem_realloc(p, SIZE_MAX - 8), nullptr);
  EXPECT_TRUE(all_bytes(p, 30, 7));
  EXPECT_EQ(mem_malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(mem_resize_in_place(nullptr, 10), nullptr);
  EXPECT_EQ(mem_resize_in_place(p, SIZE_MAX), nullptr);
  // A null pointer has no usable bytes.
  EXPECT_EQ(mem_usable_size(nullptr), 0u);
  mem_free(p);
}

// What a refused request must leave as it was.
struct HeapState {
#if TARNIC_OWN_HEAP
  // Compares the counters byte for byte, along with the footprint, the count of address-space
  // reservations and the top and dv pointers; a refused request that touched any of these would
  // make the snapshots differ.
  meminfo info;
  size_t footprint, reservations;
  void *top, *dv;
  bool operator==(const HeapState& o) const {
    return std::memcmp(&info, &o.info, sizeof info) == 0 && footprint == o.footprint &&
           reservations == o.reservations && top == o.top && dv == o.dv;
  }
#else
  // The C runtime build has nothing to inspect, so every snapshot equals every other.
  bool operator==(const HeapState&) const { return true; }
#endif
};
HeapState heap_state() {
#if TARNIC_OWN_HEAP
  const memheapview v = mem_heap_view();
  return {mem_info(), mem_footprint(), vm_reservation_count(), v.top, v.dv};
#else
  return {};
#endif
}

// Requests whose rounding to chunks, pages or an alignment, or whose header, would overflow:
// every allocation path gives null and leaves the heap and the blocks it holds as they were.
TEST(EntryPoints, RequestsNearTheLargestSizeAreRefused) {
  // The page size is read at run time, so the page-relative sizes below fall on both sides of
  // whatever page rounding the platform applies.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t sizes[] = {SIZE_MAX,
                          SIZE_MAX - 1,
                          SIZE_MAX - 15,
                          SIZE_MAX - 23,
                          SIZE_MAX - 63,
                          SIZE_MAX - 126,
                          SIZE_MAX - 127,
                          SIZE_MAX - 128,
                          SIZE_MAX - 200,
                          SIZE_MAX - (page - 2),
                          SIZE_MAX - (page - 1),
                          SIZE_MAX - page,
                          SIZE_MAX - page - 127,
                          SIZE_MAX - 65536,
                          SIZE_MAX - (size_t{2} << 20),
                          SIZE_MAX / 2 + 1};
  // A live 300-byte block filled with 0x6B serves the realloc and resize paths, and it is checked
  // at the end to show that no path disturbed it.
  char* held = static_cast<char*>(mem_malloc(300));
  ASSERT_NE(held, nullptr);
  std::memset(held, 0x6B, 300);
  // Each entry points at the array itself, a value no allocator returns, so any write by a failing
  // group allocation is visible.
  void* given[2] = {&given, &given};
  struct Path {
    const char* name;
    // Each path takes the size, the held block and the given array and ignores what it does not
    // need, so one loop can drive all of them.
    void* (*take)(size_t n, void* held, void** given);
  };
  const Path paths[] = {
      {"malloc", [](size_t n, void*, void**) { return mem_malloc(n); }},
      {"calloc 1 x n", [](size_t n, void*, void**) { return mem_calloc(1, n); }},
      {"calloc n x 1", [](size_t n, void*, void**) { return mem_calloc(n, 1); }},
      {"realloc null", [](size_t n, void*, void**) { return mem_realloc(nullptr, n); }},
      {"realloc", [](size_t n, void* h, void**) { return mem_realloc(h, n); }},
      {"resize in place", [](size_t n, void* h, void**) { return mem_resize_in_place(h, n); }},
      {"aligned 16", [](size_t n, void*, void**) { return mem_aligned_alloc(16, n); }},
      {"aligned 64", [](size_t n, void*, void**) { return mem_aligned_alloc(64, n); }},
      {"aligned 4096", [](size_t n, void*, void**) { return mem_aligned_alloc(4096, n); }},
      {"aligned 1 MiB", [](size_t n, void*, void**) { return mem_aligned_alloc(1 << 20, n); }},
      {"page", [](size_t n, void*, void**) { return mem_page_alloc(n); }},
      {"page rounded", [](size_t n, void*, void**) { return mem_page_alloc_rounded(n); }},
      {"group zeroed",
       [](size_t n, void*, void**) {
         return static_cast<void*>(mem_alloc_group_zeroed(1, n, nullptr));
       }},
      {"group zeroed given",
       [](size_t n, void*, void** g) {
         // Every size listed is at least SIZE_MAX / 2 + 1, so two elements of n overflow size_t.
         return static_cast<void*>(mem_alloc_group_zeroed(2, n, g));
       }},
      {"group sized",
       [](size_t n, void*, void**) {
         // A small size comes first and n second, so the refusal must come from the second
         // element.
         const size_t s[] = {10, n};
         return static_cast<void*>(mem_alloc_group_sized(2, s, nullptr));
       }},
  };
  for (size_t n : sizes) {
    for (const Path& p : paths) {
      // The snapshot is taken for each request, so any change can be tied to one path and one
      // size.
      const HeapState before = heap_state();
      // The message gives n as its distance below SIZE_MAX, for example 127 for SIZE_MAX - 127.
      EXPECT_EQ(p.take(n, held, given), nullptr) << p.name << " of SIZE_MAX - " << SIZE_MAX - n;
      EXPECT_TRUE(heap_state() == before) << p.name << " of SIZE_MAX - " << SIZE_MAX - n;
    }
    for (size_t alignment : {8u, 16u, 64u, 4096u}) {
      // out points at itself; a refusal must return ENOMEM and leave it unwritten.
      void* out = &out;
      EXPECT_EQ(mem_aligned_alloc_checked(&out, alignment, n), ENOMEM) << alignment;
      EXPECT_EQ(out, &out);
    }
  }
#if TARNIC_OWN_HEAP
  // (The C runtime build nulls the given array's entries when a group fails.)
  EXPECT_TRUE(given[0] == &given && given[1] == &given);
#endif
  EXPECT_TRUE(all_bytes(held, 300, 0x6B));
  EXPECT_GE(mem_usable_size(held), 300u);
  mem_free(held);
}

TEST(EntryPoints, ResizeInPlaceNeverMoves) {
  char* p = static_cast<char*>(mem_malloc(64));
  void* guard = mem_malloc(64);
  std::memset(p, 3, 64);
  // Growing in place may be refused because guard follows p. The test only requires that a success
  // keeps the address, and that either way the first 64 bytes survive.
  void* r = mem_resize_in_place(p, 100000);
  if (r) {
    EXPECT_EQ(r, p);
    EXPECT_GE(mem_usable_size(p), 100000u);
  }
  EXPECT_TRUE(all_bytes(p, 64, 3));
  mem_free(p);
  mem_free(guard);
}

TEST(EntryPoints, DirectlyMappedBlockShrinksInPlace) {
  void* first = mem_malloc(1 << 20);  // a heap of our own serves its first request from a segment
  // The 4 MiB block is shrunk in place twice, first to 1000 bytes and then to 10; each step must
  // keep the address and the leading bytes.
  char* p = static_cast<char*>(mem_malloc(1 << 22));
  ASSERT_NE(p, nullptr);
  std::memset(p, 9, 1000);
  EXPECT_EQ(mem_resize_in_place(p, 1000), p);
  EXPECT_TRUE(all_bytes(p, 1000, 9));
  EXPECT_EQ(mem_resize_in_place(p, 10), p);
  EXPECT_TRUE(all_bytes(p, 10, 9));
  mem_free(p);
  mem_free(first);
}

#if defined(__SANITIZE_ADDRESS__) && !TARNIC_OWN_HEAP
// On the C runtime heap a shrunk block keeps its place and its tail; under the sanitizer the tail
// is not the caller's, so a write just past the new end is reported. Growing back returns it.
TEST(EntryPoints, WritePastAShrunkBlockIsReported) {
  // The threadsafe death-test style re-executes the test binary for each child instead of forking
  // this process as it is.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both shrinking paths must poison the bytes past the new 40-byte end, so the write to p[40]
  // dies with a use-after-poison report.
  for (bool in_place : {false, true})
    EXPECT_DEATH(
        {
          char* p = static_cast<char*>(mem_malloc(100));
          p = static_cast<char*>(in_place ? mem_resize_in_place(p, 40) : mem_realloc(p, 40));
          p[40] = 1;
        },
        "use-after-poison");
  char* p = static_cast<char*>(mem_malloc(100));
  std::memset(p, 5, 100);
  ASSERT_EQ(mem_realloc(p, 40), p);
  // The usable size follows the shrink exactly to 40, then returns to 100 at the same address when
  // the block grows back.
  EXPECT_EQ(mem_usable_size(p), 40u);
  EXPECT_TRUE(all_bytes(p, 40, 5));
  ASSERT_EQ(mem_realloc(p, 100), p);
  EXPECT_EQ(mem_usable_size(p), 100u);
  std::memset(p + 40, 6, 60);
  char* q = static_cast<char*>(mem_realloc(p, 30));
  ASSERT_EQ(q, p);
  q = static_cast<char*>(mem_realloc(q, 5000));  // moves: the tail is copied without a report
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(all_bytes(q, 30, 5));
  mem_free(q);
}
#endif

TEST(EntryPoints, AlignedAllocations) {
  for (size_t a : {1u, 8u, 16u, 32u, 64u, 100u, 4096u, 65536u}) {
    void* p = mem_aligned_alloc(a, 100);
    ASSERT_NE(p, nullptr) << a;
    // Expected alignment: below 16 the minimum of 16 applies, and 100, which is not a power of
    // two, rounds up to 128. For example, a = 8 expects 16 and a = 100 expects 128.
    size_t want = a < 16 ? 16 : a == 100 ? 128 : a;
    EXPECT_TRUE(aligned_to(p, want)) << a;
    EXPECT_GE(mem_usable_size(p), 100u);
    std::memset(p, 1, 100);
    mem_free(p);
  }
  // No block can satisfy an alignment of SIZE_MAX.
  EXPECT_EQ(mem_aligned_alloc(SIZE_MAX, 1), nullptr);
}

TEST(EntryPoints, CheckedAlignedAllocation) {
  struct Case {
    size_t alignment, size;
    int result;
  };
  // 12 and 24 are not powers of two, and 0 and 4 are refused as well, while 8 is accepted. Sizes
  // near SIZE_MAX fail with ENOMEM rather than EINVAL.
  const Case cases[] = {{12, 100, EINVAL},
                        {4, 100, EINVAL},
                        {0, 100, EINVAL},
                        {24, 100, EINVAL},
                        {8, 100, 0},
                        {16, 100, 0},
                        {64, 100, 0},
                        {16, SIZE_MAX - 4, ENOMEM},
                        {64, SIZE_MAX - 100, ENOMEM}};
  for (const Case& c : cases) {
    void* out = &out;
    int r = mem_aligned_alloc_checked(&out, c.alignment, c.size);
    EXPECT_EQ(r, c.result) << c.alignment << " " << c.size;
    if (c.result == 0) {
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(aligned_to(out, c.alignment));
      std::memset(out, 2, c.size);
      mem_free(out);
    } else {
      EXPECT_EQ(out, &out);
    }
  }
}

TEST(EntryPoints, PageAllocations) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* p = mem_page_alloc(10);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(aligned_to(p, page));
  // One byte past a page rounds up to two whole pages, and all of them are written below.
  void* q = mem_page_alloc_rounded(page + 1);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(aligned_to(q, page));
  EXPECT_GE(mem_usable_size(q), 2 * page);
  std::memset(q, 1, 2 * page);
  // Rounding SIZE_MAX - 1 up to a whole page would overflow, so the request is refused.
  EXPECT_EQ(mem_page_alloc_rounded(SIZE_MAX - 1), nullptr);
  mem_free(p);
  mem_free(q);
}

TEST(EntryPoints, GroupsAreZeroedAndReleasedOneByOne) {
  // The memory is dirtied first so that the group's zeroing can be seen.
  void* dirty = mem_malloc(512);
  std::memset(dirty, 0xEE, 512);
  mem_free(dirty);
  void** g = mem_alloc_group_zeroed(3, 10, nullptr);
  ASSERT_NE(g, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(g[i], nullptr);
    EXPECT_TRUE(all_bytes(g[i], 10, 0));
    EXPECT_GE(mem_usable_size(g[i]), 10u);
  }
  // Each element is released on its own, and then the pointer array, which is a block of its own.
  for (int i = 0; i < 3; ++i) mem_free(g[i]);
  mem_free(g);

  const size_t sizes[] = {10, 100, 1000};
  void* given[3] = {nullptr, nullptr, nullptr};
  // When an array is given, the group writes its pointers there and returns that same array.
  void** s = mem_alloc_group_sized(3, sizes, given);
  ASSERT_EQ(s, given);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(mem_usable_size(given[i]), sizes[i]);
    std::memset(given[i], 5, sizes[i]);
  }
  // mem_free_many returns 0 here and nulls each entry it frees.
  EXPECT_EQ(mem_free_many(given, 3), 0u);
  for (void* e : given) EXPECT_EQ(e, nullptr);

  void* keep[2] = {&keep, &keep};
  // A group of zero with a given array returns that array untouched; without one, a zero group
  // still returns an array that can be freed.
  EXPECT_EQ(mem_alloc_group_sized(0, sizes, keep), keep);
  EXPECT_EQ(keep[0], &keep);
  void** empty = mem_alloc_group_zeroed(0, 10, nullptr);
  ASSERT_NE(empty, nullptr);
  mem_free(empty);
  // SIZE_MAX / 8 elements of 64 bytes overflow the total, so the group is refused.
  EXPECT_EQ(mem_alloc_group_zeroed(SIZE_MAX / 8, 64, nullptr), nullptr);
}

TEST(EntryPoints, FreeManyNullsEveryEntry) {
  // Null entries may sit among blocks of various sizes up to 70000 bytes, and they stay null.
  void* blocks[5] = {mem_malloc(10), nullptr, mem_malloc(300), mem_malloc(70000), mem_malloc(10)};
  EXPECT_EQ(mem_free_many(blocks, 5), 0u);
  for (void* b : blocks) EXPECT_EQ(b, nullptr);
}

}  // namespace
