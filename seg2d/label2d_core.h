// The one 2D run-labelling engine behind every 2D labeller.
//
// Labeller<R, Stats, N> labels runs one at a time, row after row, against the runs of the row
// above; R is the region record (region2d, region2dstat, region2dstatbig, whose `first` names the
// run type), Stats the statistics policy (NoStats, or Statistics<Sum> with 32-bit wrapping or
// 64-bit sums) and N the neighbourhood (4 or 8). Where the runs come from is the caller's loop:
// label_rows() walks the rows of a stored image, build_rows() extracts each row from bytes and
// labels it right after.
//
// Working storage: the label map holds, for the previous and the current row, the region of
// every run of that row indexed by the run's position in its row (the rows are contiguous
// arrays), which keeps the map small (2 x the most runs of a row) and its reads sequential.
// When a growth before a row moves the region array, the entries of the row just labelled (the
// next previous row) are moved with it once, so that the sweep reads them as they are.
//
// Back links: the compacting finish stores in the `next` of every region's last run the address
// of the region's own record. `next` is typed as a run pointer, so that address is held through
// reinterpret_cast; readers recognise it by comparing with the bounds of the region array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "containers/containers.h"
#include "containers/error.h"
#include "memory/mem.h"
#include "seg2d/label_common.h"
#include "seg2d/runextract.h"

namespace tarnic {
namespace label2d {

using labelcommon::check_dimensions;
using labelcommon::fail_capacity;
using labelcommon::fail_too_large;
using labelcommon::threshold_row;

// No statistics: the plain labellers.
struct NoStats {
  static constexpr bool compact = false;
  using Sum = int64_t;
  template <class R>
  static void create(R&, int32_t, int32_t, int32_t) {}
  template <class R>
  static void join(R&, int32_t, int32_t, int32_t) {}
  template <class R>
  static void absorb(R&, const R&) {}
};

// Run count, pixels, pixel-edge perimeter and bounding box, summed in Sum: uint32_t for the stat
// records (sums wrap modulo 2^32), int64_t for the statbig records.
// The perimeter is the sum of 2 x length + 2 over the runs minus 2 x the overlap of every touching
// pair; while labelling, `perimeter` holds only the overlap term, and the settling of the record
// adds 2 x surface + 2 x linesegments (a join then costs one update of it less).
template <class S>
struct Statistics {
  using Sum = S;
  static constexpr bool compact = true;
  // A region of the run cs..ce of row k.
  template <class R>
  static void create(R& r, int32_t cs, int32_t ce, int32_t k) {
    using B = decltype(r.minrow);
    const Sum len = Sum(ce) - Sum(cs) + 1;
    r.linesegments = 1;
    r.surface = len;
    r.perimeter = 0;  // see Statistics
    r.minrow = r.maxrow = B(k);
    r.mincol = B(cs);
    r.maxcol = B(ce);
  }
  // The run cs..ce has joined r through contacts whose overlaps sum to ov. The record's maxrow is
  // set when it settles: it is the row of its last run.
  template <class R>
  static void join(R& r, int32_t cs, int32_t ce, int32_t ov) {
    using B = decltype(r.minrow);
    const Sum len = Sum(ce) - Sum(cs) + 1;
    r.linesegments = Sum(r.linesegments) + 1;
    r.surface = Sum(r.surface) + len;
    r.perimeter = Sum(r.perimeter) - 2 * Sum(ov);
    // Stored unconditionally: selects, no branches to mispredict.
    const B s = B(cs), e = B(ce), mn = r.mincol, mx = r.maxcol;
    r.mincol = s < mn ? s : mn;
    r.maxcol = e > mx ? e : mx;
  }
  // s survives and takes a's statistics.
  template <class R>
  static void absorb(R& s, const R& a) {
    s.linesegments = Sum(s.linesegments) + Sum(a.linesegments);
    s.surface = Sum(s.surface) + Sum(a.surface);
    s.perimeter = Sum(s.perimeter) + Sum(a.perimeter);
    s.minrow = std::min(s.minrow, a.minrow);
    s.mincol = std::min(s.mincol, a.mincol);
    s.maxcol = std::max(s.maxcol, a.maxcol);
  }
};

template <class R, class Stats, int N>
class Labeller {
 public:
  using Run = std::remove_pointer_t<decltype(R::first)>;

