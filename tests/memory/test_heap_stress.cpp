// A seeded random mix of every block operation, each block filled with a
// pattern of its own that is checked whenever the block is resized or released.
// The short run walks the heap after every step, the long one now and then. Once every block is
// released and the heap trimmed, only the top's segment and what the trim keeps of it remain.
// Without explicit trims, every free that merges into the top leaves it at most the trim limit in
// force, a unit and the trailer, unless the automatic trims paused after a refused cut.
#include <gtest/gtest.h>

#if TARNIC_OWN_HEAP

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "memory/mem.h"
#include "tests/memory/heap_case.h"

namespace {

struct Block {
  unsigned char* p;
  size_t n;
  uint64_t tag;
};

uint64_t word_of(uint64_t tag, size_t i) { return tag * 0x9E3779B97F4A7C15ull + i; }

void fill(const Block& b, size_t from) {
  size_t nw = b.n / 8;
  uint64_t* w = reinterpret_cast<uint64_t*>(b.p);
  for (size_t i = from / 8; i < nw; ++i) w[i] = word_of(b.tag, i);
  for (size_t j = std::max(nw * 8, from / 8 * 8); j < b.n; ++j)
    b.p[j] = static_cast<unsigned char>(b.tag + j);
}

unsigned char expected_byte(const Block& b, size_t j) {
  if (j >= b.n / 8 * 8) return static_cast<unsigned char>(b.tag + j);
  uint64_t w = word_of(b.tag, j / 8);
  unsigned char c[8];
  std::memcpy(c, &w, 8);
  return c[j % 8];
}

// The first n bytes (n up to the block's size) hold the block's pattern.
bool holds_pattern(const Block& b, size_t n) {
  const uint64_t* w = reinterpret_cast<const uint64_t*>(b.p);
  for (size_t i = 0; i < n / 8; ++i)
    if (w[i] != word_of(b.tag, i)) return false;
  for (size_t j = n / 8 * 8; j < n; ++j)
    if (b.p[j] != expected_byte(b, j)) return false;
  return true;
}

struct Mix {
  uint64_t seed;
  size_t steps;
  size_t max_live;
  size_t walk_every;  // 1: after every step
  unsigned large_permille;
  // Parameters changed and reservations placed as it goes: segments border each other and the
  // mapped blocks in every way.
  bool unsettled = false;
  bool explicit_trims = true;
  // Segment cuts refused now and then, as a system may refuse them.
  bool refused_cuts = false;
};

// Room at a segment's end that the top never covers.
constexpr size_t kTrailer = 80;

constexpr size_t kMiB = size_t(1) << 20;

// One change of a parameter, the next reservation placed beside a segment (after it, or so that
// the request that follows ends right below it) or anywhere in the window, or a request that
// leaves the top a chunk or two. The size to request next, or 0.
size_t unsettle(Rng& r, char* window, size_t window_size) {
  const memheapview v = mem_heap_view();
  const size_t g = v.granularity;
  const size_t i = v.nsegments ? r.below(std::min<size_t>(v.nsegments, 16)) : 0;
  size_t n = 100000 + r.below(4 * kMiB);
  switch (r.below(8)) {
    case 0: {
      const int trims[] = {-1, 256 << 10, 2 << 20, 16 << 20};
      HCHECK(mem_set_param(MEM_TRIM_THRESHOLD, trims[r.below(4)]) == 1);
      return 0;
    }
    case 1: {
      const int directs[] = {-1, 64 << 10, 256 << 10, 1 << 20, 4 << 20};
      HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, directs[r.below(5)]) == 1);
      return 0;
    }
    case 2: {
      const int grans[] = {static_cast<int>(page()), 64 << 10, 2 << 20};
      HCHECK(mem_set_param(MEM_GRANULARITY, grans[r.below(3)]) == 1);
      return 0;
    }
    case 3:
      if (v.nsegments) vm_place_next(v.segbase[i] + v.segsize[i]);
      return n;
    case 4:
      if (v.nsegments) vm_place_next(v.segbase[i] - segment_for(n, g));
      return n;
    case 5:
      vm_place_next(window + r.below(window_size / g) * g);
      return n;
    default:
      n = 24 + 16 * r.below(3);
      return v.topsize > n + 32 ? v.topsize - n : 0;
  }
}

