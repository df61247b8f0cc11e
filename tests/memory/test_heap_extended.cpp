// The further operations of tarnic's own heap, one fresh process per case,
// with the heap walked after each.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "memory/mem.h"
#include "tests/memory/heap_case.h"

namespace {

// Runs each entry of the case table inside IN_FRESH_HEAP and walks the heap with HCHECK_HEAP once
// the case returns. The cases cover aligned and page allocation, groups, batch freeing, the
// footprint limit, parameters, and the counters together with the printed statistics. Each case is
// a plain function held in the table; the parameterized test fetches its run pointer, and each
// instance is named after the case. Two separate tests cover the counters, the statistics and the
// footprint limit before anything has been allocated. Most cases check exact chunk offsets and
// usable sizes, so they depend on this heap's chunk rounding.
constexpr size_t kGran = kCaseGranularity;

bool aligned_to(const void* p, size_t a) { return reinterpret_cast<uintptr_t>(p) % a == 0; }
char* as_char(void* p) { return static_cast<char*>(p); }

// Memory that a new allocation will reuse, left dirty.
void dirty_the_top(size_t n) {
  // Allocating and freeing n bytes leaves 0xCD in memory a later allocation will take, so any
  // missing zeroing would be visible.
  void* d = mem_malloc(n);
  std::memset(d, 0xCD, n);
  mem_free(d);
}

// Each case is a captureless function, so it can sit in a static table and be passed by pointer
// into the fresh-heap body.
struct Case {
  const char* name;
  void (*run)();
};

const Case cases[] = {
    {"aligned 64 and 100",
     [] {
       // A small block is taken first, so the heap already has a segment before the aligned
       // requests.
       mem_malloc(10);
       for (size_t a : {64u, 100u, 4096u}) {
         void* p = mem_aligned_alloc(a, 100);
         // An alignment of 100 rounds up to 128; the other alignments are powers of two and are
         // used as given.
         HCHECK(p && aligned_to(p, a == 100 ? 128 : a) && mem_usable_size(p) >= 100);
         HCHECK(mem_usable_size(p) < 100 + 32 + 24);  // the tail went back
         HCHECK_HEAP();
       }
       HCHECK(mem_aligned_alloc(16, 100) != nullptr);
       // An alignment above half of SIZE_MAX is refused.
       HCHECK(mem_aligned_alloc(SIZE_MAX / 2 + 2, 1) == nullptr);
     }},
    {"aligned from a direct mapping",
     [] {
       mem_malloc(10);
       // A request of 1 MiB aligned to 8192 is served by a direct mapping, so mappedbytes becomes
       // nonzero; after the free, only the kept mapping is still counted.
       void* p = mem_aligned_alloc(8192, 1 << 20);
       HCHECK(p && aligned_to(p, 8192) && mem_info().mappedbytes > 0);
       HCHECK_HEAP();
       mem_free(p);
       HCHECK(mem_info().mappedbytes == vm_kept_bytes());
       HCHECK_HEAP();
     }},
    {"checked alignments",
     [] {
       void* out = &out;
       HCHECK(mem_aligned_alloc_checked(&out, 12, 100) == EINVAL && out == &out);
       HCHECK(mem_aligned_alloc_checked(&out, 4, 100) == EINVAL && out == &out);
       HCHECK(mem_aligned_alloc_checked(&out, 16, SIZE_MAX - 100) == ENOMEM && out == &out);
       HCHECK(mem_aligned_alloc_checked(&out, 64, SIZE_MAX - 100) == ENOMEM && out == &out);
       HCHECK(mem_aligned_alloc_checked(&out, 16, 100) == 0 && out != &out && aligned_to(out, 16));
       // A 100-byte request gets a 104-byte usable block here, the same rounding a plain 100-byte
       // allocation gets.
       HCHECK(mem_usable_size(out) == 104);
       void* eight = nullptr;
       HCHECK(mem_aligned_alloc_checked(&eight, 8, 100) == 0 && aligned_to(eight, 32));
       // A limit of 1 rounds up to one granularity unit, so a 1 MiB request aligned to 256 can get
       // no new memory; it fails with ENOMEM and leaves big unwritten.
       mem_set_footprint_limit(1);
       void* big = &big;
       HCHECK(mem_aligned_alloc_checked(&big, 256, 1 << 20) == ENOMEM && big == &big);
       HCHECK_HEAP();
     }},
    {"page allocations",
     [] {
       const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
       mem_malloc(10);
       void* p = mem_page_alloc(100);
       HCHECK(p && aligned_to(p, page) && mem_usable_size(p) >= 100);
       void* q = mem_page_alloc_rounded(1);
       HCHECK(q && aligned_to(q, page) && mem_usable_size(q) >= page);
       HCHECK(mem_page_alloc_rounded(SIZE_MAX - 10) == nullptr);
       HCHECK_HEAP();
       mem_free(p);
       mem_free(q);
       HCHECK_HEAP();
     }},
    {"group zeroed",
     [] {
       void* first = mem_malloc(10);
       dirty_the_top(1000);
       // Three 10-byte elements each get a 24-byte usable block in a 32-byte chunk, packed back to
       // back. So g[0], g[1] and g[2] lie 32 bytes apart, and the array starts 96 bytes past g[0].
       void** g = mem_alloc_group_zeroed(3, 10, nullptr);
       HCHECK(g != nullptr);
       HCHECK(as_char(g[1]) - as_char(g[0]) == 32 && as_char(g[2]) - as_char(g[1]) == 32);
       HCHECK(as_char(g) == as_char(g[0]) + 96);  // the array follows its blocks
       for (int i = 0; i < 3; ++i) {
         HCHECK(mem_usable_size(g[i]) == 24);
         for (int j = 0; j < 24; ++j) HCHECK(static_cast<unsigned char*>(g[i])[j] == 0);
       }
       HCHECK(mem_usable_size(g) == 24);
       HCHECK_HEAP();
       // The pointers are copied out because freeing g releases the array that holds them. The
       // elements are then freed out of order, and everything merges into one free chunk.
       void* blocks[3] = {g[0], g[1], g[2]};
       mem_free(g);
       mem_free(blocks[1]);
       mem_free(blocks[0]);
       mem_free(blocks[2]);
       mem_free(first);
       HCHECK(mem_info().freechunks == 1);
       HCHECK_HEAP();
     }},
    {"group sized",
     [] {
       mem_malloc(10);
       const size_t sizes[] = {10, 100, 1000};
       void** g = mem_alloc_group_sized(3, sizes, nullptr);
       // Sizes 10, 100 and 1000 take chunks of 32, 112 and 1008 bytes, which gives the gaps of 32
       // and 112 and puts the array 1008 bytes past g[2].
       HCHECK(g && as_char(g[1]) - as_char(g[0]) == 32 && as_char(g[2]) - as_char(g[1]) == 112);
       HCHECK(mem_usable_size(g[2]) == 1000 && as_char(g) == as_char(g[2]) + 1008);
       HCHECK_HEAP();
       void* given[2] = {&given, &given};
       // A count of zero returns the given array without writing to it; with no array given, it
       // returns a fresh 24-byte one.
       HCHECK(mem_alloc_group_sized(0, sizes, given) == given && given[0] == &given &&
              given[1] == &given);
       HCHECK(mem_alloc_group_zeroed(0, 10, given) == given);
       void** empty = mem_alloc_group_sized(0, sizes, nullptr);
       HCHECK(empty && mem_usable_size(empty) == 24);
       // A second size near SIZE_MAX, SIZE_MAX / 4 elements of 100, and two elements of SIZE_MAX /
       // 2 each overflow the total and are refused.
       const size_t huge[] = {10, SIZE_MAX - 5};
       HCHECK(mem_alloc_group_sized(2, huge, nullptr) == nullptr);
       HCHECK(mem_alloc_group_zeroed(SIZE_MAX / 4, 100, nullptr) == nullptr);
       HCHECK(mem_alloc_group_zeroed(2, SIZE_MAX / 2, given) == nullptr);
       mem_free_many(g, 3);
       mem_free(g);
       HCHECK_HEAP();
     }},
    {"free many merges neighbours",
     [] {
       void* a = mem_malloc(100);
       void* b = mem_malloc(100);
       void* guard = mem_malloc(100);
       // Back-to-back 100-byte blocks lie 112 bytes apart, so a and b are neighbours, and guard
       // keeps them away from the top.
       HCHECK(as_char(b) == as_char(a) + 112);
       void* list[3] = {a, b, nullptr};
       // The null entry is skipped. Freeing a and b together merges them into one 224-byte chunk,
       // which malloc(200) then gets back at a.
       HCHECK(mem_free_many(list, 3) == 0);
       HCHECK(list[0] == nullptr && list[1] == nullptr && list[2] == nullptr);
       HCHECK(mem_info().freechunks == 2);  // one chunk of 224 bytes and the top
       HCHECK_HEAP();
       HCHECK(mem_malloc(200) == a);
       void* apart[2] = {guard, mem_malloc(10)};
       mem_free_many(apart, 2);
       HCHECK_HEAP();
     }},
    {"footprint limit",
     [] {
       HCHECK(mem_footprint_limit() == SIZE_MAX);
       // A limit of 1 is rounded up to one granularity unit, and that unit is returned.
       HCHECK(mem_set_footprint_limit(1) == kGran);
       HCHECK(mem_footprint_limit() == kGran);
       HCHECK(mem_malloc(1) != nullptr && mem_footprint() == kGran);
       // With the limit reached, neither a larger segment nor a direct mapping may be taken, so
       // the footprint stays where it was.
       HCHECK(mem_malloc(100000) == nullptr);
       HCHECK(mem_malloc(1 << 20) == nullptr);
       HCHECK(mem_footprint() == kGran);
       HCHECK(mem_set_footprint_limit(3 * kGran) == 3 * kGran);
       void* fits = mem_malloc(100000);
       HCHECK(fits != nullptr && mem_footprint() <= 3 * kGran);
       // Both SIZE_MAX and 0 remove the limit and return 0.
       HCHECK(mem_set_footprint_limit(SIZE_MAX) == 0 && mem_footprint_limit() == SIZE_MAX);
       HCHECK(mem_set_footprint_limit(0) == 0 && mem_footprint_limit() == SIZE_MAX);
       HCHECK(mem_malloc(1 << 20) != nullptr);
       HCHECK_HEAP();
     }},
    {"parameters",
     [] {
       const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
       // As granularity, 1000, half a page, three pages and -1 are refused, while one page and 1
       // MiB are accepted. Parameter numbers 7, 0 and -4 are refused, and a trim threshold of -1
       // reads back as SIZE_MAX.
       struct {
         int param, value, accepted;
       } const table[] = {
           {MEM_GRANULARITY, 1000, 0},
           {MEM_GRANULARITY, static_cast<int>(page / 2), 0},
           {MEM_GRANULARITY, static_cast<int>(3 * page), 0},
           {MEM_GRANULARITY, -1, 0},
           {MEM_GRANULARITY, static_cast<int>(page), 1},
           {MEM_GRANULARITY, 1 << 20, 1},
           {7, 1, 0},
           {0, 1, 0},
           {-4, 1, 0},
           {MEM_DIRECT_THRESHOLD, 1 << 21, 1},
           {MEM_TRIM_THRESHOLD, -1, 1},
       };
       for (const auto& t : table) HCHECK(mem_set_param(t.param, t.value) == t.accepted);
       memheapview v = mem_heap_view();
       HCHECK(v.granularity == (1u << 20) && v.direct_threshold == (1u << 21) &&
              v.trim_threshold == SIZE_MAX);
       mem_malloc(1);
       // With a 1 MiB granularity the first segment is exactly 1 MiB, and the trim check takes on
       // the unlimited threshold.
       HCHECK(mem_footprint() == (1u << 20) && mem_heap_view().trim_check == SIZE_MAX);
       void* p = mem_malloc(1 << 20);  // below the raised threshold: from a segment
       HCHECK(mem_info().mappedbytes == vm_kept_bytes());
       mem_free(p);
       HCHECK_HEAP();
     }},
    {"counters after some allocations",
     [] {
       void* keep[20];
       // keep[0] is a zero-byte request, and the sizes step up by 300 bytes.
       for (int i = 0; i < 20; ++i) keep[i] = mem_malloc(static_cast<size_t>(i) * 300);
       // Indices 0, 3, and so on up to 18 free seven blocks, each with a live block on both sides,
       // so none of them merge.
       for (int i = 0; i < 20; i += 3) mem_free(keep[i]);
       void* mapped = mem_malloc(1 << 20);
       meminfo m = mem_info();
       memheapview v = mem_heap_view();
       // Every footprint byte lies either in a segment or in a mapping, and is either in use or
       // free.
       HCHECK(m.segmentbytes + m.mappedbytes == mem_footprint());
       HCHECK(m.inusebytes + m.freebytes == mem_footprint());
       HCHECK(m.topbytes == v.topsize && m.peakfootprint == mem_max_footprint());
       HCHECK(m.freechunks == 1 + 7);  // the top and the seven freed, none next to another
       HCHECK(m.reserved3 == 0 && m.reserved4 == 0 && m.reserved7 == 0);
       const size_t page = size_t(sysconf(_SC_PAGESIZE));
       // The mapping is 1 MiB plus 16 plus 63 bytes, rounded up to a page; with 4096-byte pages,
       // 1048655 rounds up to 1052672.
       HCHECK(m.mappedbytes == ((size_t{1} << 20) + 16 + 63 + page - 1) / page * page);
       // The statistics say the same.
       char path[] = "/tmp/tarnic-stats-XXXXXX";
       int fd = mkstemp(path);
       HCHECK(fd >= 0);
       std::fflush(stderr);
       // stderr is duplicated, pointed at the temporary file while mem_print_stats runs, and then
       // restored; the fflush calls keep buffered text from reaching the wrong descriptor.
       int saved = dup(2);
       dup2(fd, 2);
       mem_print_stats();
       std::fflush(stderr);
       dup2(saved, 2);
       char text[256] = {};
       // Reading from offset 0 gets what was printed, and the last byte of the zeroed buffer stays
       // as the terminator.
       HCHECK(pread(fd, text, sizeof text - 1, 0) > 0);
       close(fd);
       unlink(path);
       char want[256];
       std::snprintf(
           want, sizeof want,
           "max system bytes = %10zu\nsystem bytes     = %10zu\nin use bytes     = %10zu\n",
           m.peakfootprint, mem_footprint(), m.inusebytes);
       HCHECK(std::string(text) == want);
       mem_free(mapped);
       HCHECK_HEAP();
     }},
};

class HeapExtended : public ::testing::TestWithParam<Case> {};

TEST_P(HeapExtended, Case) {
  void (*run)() = GetParam().run;
  IN_FRESH_HEAP({
    run();
    HCHECK_HEAP();
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, HeapExtended, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string n = info.param.name;
  // Test instance names may hold only letters, digits and underscores, so every other character
  // becomes '_'.
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(HeapExtended, CountersAndStatisticsBeforeTheFirstAllocation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a child process whose output must be exactly three lines of zeros; exit code
  // 0 shows that no HCHECK failed.
  EXPECT_EXIT(
      {
        meminfo m = mem_info();
        const size_t* f = &m.segmentbytes;
        for (int i = 0; i < 10; ++i) HCHECK(f[i] == 0);
        HCHECK(mem_footprint() == 0 && mem_max_footprint() == 0);
        mem_print_stats();
        HCHECK(mem_trim(0) == 0);
        HCHECK_HEAP();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^max system bytes =          0\nsystem bytes     =          0\nin use bytes     =          "
      "0\n$");
}

TEST(HeapExtended, FootprintLimitAsTheFirstOperation) {
  // Setting the limit before any allocation still rounds up to the granularity, and it creates no
  // segment.
  IN_FRESH_HEAP({
    HCHECK(mem_set_footprint_limit(1) == kGran);
    HCHECK(mem_heap_view().nsegments == 0);
  });
}

}  // namespace

#endif