  // maxruns: the most runs any row holds (the size of each half of the label map). previous: the
  // region array of an earlier labelling of the image (or null), which the labeller takes over.
  Labeller(const char* fn, int32_t region_capacity, int32_t rows, int32_t cols, int64_t maxruns,
           R* previous = nullptr)
      : fn_(fn), reserve_((int64_t(cols) + 1) / 2) {
    static_assert(N == 4 || N == 8, "4- or 8-neighbourhood");
    if (region_capacity >= 1) {
      capacity_ = region_capacity;
      block_ = 0;
    } else {
      block_ = (1 - int64_t(region_capacity)) * int64_t(rows);
      capacity_ = block_;
      if (capacity_ > INT32_MAX) fail_too_large(fn_);
    }
    // Every record is written whole when it is created, before it is read, so an earlier array
    // serves again as it is when the heap can resize it in place (its pages are already there);
    // otherwise it is released before the new one is taken, which may then reuse its place,
    // and nothing of it is copied. The records of such a first block that the labelling leaves
    // unused may hold an earlier labelling's; the plain ending zeroes them, as a first block
    // that is allocated zeroed (the compacting ending drops them anyway).
    const size_t bytes = size_t(capacity_) * sizeof(R);
    if (previous) {
      regions_ = static_cast<R*>(mem_resize_in_place(previous, bytes));
      if (!regions_) {
        mem_free(previous);
        regions_ = static_cast<R*>(tarnic_realloc(nullptr, bytes, fn_));
      }
      unzeroed_ = capacity_;
    } else {
      regions_ = static_cast<R*>(tarnic_calloc(size_t(capacity_), sizeof(R), fn_));
    }
    const size_t m = size_t(std::max<int64_t>(maxruns, 1));
    map_ = static_cast<uintptr_t*>(tarnic_calloc(2 * m, sizeof(uintptr_t), fn_));
    prevmap_ = map_;
    curmap_ = map_ + m;
  }
  Labeller(const Labeller&) = delete;
  Labeller& operator=(const Labeller&) = delete;
  ~Labeller() { mem_free(map_); }

  // The growth check before row k, then the current row becomes the previous one.
  void begin_row(int32_t k, Run* base) {
    if (block_ > 0 && used_ + reserve_ >= capacity_) grow();
    if constexpr (Stats::compact)
      if (k >= st_.settle_at) settle<false>(k);
    std::swap(prevmap_, curmap_);
    prevbase_ = curbase_;
    prevn_ = curn_;
    curbase_ = base;
    curn_ = 0;
    k_ = k;
  }

  // Labels the n runs of row k, base[0..n-1], against the runs of the row labelled before.
  // The common case, a run touching one run above or none, is written apart from the further
  // contacts (which can merge), so that it has few live values and the sweep keeps them in
  // registers; a new region is made out of line. The records are written through pointers that
  // the compiler cannot tell apart from the members, hence the locals.
  __attribute__((noinline)) void label_row(int32_t k, Run* base, int32_t n) {
    begin_row(k, base);
    const Run* p =
        prevbase_;  // moves forward through the previous row, but for one step back per run
    const Run* const pend = prevbase_ + prevn_;
    const uintptr_t* pm = prevmap_;  // the region of *p
    uintptr_t* out = curmap_;
    for (Run *c = base, *const end = base + n; c != end; ++c, ++out) {
      c->row = k;
      const int32_t cs = int32_t(c->columnstart), ce = int32_t(c->columnend);
      while (p != pend && left_of(*p, cs)) ++p, ++pm;
      if (p != pend && touches(*p, ce)) {
        R* reg = reinterpret_cast<R*>(*pm);
        int32_t ov = Stats::compact ? overlap(*p, cs, ce) : 0;
        Run* const ql = reg->last;
        if (ql->row != k) labelcommon::open_window(*reg, ql);
        ql->next = c;
        reg->last = c;
        reg->curcount = decltype(reg->curcount)(reg->curcount + 1);
        ++p, ++pm;
        if (p != pend && touches(*p, ce)) reg = further(reg, c, cs, ce, k, p, pend, pm, ov);
        // The last contact may touch the next run too.
        --p, --pm;
        *out = reinterpret_cast<uintptr_t>(reg);
        // The run's statistics go to the region it ends in, once, after its merges.
        Stats::join(*reg, cs, ce, ov);
      } else {
        *out = reinterpret_cast<uintptr_t>(create(c, cs, ce, k));
      }
    }
    curn_ = n;
  }