size_t random_size(Rng& r, const Mix& m) {
  size_t k = r.below(1000);
  if (k < m.large_permille) return 200000 + r.below(1000000);  // around the direct-map threshold
  if (k < 600) return r.below(257);
  if (k < 900) return 257 + r.below(4000);
  return 4096 + r.below(60000);
}

void run_mix(const Mix& m) {
  Rng r{m.seed};
  std::vector<Block> live;
  live.reserve(m.max_live + 64);
  std::vector<void*> list;
  list.reserve(16);
  const size_t window_size = size_t(16) << 30;
  char* const window = m.unsettled ? free_address_space(window_size) : nullptr;
  if (window) vm_place_next(window + window_size / 2);
  const size_t resident_before = process_resident_bytes();
  uint64_t tag = 1;
  auto add = [&](void* p, size_t n) {
    HCHECK(p != nullptr);
    HCHECK(reinterpret_cast<uintptr_t>(p) % 16 == 0);
    HCHECK(mem_usable_size(p) >= n);
    Block b{static_cast<unsigned char*>(p), n, tag++};
    fill(b, 0);
    live.push_back(b);
  };
  auto take = [&](size_t i) {
    Block b = live[i];
    live[i] = live.back();
    live.pop_back();
    return b;
  };
  // refused_since_armed: a cut may have been refused since the automatic trims were last seen
  // armed with cuts allowed.
  bool cuts_refused = false, refused_since_armed = false, threshold_off_seen = false;
  auto check_top_after_free = [&](const void* top_before) {
    if (m.explicit_trims) return;
    const memheapview v = mem_heap_view();
    if (v.trim_threshold == SIZE_MAX) threshold_off_seen = true;
    if (v.trim_check == SIZE_MAX) {
      HCHECK(refused_since_armed || threshold_off_seen);
      return;
    }
    if (cuts_refused) return;  // this free's trim may have been refused
    refused_since_armed = false;
    if (v.top == top_before) return;  // nothing merged into the top
    // A threshold lowered (by a parameter, or by a released mapping below one the frames raised)
    // holds from the next top reset on.
    const size_t limit = std::max(v.trim_threshold, v.trim_check);
    if (limit != SIZE_MAX && v.topsize > limit + v.granularity + kTrailer) {
      std::fprintf(stderr, "top %zu after a free, trim threshold %zu, limit %zu, granularity %zu\n",
                   v.topsize, v.trim_threshold, v.trim_check, v.granularity);
      HCHECK(!"top bounded after a free");
    }
  };
  for (size_t step = 0; step < m.steps; ++step) {
    size_t op = r.below(100);
    if (live.size() >= m.max_live && op < 50) op += 50;
    if (live.empty() && op >= 50) op -= 50;
    if (op < 36) {
      size_t n = random_size(r, m);
      add(mem_malloc(n), n);
    } else if (op < 42) {
      size_t n = random_size(r, m) / 4;
      size_t count = 1 + r.below(4);
      unsigned char* p = static_cast<unsigned char*>(mem_calloc(count, n));
      HCHECK(p != nullptr);
      for (size_t i = 0; i < count * n; ++i) HCHECK(p[i] == 0);
      add(p, count * n);
    } else if (op < 45) {
      size_t alignment = size_t{32} << r.below(8);
      size_t n = random_size(r, m);
      void* p = mem_aligned_alloc(alignment, n);
      HCHECK(reinterpret_cast<uintptr_t>(p) % alignment == 0);
      add(p, n);
    } else if (op < 47) {
      size_t count = 1 + r.below(6);
      size_t sizes[6];
      for (size_t i = 0; i < count; ++i) sizes[i] = r.below(600);
      bool zeroed = r.below(2);
      void** g = zeroed ? mem_alloc_group_zeroed(count, sizes[0], nullptr)
                        : mem_alloc_group_sized(count, sizes, nullptr);
      HCHECK(g != nullptr);
      void* blocks[6];
      std::memcpy(blocks, g, count * sizeof(void*));
      add(g, count * sizeof(void*));
      for (size_t i = 0; i < count; ++i) {
        size_t n = zeroed ? sizes[0] : sizes[i];
        if (zeroed)
          for (size_t j = 0; j < n; ++j) HCHECK(static_cast<unsigned char*>(blocks[i])[j] == 0);
        add(blocks[i], n);
      }
    } else if (op < 50) {
      // a free-many of a few blocks, often neighbours in address order
      size_t k = std::min<size_t>(1 + r.below(8), live.size());
      list.clear();
      for (size_t i = 0; i < k && !live.empty(); ++i) {
        Block b = take(r.below(live.size()));
        HCHECK(holds_pattern(b, b.n));
        list.push_back(b.p);
      }
      if (r.below(2)) std::sort(list.begin(), list.end());
      if (r.below(4) == 0) list.push_back(nullptr);
      const void* top = mem_heap_view().top;
      HCHECK(mem_free_many(list.data(), list.size()) == 0);
      check_top_after_free(top);
      for (void* e : list) HCHECK(e == nullptr);
    } else if (op < 78) {
      Block b = take(r.below(live.size()));
      HCHECK(holds_pattern(b, b.n));
      const void* top = mem_heap_view().top;
      mem_free(b.p);
      check_top_after_free(top);
    } else if (op < 93) {
      size_t i = r.below(live.size());
      Block& b = live[i];
      size_t n = r.below(3) == 0 ? b.n / (1 + r.below(4)) : random_size(r, m);
      unsigned char* q = static_cast<unsigned char*>(mem_realloc(b.p, n));
      HCHECK(q != nullptr);
      HCHECK(n > b.n || q == b.p);  // a shrink keeps its place
      size_t kept = std::min(n, b.n);
      b.p = q;
      HCHECK(holds_pattern(b, kept));
      b.n = n;
      fill(b, kept);
    } else if (op < 99) {
      size_t i = r.below(live.size());
      Block& b = live[i];
      size_t n = r.below(2) ? b.n / 2 : b.n + r.below(2000);
      void* q = mem_resize_in_place(b.p, n);
      if (q) {
        HCHECK(q == b.p && mem_usable_size(q) >= n);
        size_t kept = std::min(n, b.n);
        b.n = n;
        fill(b, kept);
      }
      HCHECK(holds_pattern(b, std::min(n, b.n)));
    } else if (m.explicit_trims) {
      mem_trim(r.below(2) ? 0 : 1 << 20);
    }
    if (m.refused_cuts && r.below(500) == 0) {
      cuts_refused = !cuts_refused;
      refused_since_armed = refused_since_armed || cuts_refused;
      vm_refuse_cuts(cuts_refused);
    }
    if (m.unsettled && r.below(20) == 0)
      if (size_t n = unsettle(r, window, window_size)) add(mem_malloc(n), n);
    if (m.walk_every && (step + 1) % m.walk_every == 0) HCHECK_HEAP();
  }
  HCHECK_HEAP();
  cuts_refused = false;
  vm_refuse_cuts(false);
  for (const Block& b : live) {
    HCHECK(holds_pattern(b, b.n));
    const void* top = mem_heap_view().top;
    mem_free(b.p);
    check_top_after_free(top);
  }
  HCHECK_HEAP();
  HCHECK(mem_info().freechunks >= 1);
  // Every segment but the top's goes back, and the top's is cut to one granularity unit beyond
  // the pad: that unit stays resident, and the page of its trailer.
  mem_trim(0);
  HCHECK_HEAP();
  const memheapview v = mem_heap_view();
  HCHECK(v.nsegments == 1 && mem_footprint() == v.segsize[0] && vm_reservation_count() == 1);
  if (mem_footprint() > 2 * v.granularity) {
    std::fprintf(stderr, "footprint %zu bytes, granularity %zu\n", mem_footprint(), v.granularity);
    HCHECK(!"footprint bounded");
  }
  const size_t resident_after = process_resident_bytes();
  if (resident_after > resident_before + v.granularity + page() + 2 * kMiB) {
    std::fprintf(stderr, "resident %zu bytes more than before\n", resident_after - resident_before);
    HCHECK(!"resident memory bounded");
  }
}

