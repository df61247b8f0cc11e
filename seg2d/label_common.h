// What the 2D and 3D run-labelling engines (label2d_core.h, label3d_core.h) and the pixel
// labellers share: the refusals, the thresholding of grey rows, and the record keeping that does
// not depend on the neighbourhood: the rolling of a region's row window, the compaction behind
// the labelling, the final shrink and back links, the growth in blocks and the splice of two
// regions' run lists. The sweeps stay in the engines, tuned for their neighbour rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "containers/error.h"
#include "memory/mem.h"

namespace tarnic {
namespace labelcommon {

[[noreturn]] inline __attribute__((noinline, cold)) void fail_capacity(const char* fn) {
  tarnic_fail(fn, "region_capacity", "too small for the image", nullptr);
}
[[noreturn]] inline __attribute__((noinline, cold)) void fail_too_large(const char* fn) {
  tarnic_fail(fn, "region_capacity", "capacity too large", nullptr);
}

// The 0/1 form of a grey row: 1 where lo <= v <= hi.
template <class T>
inline void threshold_row(const T* row, int32_t cols, T lo, T hi, uint8_t* out) {
  for (int32_t x = 0; x < cols; ++x) out[x] = uint8_t(row[x] >= lo && row[x] <= hi);
}

// Refuses dimensions that the run (and, for the stat records, bounding-box) fields cannot hold.
inline void check_dimensions(const char* fn, int32_t rows, int32_t cols, bool rows_16bit) {
  if (rows < 0) tarnic_fail(fn, "rows", "height should not be negative", nullptr);
  if (cols < 0) tarnic_fail(fn, "cols", "width should not be negative", nullptr);
  if (cols > 65535) tarnic_fail(fn, "cols", "width should be <= 65535", nullptr);
  if (rows_16bit && rows > 65535) tarnic_fail(fn, "rows", "height should be <= 65535", nullptr);
}

// The window of a region rolls when the region is first reached in a new row (2D) or slice (3D):
// the runs it had there become the previous ones. l: r.last, already loaded by the caller.
template <class R, class Run>
inline void open_window(R& r, Run* l) {
  r.prevhead = r.prevlast;
  r.prevlast = l;
  r.prevcount = r.curcount;
  r.curcount = 0;
}

// A new region of the one run c.
template <class R, class Run>
inline void start_record(R& r, Run* c) {
  r.first = r.last = r.prevhead = r.prevlast = c;
  r.curcount = 1;
  r.prevcount = 0;
}

// Adds growth blocks until the reserve fits, one '|' a block (the labellers' progress output).
inline void add_blocks(const char* fn, int64_t used, int64_t reserve, int64_t block,
                       int64_t& capacity) {
  while (used + reserve >= capacity) {
    std::putchar('|');
    capacity += block;
    if (capacity > INT32_MAX) fail_too_large(fn);
  }
}

// After a growth that may have moved the region array from before: the n map entries of the
// rows still read follow the records (uintptr_t arithmetic wraps like the addresses), and the
// back links of the live records settled so far are marked stale. They are rewritten once, at
// the end: nothing reads them before, and rewriting them at every growth would cost the whole
// array each time.
template <class R>
inline void follow_move(uintptr_t before, const R* regions, uintptr_t* map, int64_t n, int64_t live,
                        int64_t& stale) {
  const uintptr_t delta = reinterpret_cast<uintptr_t>(regions) - before;
  if (delta == 0) return;
  for (int64_t i = 0; i < n; ++i) map[i] += delta;
  stale = live;
}

// Where the compaction stands: records before front are settled, live of them live; no record
// can settle before the row (or slice) settle_at.
struct Settling {
  int64_t front = 0, live = 0, settle_at = 0;
};

// The compaction that runs behind the labelling: a region whose last run lies before row (or
// slice) k-1 can no longer be touched, so once every record before it is settled too, it goes to
// its final place (the next live position, in creation order) while it is likely still in cache.
// Only settled positions are overwritten, and no map entry that is still read names a settled
// record. All: settle every record (the end of the labelling). at(last) is the row or slice
// of a last run; take(r) adds r to the totals, read from the source record before the copy (a
// read of the copy would wait for its stores), and returns what finishes the copy.
template <bool All, class R, class At, class Take>
inline void settle_records(R* regions, int64_t used, Settling& st, int64_t k, At at, Take take) {
  int64_t f = st.front, n = st.live;
  for (; f < used; ++f) {
    R& r = regions[f];
    if (!r.first) continue;
    auto* const last = r.last;
    const int64_t l = at(*last);
    if (!All && l >= k - 1) {
      // Rows and slices only grow: this record cannot settle before then.
      st.settle_at = l + 2;
      break;
    }
    const auto done = take(r);
    R* const d = regions + n++;
    if (d != &r) *d = r;
    done(*d, *last);
    // The back link, written while the run is in cache, for the address the record keeps unless
    // the array moves.
    last->next = reinterpret_cast<decltype(last)>(d);
  }
  if (f == used) st.settle_at = k + 2;  // the earliest a record of row (slice) k can settle
  st.front = f;
  st.live = n;
}

// Rewrites the back links of the first n settled records after the array moved.
template <class R>
inline void relink(R* regions, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    regions[i].last->next = reinterpret_cast<decltype(regions[i].last)>(&regions[i]);
}

// Surplus worth a move of the compacted records (smaller ones are left to the heap's shrink).
constexpr size_t kMoveToFit = size_t(64) << 10;

// The end of the compaction: the n live records at the front of the array of capacity records
// are kept in an array of their size (null for none), with their back links; stale: the settled
// records whose back links name an older array. move_at_most: the kept size from which the
// records stay in place (a large array's copy and relinking can cost more than its surplus).
template <class R>
inline R* shrink_compacted(const char* fn, R* regions, int64_t capacity, int64_t n, int64_t stale,
                           size_t move_at_most) {
  if (n == 0) {
    mem_free(regions);
    return nullptr;
  }
  const size_t need = size_t(n) * sizeof(R), held = size_t(capacity) * sizeof(R);
  R* shrunk;
  if (held / 2 > need && held - need >= kMoveToFit && need < move_at_most) {
    // Far fewer kept than held (a large first block, many merges): a block of their size, since
    // a heap may keep the whole of a large block on a shrink.
    shrunk = static_cast<R*>(tarnic_realloc(nullptr, need, fn));
    std::memcpy(static_cast<void*>(shrunk), regions, need);
    mem_free(regions);
  } else {
    shrunk = static_cast<R*>(tarnic_realloc(regions, need, fn));
  }
  if (shrunk != regions) stale = n;  // moved: the back links follow the records
  relink(shrunk, stale);
  return shrunk;
}

// A stretch of a region's run list, head to tail (null head: empty).
template <class Run>
struct Sublist {
  Run *head = nullptr, *tail = nullptr;
};

// Calls f on every run of a nonempty sublist.
template <class Run, class F>
inline void for_each_run(const Sublist<Run>& p, F f) {
  for (Run* x = p.head;; x = x->next) {
    f(x);
    if (x == p.tail) break;
  }
}

// The list of a merged region, spliced from the nonempty sublists added in their order (at most
// six: before, in and after the previous row or slice, for each of the two regions). The slots
// are left unset, as only the added ones are read.
template <class Run>
struct Splice {
  Run *head[6], *tail[6];
  int n = 0;
  void add(const Sublist<Run>& p) {
    if (p.head) head[n] = p.head, tail[n++] = p.tail;
  }
  // Links the sublists; returns the first run.
  Run* link() {
    for (int i = 0; i + 1 < n; ++i) tail[i]->next = head[i + 1];
    return head[0];
  }
};

// The survivor s of a merge takes the spliced list, its window and counts; a is absorbed.
template <class R, class Run, class Count>
inline void take_over(R* s, R* a, Run* first, Run* last, Run* prevhead, Run* prevlast, Count cur,
                      Count prv) {
  s->first = first;
  s->last = last;
  s->prevhead = prevhead;
  s->prevlast = prevlast;
  s->curcount = cur;
  s->prevcount = prv;
  a->first = nullptr;
}

}  // namespace labelcommon
}  // namespace tarnic