  // Plain ending: every record used stays, absorbed ones included.
  template <class Array>
  void finish_plain(Array* out) {
    if (used_ < unzeroed_)
      std::memset(static_cast<void*>(regions_ + used_), 0, size_t(unzeroed_ - used_) * sizeof(R));
    out->count = int32_t(used_);
    out->data = regions_;
    regions_ = nullptr;
  }

  // Compacting ending: live records to the front in creation order, totals, shrink, back links.
  // Returns the number of live records; the totals are summed in Sum.
  template <class Array, class Sum>
  int64_t finish_compact(Array* out, Sum* linesegments, Sum* pixels, Sum* perimeter) {
    settle<true>(0);
    const int64_t n = st_.live;
    regions_ = labelcommon::shrink_compacted(fn_, regions_, capacity_, n, stale_, kMoveAtMost);
    out->count = int32_t(n);
    out->data = regions_;
    regions_ = nullptr;
    *linesegments = Sum(ls_);
    *pixels = Sum(px_);
    *perimeter = Sum(pe_);
    return n;
  }

 private:
  static bool left_of(const Run& p, int32_t cs) {
    return N == 4 ? int32_t(p.columnend) < cs : int32_t(p.columnend) + 1 < cs;
  }
  static bool touches(const Run& p, int32_t ce) {
    return N == 4 ? int32_t(p.columnstart) <= ce : int32_t(p.columnstart) <= ce + 1;
  }

  // The contacts of run c (cs..ce, row k) after its first, from *p on (which touches c); reg is
  // the region c belongs to. Returns the region c ends in, with p and pm past its last contact
  // and the overlaps of those contacts added to ov. Inlined: as a call it costs more on images
  // where most runs have several contacts than it saves on the others.
  __attribute__((always_inline)) R* further(R* reg, Run* c, int32_t cs, int32_t ce, int32_t k,
                                            const Run*& p, const Run* pend, const uintptr_t*& pm,
                                            int32_t& ov) {
    do {
      R* q = reinterpret_cast<R*>(*pm);
      if constexpr (Stats::compact) ov += overlap(*p, cs, ce);
      if (q != reg) {
        Run* const ql = q->last;
        if (ql->row != k) labelcommon::open_window(*q, ql);
        reg = merge(reg, q, c);
      }
      ++p, ++pm;
    } while (p != pend && touches(*p, ce));
    return reg;
  }

  // A new region of the run c (cs..ce) of row k.
  __attribute__((noinline)) R* create(Run* c, int32_t cs, int32_t ce, int32_t k) {
    if (used_ >= capacity_) fail_capacity(fn_);
    R& r = regions_[used_++];
    labelcommon::start_record(r, c);
    Stats::create(r, cs, ce, k);
    return &r;
  }

  void store_prev(size_t j, R* r) { prevmap_[j] = reinterpret_cast<uintptr_t>(r); }
  void store_cur(const Run* c, R* r) { curmap_[c - curbase_] = reinterpret_cast<uintptr_t>(r); }