constexpr Mix kWalkedMix{20261215, 30000, 300, 1, 8};
constexpr Mix kSmallBlocksMix{77, 30000, 1200, 7, 0};
constexpr Mix kLongMix{0x5eed, 3000000, 3000, 250000, 1};
constexpr Mix kUnsettledMix{20261216, 60000, 400, 20, 30, true};

TEST(HeapStress, ShortRunWalkedAfterEveryStep) { IN_FRESH_HEAP(run_mix(kWalkedMix)); }

TEST(HeapStress, ShortRunManySmallBlocks) { IN_FRESH_HEAP(run_mix(kSmallBlocksMix)); }

TEST(HeapStress, LongRun) { IN_FRESH_HEAP(run_mix(kLongMix)); }

TEST(HeapStress, ParametersAndPlacementsChangedAsItGoes) {
  IN_FRESH_DEFAULT_HEAP(run_mix(kUnsettledMix));
}

// No explicit trims: the top stays bounded after every free, on the cases' granularity and on the
// platform's, whose 2 MiB unit exceeds the trim threshold that a released mapping sets.
TEST(HeapStress, TopBoundedAfterEveryFreeWithoutExplicitTrims) {
  Mix walked = kWalkedMix, walked_long = kLongMix, unsettled = kUnsettledMix;
  walked.explicit_trims = walked_long.explicit_trims = unsettled.explicit_trims = false;
  walked_long.steps = 500000;
  // More blocks around the direct-mapping threshold: their released mappings set trim thresholds
  // below the unit.
  Mix mapped = walked, mapped2 = walked;
  mapped.large_permille = mapped2.large_permille = 30;
  mapped2.seed = 2;
  IN_FRESH_HEAP(run_mix(walked));
  IN_FRESH_HEAP(run_mix(walked_long));
  IN_FRESH_DEFAULT_HEAP(run_mix(mapped));
  IN_FRESH_DEFAULT_HEAP(run_mix(mapped2));
  IN_FRESH_DEFAULT_HEAP(run_mix(walked_long));
  IN_FRESH_DEFAULT_HEAP(run_mix(unsettled));
}

// Cuts refused now and then: only a trim whose cut was refused, with no page written since, pauses
// the automatic trims; once cuts go through again, the top is bounded after every free.
TEST(HeapStress, RefusedCutsPauseOnlyTheirOwnTrims) {
  Mix m = kWalkedMix;
  m.explicit_trims = false;
  m.refused_cuts = true;
  m.large_permille = 30;
  IN_FRESH_HEAP(run_mix(m));
  IN_FRESH_DEFAULT_HEAP(run_mix(m));
}

// The same mixes on a granularity of one page: segments come in small pieces and, where the
// newest cannot grow, land among the mapped blocks.
TEST(HeapStress, OnePageGranularity) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const Mix& m : {kWalkedMix, kSmallBlocksMix, kLongMix, kUnsettledMix})
    run_in_fresh_heap([&] { run_mix(m); }, false, page);
}

}  // namespace

#endif
