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
  // Now and then a stretch of steps in which the system refuses some of the unmaps (ENOMEM, as at
  // vm.max_map_count): what it keeps is held and counted until a later try unmaps it.
  bool refused_unmaps = false;
  // Now and then a stretch of steps with the process's mappings filled up to vm.max_map_count, so
  // that the kernel itself refuses any new mapping and any unmap that would cut a hole in one;
  // each stretch starts with holes cut in a row of mapped blocks.
  bool map_count_limit = false;
  // A direct-mapping threshold set before the heap's first operation (0: none), so that released
  // mappings do not raise it and blocks above it keep coming from mappings of their own.
  int direct_threshold = 0;
  // Bytes the footprint may reach (0: no limit), set before the heap's first operation; unsettled,
  // it is lowered, raised and lifted as it goes.
  size_t footprint_limit = 0;
  // Now and then a frame: the last frame's blocks well above the direct-mapping threshold are
  // released and a new frame's taken, so the mapping kept in memory serves the next ones.
  bool frames = false;
};

// Every other unmap refused, at random from a stream of its own; the refusals counted.
Rng unmap_rng{99};
size_t unmaps_refused = 0;
bool refuse_some_unmaps(const void*, size_t) {
  if (unmap_rng.below(2) != 0) return false;
  ++unmaps_refused;
  return true;
}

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

// A frame's blocks: above the 32 MiB up to which a released mapping raises the thresholds, so
// they stay mapped frame after frame.
size_t frame_block_size(Rng& r) { return 33 * kMiB + r.below(12 * kMiB); }