  __attribute__((noinline)) void grow() {
    const uintptr_t before = reinterpret_cast<uintptr_t>(regions_);
    labelcommon::add_blocks(fn_, used_, reserve_, block_, capacity_);
    // One resize to the capacity that the blocks reached: the same array as block by block.
    regions_ = static_cast<R*>(tarnic_realloc(regions_, size_t(capacity_) * sizeof(R), fn_));
    labelcommon::follow_move(before, regions_, curmap_, curn_, st_.live, stale_);
  }

  // Settles the records that row k leaves behind (labelcommon::settle_records); maxrow is the
  // row of a region's last run, so it is set here rather than by every join.
  template <bool All>
  void settle(int32_t k) {
    using Sum = typename Stats::Sum;
    Sum ls = ls_, px = px_, pe = pe_;
    labelcommon::settle_records<All>(
        regions_, used_, st_, k, [](const Run& l) { return int64_t(l.row); },
        [&](const R& r) {
          const Sum a = Sum(r.linesegments), b = Sum(r.surface);
          const Sum c = Sum(2 * b + 2 * a + Sum(r.perimeter));  // the perimeter, see Statistics
          ls = Sum(ls + a);
          px = Sum(px + b);
          pe = Sum(pe + c);
          return [c](R& d, const Run& last) {
            d.perimeter = c;
            d.maxrow = decltype(d.maxrow)(last.row);
          };
        });
    ls_ = ls;
    px_ = px;
    pe_ = pe;
  }

  static int32_t overlap(const Run& p, int32_t cs, int32_t ce) {
    return std::min(ce, int32_t(p.columnend)) - std::max(cs, int32_t(p.columnstart)) + 1;
  }

  using Sublist = labelcommon::Sublist<Run>;
  struct Sublists {
    Sublist old, prev, cur;
  };
  // A region's runs before row k-1, of row k-1 and of row k (its row is open).
  Sublists sublists(const R& x) const {
    Sublists p;
    if (x.prevhead->row != k_ - 1) {
      p.old = {x.first, x.prevhead};
      p.prev = {x.prevhead->next, x.prevlast};
    } else {
      p.old = {nullptr, nullptr};
      p.prev = {x.first, x.prevlast};
    }
    if (x.last != x.prevlast)
      p.cur = {x.prevlast->next, x.last};
    else
      p.cur = {nullptr, nullptr};
    return p;
  }

  // Merges r (the region c belongs to) with q; returns the survivor.
  __attribute__((noinline)) R* merge(R* r, R* q, Run* c) {
    const int64_t wr = int64_t(r->curcount) + int64_t(r->prevcount);
    const int64_t wq = int64_t(q->curcount) + int64_t(q->prevcount);
    R* s = wr >= wq ? r : q;
    R* a = wr >= wq ? q : r;
    const Sublists pr = sublists(*r), pq = sublists(*q), pa = wr >= wq ? pq : pr;

    // Re-point the absorbed region's runs of the two rows in hand.
    labelcommon::for_each_run(pa.prev, [&](Run* x) { store_prev(size_t(x - prevbase_), s); });
    if (pa.cur.head) labelcommon::for_each_run(pa.cur, [&](Run* x) { store_cur(x, s); });

    using Count = decltype(s->curcount);
    const Count cur = Count(r->curcount + q->curcount), prv = Count(r->prevcount + q->prevcount);
    Stats::absorb(*s, *a);

    labelcommon::Splice<Run> sp;
    auto add = [&](const Sublist& p) { sp.add(p); };
    Run *prevhead, *prevlast;
    if (pr.old.head || pq.old.head) {
      add(pq.old);
      add(pr.old);
      add(pq.prev);
      add(pr.prev);
      add(pq.cur);
      add(pr.cur);
      prevhead = pr.old.head ? pr.old.tail : pq.old.tail;
      prevlast = pr.prev.tail;
    } else {
      add(pr.prev);
      add(pq.prev);
      add(pq.cur);
      add(pr.cur);
      prevhead = pr.prev.head;
      prevlast = pq.prev.tail;
    }
    labelcommon::take_over(s, a, sp.link(), c, prevhead, prevlast, cur, prv);
    return s;
  }