void run_mix(const Mix& m) {
  Rng r{m.seed};
  std::vector<Block> live;
  live.reserve(m.max_live + 64);
  std::vector<void*> list;
  list.reserve(16);
  const size_t window_size = size_t(16) << 30;
  char* const window = m.unsettled ? free_address_space(window_size) : nullptr;
  if (window) vm_place_next(window + window_size / 2);
  if (m.direct_threshold) HCHECK(mem_set_param(MEM_DIRECT_THRESHOLD, m.direct_threshold) == 1);
  const size_t resident_before = process_resident_bytes();
  const size_t mapped_before = process_statm_bytes(0), footprint_before = mem_footprint();
  // The platform counts what it holds for the heap on its own: the footprint must equal it after
  // every operation, and no granted request may pass the limit.
  size_t limit = SIZE_MAX, peak_bound = SIZE_MAX;
  if (m.footprint_limit) {
    HCHECK(mem_max_footprint() == 0);
    HCHECK(mem_set_footprint_limit(m.footprint_limit) == m.footprint_limit);
    limit = peak_bound = m.footprint_limit;
  }
  size_t granted = 0, refused = 0, served_from_kept = 0, fp_before = 0, kept_before = 0,
         strays_before = 0;
  // Memory that the system refused to unmap is held beyond what was asked for: fresh memory beside
  // a new reservation may take the footprint past the limit by it.
  bool refusing_unmaps = false;
  MapCountFiller filler;
  Rng limit_rng{m.seed ^ 0x1717};  // a stream of its own: the mix's steps stay as they were
  size_t strays_seen = 0, fills = 0;
  auto before = [&] {
    fp_before = mem_footprint();
    kept_before = vm_kept_bytes();
    strays_before = vm_stray_bytes();
  };
  auto after = [&](size_t step) {
    const size_t fp = mem_footprint(), held = vm_held_bytes(), strays = vm_stray_bytes();
    strays_seen = std::max(strays_seen, strays);
    // Only what this step could not unmap may take it past the limit.
    const size_t new_strays = strays > strays_before ? strays - strays_before : 0;
    // Over a limit lowered below it, nothing may grow the footprint.
    if (held != fp || vm_held_peak() > mem_max_footprint() ||
        fp - std::min(fp, new_strays) > std::max(fp_before, limit) ||
        mem_max_footprint() - std::min(mem_max_footprint(), strays_seen) > peak_bound) {
      std::fprintf(stderr,
                   "step %zu: footprint %zu (%zu before), held %zu, peak %zu, held at most %zu, "
                   "limit %zu, peak bound %zu\n",
                   step, fp, fp_before, held, mem_max_footprint(), vm_held_peak(), limit,
                   peak_bound);
      HCHECK(!"footprint is what the platform holds, within the limit");
    }
  };
  // A request refused only where a limit could refuse it, and only once the kept memory, free
  // memory too, went back to make room.
  auto answered = [&](const void* p) {
    if (p) {
      ++granted;
      return true;
    }
    // At the kernel's limit, a request that needs a new mapping is refused.
    HCHECK(filler.full || (limit != SIZE_MAX && (vm_kept_bytes() == 0 || refusing_unmaps)));
    ++refused;
    return false;
  };
  uint64_t tag = 1;
  auto add = [&](void* p, size_t n) {
    HCHECK(p != nullptr);
    HCHECK(reinterpret_cast<uintptr_t>(p) % 16 == 0);
    HCHECK(mem_usable_size(p) >= n);
    Block b{static_cast<unsigned char*>(p), n, tag++};
    fill(b, 0);
    live.push_back(b);
  };
  auto offer = [&](void* p, size_t n) {
    if (answered(p)) add(p, n);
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
    // This free's trim may have been refused.
    if (cuts_refused || refusing_unmaps || filler.full) return;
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
  std::vector<Block> frame;
  for (size_t step = 0; step < m.steps; ++step) {
    before();
    size_t op = r.below(100);
    if (live.size() >= m.max_live && op < 50) op += 50;
    if (live.empty() && op >= 50) op -= 50;
    if (op < 36) {
      size_t n = random_size(r, m);
      offer(mem_malloc(n), n);
    } else if (op < 42) {
      size_t n = random_size(r, m) / 4;
      size_t count = 1 + r.below(4);
      unsigned char* p = static_cast<unsigned char*>(mem_calloc(count, n));
      if (p) HCHECK(all_zero(p, count * n));
      offer(p, count * n);
    } else if (op < 45) {
      size_t alignment = size_t{32} << r.below(8);
      size_t n = random_size(r, m);
      void* p = mem_aligned_alloc(alignment, n);
      HCHECK(reinterpret_cast<uintptr_t>(p) % alignment == 0);
      offer(p, n);
    } else if (op < 47) {
      size_t count = 1 + r.below(6);
      size_t sizes[6];
      for (size_t i = 0; i < count; ++i) sizes[i] = r.below(600);
      bool zeroed = r.below(2);
      void** g = zeroed ? mem_alloc_group_zeroed(count, sizes[0], nullptr)
                        : mem_alloc_group_sized(count, sizes, nullptr);
      if (answered(g)) {
        void* blocks[6];
        std::memcpy(blocks, g, count * sizeof(void*));
        add(g, count * sizeof(void*));
        for (size_t i = 0; i < count; ++i) {
          size_t n = zeroed ? sizes[0] : sizes[i];
          if (zeroed)
            for (size_t j = 0; j < n; ++j) HCHECK(static_cast<unsigned char*>(blocks[i])[j] == 0);
          add(blocks[i], n);
        }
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
      HCHECK(n > b.n || q == b.p);  // a shrink keeps its place
      if (answered(q)) {
        size_t kept = std::min(n, b.n);
        b.p = q;
        HCHECK(holds_pattern(b, kept));
        b.n = n;
        fill(b, kept);
      } else {
        HCHECK(holds_pattern(b, b.n));
      }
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
      HCHECK(holds_pattern(b, b.n));  // all of it: a refused resize leaves it as it was
    } else if (m.explicit_trims) {
      mem_trim(r.below(2) ? 0 : 1 << 20);
    }
    after(step);
    if (m.refused_cuts && r.below(500) == 0) {
      cuts_refused = !cuts_refused;
      refused_since_armed = refused_since_armed || cuts_refused;
      vm_refuse_cuts(cuts_refused);
    }
    if (m.refused_unmaps && r.below(100) == 0) {
      refusing_unmaps = !refusing_unmaps;
      refused_since_armed = refused_since_armed || refusing_unmaps;
      vm_refuse_unmaps(refusing_unmaps ? refuse_some_unmaps : nullptr);
    }
    if (m.map_count_limit && limit_rng.below(2000) == 0) {
      refused_since_armed = true;
      if (filler.full) {
        filler.ease();
      } else {
        // A row of mapped blocks side by side, which the kernel merges into one mapping; every
        // other one freed at the limit is a hole in it, which the kernel refuses to unmap there.
        const size_t threshold = mem_heap_view().direct_threshold;
        const size_t n = threshold + (64 << 10), each = mapping_of(n);
        constexpr size_t kRow = 8;
        std::vector<Block> row;
        if (threshold < 4 * kMiB) {
          char* const end = free_address_space(kRow * each + 4 * kMiB) + kRow * each;
          for (size_t k = 1; k <= kRow; ++k) {
            vm_place_next(end - k * each);
            before();
            void* p = mem_malloc(n);
            after(step);
            if (!answered(p)) continue;
            add(p, n);
            row.push_back(live.back());
            live.pop_back();
          }
          vm_place_next(nullptr);
        }
        filler.fill();
        ++fills;
        for (size_t k = 0; k < row.size(); ++k) {
          if (k % 2 == 0) {
            live.push_back(row[k]);
            continue;
          }
          HCHECK(holds_pattern(row[k], row[k].n));
          before();
          mem_free(row[k].p);
          after(step);
        }
      }
    }
    if (m.unsettled && r.below(20) == 0) {
      before();
      const size_t n = unsettle(r, window, window_size);
      after(step);
      if (n) {
        before();
        offer(mem_malloc(n), n);
        after(step);
      }
    }
    if (m.unsettled && m.footprint_limit && r.below(400) == 0) {
      // Lowered to what is held, to half the first limit, back to it, or lifted.
      const size_t to[] = {mem_footprint(), m.footprint_limit / 2, m.footprint_limit, SIZE_MAX};
      mem_set_footprint_limit(to[r.below(4)]);
      limit = mem_footprint_limit();
      peak_bound = std::max(peak_bound, limit);
    }
    if (m.frames && r.below(1000) == 0) {
      for (const Block& b : frame) {
        HCHECK(holds_pattern(b, b.n));
        before();
        mem_free(b.p);
        after(step);
      }
      frame.clear();
      for (size_t k = 1 + r.below(2); k != 0; --k) {
        const size_t n = frame_block_size(r);
        before();
        void* p = mem_malloc(n);
        after(step);
        if (!answered(p)) continue;
        // Its mapping, at most a 2 MiB page and the chunk's overhead above n, fits in the kept
        // memory: the pages come from there, already counted, and the rest stays kept.
        if (n + 4 * kMiB <= kept_before && (!m.refused_unmaps || vm_kept_bytes() != kept_before)) {
          const size_t taken = kept_before - vm_kept_bytes();
          HCHECK(mem_footprint() == fp_before && taken >= n && taken < n + 4 * kMiB);
          ++served_from_kept;
        }
        add(p, n);
        frame.push_back(live.back());
        live.pop_back();
      }
      // A region array grown or cut back where it stands.
      if (!frame.empty() && r.below(3) == 0) {
        Block& b = frame[r.below(frame.size())];
        const size_t n = frame_block_size(r);
        before();
        unsigned char* q = static_cast<unsigned char*>(mem_realloc(b.p, n));
        after(step);
        HCHECK(n > b.n || q == b.p);
        if (answered(q)) {
          const size_t kept = std::min(n, b.n);
          b.p = q;
          HCHECK(holds_pattern(b, kept));
          b.n = n;
          fill(b, kept);
        }
      }
    }
    if (m.walk_every && (step + 1) % m.walk_every == 0) HCHECK_HEAP();
  }
  HCHECK_HEAP();
  cuts_refused = false;
  vm_refuse_cuts(false);
  refusing_unmaps = false;
  vm_refuse_unmaps(nullptr);
  if (filler.base) filler.release();
  live.insert(live.end(), frame.begin(), frame.end());
  for (const Block& b : live) {
    HCHECK(holds_pattern(b, b.n));
    const void* top = mem_heap_view().top;
    before();
    mem_free(b.p);
    after(m.steps);
    check_top_after_free(top);
  }
  HCHECK_HEAP();
  HCHECK(mem_info().freechunks >= 1);
  // The limit was reached and still let most requests through; the frames were served.
  if (m.footprint_limit) HCHECK(refused != 0 && granted > refused);
  if (m.frames) HCHECK(served_from_kept != 0);
  if (m.refused_unmaps) HCHECK(unmaps_refused != 0 && strays_seen != 0);
  // The kernel's limit was reached, and it refused unmaps there.
  if (m.map_count_limit) HCHECK(fills != 0 && strays_seen != 0);
  // Every segment but the top's goes back, and the top's is cut to one granularity unit beyond
  // the pad: that unit stays resident, and the page of its trailer.
  mem_trim(0);
  HCHECK_HEAP();
  const memheapview v = mem_heap_view();
  HCHECK(v.nsegments == 1 && mem_footprint() == v.segsize[0] && vm_reservation_count() == 1);
  HCHECK(vm_stray_bytes() == 0 && vm_kept_bytes() == 0);
  // Nothing stays mapped that the footprint does not count: the process maps what it did before
  // and the heap's footprint, give or take its reservation table and the C heap of the test.
  if (m.refused_unmaps || m.map_count_limit) {
    const size_t mapped = process_statm_bytes(0) - mapped_before,
                 counted = mem_footprint() - footprint_before;
    if (mapped > counted + kMiB) {
      std::fprintf(stderr, "process maps %zu bytes more, footprint %zu more\n", mapped, counted);
      HCHECK(!"every mapped byte counted");
    }
  }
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

// The mixes that refused unmaps run in: many mapped blocks, under a set direct-mapping threshold
// with and without explicit trims, and frames.
struct RefusalMixes {
  Mix walked = kWalkedMix, untrimmed = kWalkedMix, frames = kWalkedMix;
  RefusalMixes() {
    walked.large_permille = untrimmed.large_permille = frames.large_permille = 30;
    walked.direct_threshold = untrimmed.direct_threshold = 256 << 10;
    untrimmed.explicit_trims = false;
    untrimmed.seed = 4;
    frames.frames = true;
  }
};

// Unmaps refused now and then by the test hook, in every kind of mix: what the system keeps is
// counted until it goes, no freed block is lost, and once unmaps go through again, the final trim
// leaves only the top's segment (run_mix checks it all).
TEST(HeapStress, RefusedUnmapsLoseNothing) {
  const RefusalMixes mixes;
  const Mix &walked = mixes.walked, &untrimmed = mixes.untrimmed, &frames = mixes.frames,
            &unsettled = kUnsettledMix;
  struct Case {
    Mix mix;
    size_t limit;
    size_t granularity;
  };
  const Case cases[] = {
      {walked, 0, kCaseGranularity}, {walked, 0, 0},         {untrimmed, 0, 0},   {unsettled, 0, 0},
      {unsettled, 48 * kMiB, 0},     {frames, 96 * kMiB, 0}, {walked, 0, page()},
  };
  for (const Case& c : cases) {
    Mix m = c.mix;
    m.refused_unmaps = true;
    m.footprint_limit = c.limit;
    run_in_fresh_heap([&] { run_mix(m); }, false, c.granularity);
  }
}

// The same at the kernel's own limit, no test hook: the process's mappings filled up to
// vm.max_map_count now and then.
TEST(HeapStress, MapCountLimitLosesNothing) {
  if (!MapCountFiller::possible()) GTEST_SKIP() << MapCountFiller::kCannotFill;
  RefusalMixes mixes;
  mixes.frames.footprint_limit = 96 * kMiB;
  for (Mix m : {mixes.walked, mixes.untrimmed, mixes.frames}) {
    m.map_count_limit = true;
    IN_FRESH_DEFAULT_HEAP(run_mix(m));
  }
}

// The same mixes on a granularity of one page: segments come in small pieces and, where the
// newest cannot grow, land among the mapped blocks.
TEST(HeapStress, OnePageGranularity) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const Mix& m : {kWalkedMix, kSmallBlocksMix, kLongMix, kUnsettledMix})
    run_in_fresh_heap([&] { run_mix(m); }, false, page);
}

// A mix under a footprint limit: requests beyond it are refused, a block refused a growth keeps
// what it held, and what the platform holds never passes the limit. With many blocks around the
// direct-mapping threshold, released mappings are kept and taken again under it.
TEST(HeapStress, FootprintLimitBoundsWhatIsHeld) {
  Mix mapped = kWalkedMix, untrimmed = kWalkedMix, unsettled = kUnsettledMix;
  mapped.large_permille = untrimmed.large_permille = 30;
  untrimmed.explicit_trims = false;
  untrimmed.seed = 3;
  struct Case {
    Mix mix;
    size_t limit;
    size_t granularity;
  };
  const Case cases[] = {
      {mapped, 12 * kMiB, 0},    {mapped, 4 * kMiB, kCaseGranularity},
      {untrimmed, 12 * kMiB, 0}, {untrimmed, 4 * kMiB, kCaseGranularity},
      {unsettled, 48 * kMiB, 0}, {unsettled, 16 * kMiB, 0},
  };
  for (const Case& c : cases) {
    Mix m = c.mix;
    m.footprint_limit = c.limit;
    run_in_fresh_heap([&] { run_mix(m); }, false, c.granularity);
  }
}

// Frames of blocks too large to raise the thresholds: each frame's released mappings stay in
// memory and serve the next frame, with and without a limit that the frames reach.
TEST(HeapStress, KeptMappingsServeTheNextFrames) {
  Mix m = kWalkedMix;
  m.large_permille = 30;
  m.frames = true;
  IN_FRESH_DEFAULT_HEAP(run_mix(m));
  m.footprint_limit = 96 * kMiB;
  IN_FRESH_DEFAULT_HEAP(run_mix(m));
}

}  // namespace

#endif