  const char* fn_;
  int64_t reserve_;
  int64_t capacity_ = 0, block_ = 0, used_ = 0;
  int64_t unzeroed_ = 0;  // the first block's records, not zeroed when it was taken over
  labelcommon::Settling st_;
  int64_t stale_ = 0;  // settled records whose back links name an older array
  // Kept records from this size on stay in place at the end: the next labelling, which takes the
  // kept block again, would pay for their copy and relinking more than their surplus is worth.
  static constexpr size_t kMoveAtMost = size_t(256) << 10;
  typename Stats::Sum ls_ = 0, px_ = 0, pe_ = 0;
  R* regions_ = nullptr;
  uintptr_t *map_ = nullptr, *prevmap_ = nullptr, *curmap_ = nullptr;
  Run *prevbase_ = nullptr, *curbase_ = nullptr;
  int32_t prevn_ = 0, curn_ = 0, k_ = 0;
};

// The most runs that any row of a stored image holds.
template <class Image>
int64_t most_runs(const Image* im) {
  int64_t m = 0;
  for (int32_t k = 0; k < im->rows; ++k) m = std::max<int64_t>(m, im->rowtable[k].count);
  return m;
}

// Labels the stored rows of an image.
template <class L, class Image>
void label_rows(L& lab, Image* im) {
  for (int32_t k = 0; k < im->rows; ++k)
    lab.label_row(k, im->rowtable[k].data, im->rowtable[k].count);
}

// Builds the rows of a new image, labelling each row as soon as it is extracted (its bytes are
// read once, its runs are still in cache). extract(k, on_run) calls on_run(columnstart,
// columnend) for every run of row k, left to right. The runs are found in one scratch row of
// (cols+1)/2 runs, the most a row can hold, which stays in cache; each row then gets a block of
// exactly its runs, so that the image touches no memory beyond its runs and the blocks never
// shrink (the region lists point into them).
template <class L, class RowArray, class Extract>
RowArray* build_rows(L& lab, int32_t rows, int32_t cols, const char* fn, Extract&& extract) {
  using Run = typename L::Run;
  struct Span {
    int32_t cs, ce;
  };
  const int32_t reserve = int32_t((int64_t(cols) + 1) / 2);
  RowArray* table = static_cast<RowArray*>(tarnic_calloc(size_t(rows), sizeof(RowArray), fn));
  Span* const spans = static_cast<Span*>(
      tarnic_realloc(nullptr, size_t(std::max<int32_t>(reserve, 1)) * sizeof(Span), fn));
  for (int32_t k = 0; k < rows; ++k) {
    int32_t n = 0;
    extract(k, [&](int32_t cs, int32_t ce) {
      // Only bytes that are neither fg nor bg can give more runs than the reserve.
      if (__builtin_expect(n == reserve, 0))
        tarnic_fail(fn, "image", "bytes should be fg or bg", nullptr);
      spans[n++] = {cs, ce};
    });
    // Every field of a run is written here, so the block need not be zeroed; an empty row still
    // gets a block, as every row of an image has one.
    Run* data = static_cast<Run*>(mem_malloc(size_t(std::max<int32_t>(n, 1)) * sizeof(Run)));
    if (!data) tarnic_fail(fn, "mem_malloc", "out of memory", nullptr);
    for (int32_t i = 0; i < n; ++i) {
      Run* r = data + i;
      r->row = decltype(r->row)(k);
      r->columnstart = decltype(r->columnstart)(spans[i].cs);
      r->columnend = decltype(r->columnend)(spans[i].ce);
      r->next = nullptr;
    }
    lab.label_row(k, data, n);
    table[k].count = n;
    table[k].data = data;
  }
  mem_free(spans);
  return table;
}

}  // namespace label2d
}  // namespace tarnic
