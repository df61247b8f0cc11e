// The one 3D run-labelling engine behind every 3D labeller.
//
// Labeller3D<R, Stats> labels runs one row at a time, slice after slice, against the runs of the
// neighbour rows that come before them: row r of slice s-1 then row r-1 of slice s in
// 6-neighbourhood, rows r-1, r, r+1 of slice s-1 then row r-1 of slice s in 26-neighbourhood,
// each row swept by its own cursor. R is the region record (region3d, region3dstat,
// region3dstatbig, whose `first` names the run type), Stats the statistics policy (NoStats3D, or
// Statistics3D<Sum> with 32-bit wrapping or 64-bit sums; a record with `linesegments` also gets
// its run count). The neighbourhood is a parameter of the sweep, not of the labeller: a labeller
// is the state of one family of labellers, shared by its 6- and 26-neighbourhood twins.
// Where the runs come from is the caller's loop: label_volume() walks the rows of a stored volume;
// the slice-by-slice labellers build each row from bytes (build_row) and label it right after.
//
// Working storage: the label map holds, for the previous and the current slice, the region of
// every run of that slice indexed by its row's offset plus the run's position in its row (the
// rows are contiguous arrays), which keeps the map as small as the slice's runs and its reads
// sequential. When a growth before a slice moves the region array, the entries of the slice just
// labelled (the next previous slice) are moved with it once, so that the sweep reads them as
// they are.
//
// Back links: the compacting finish stores in the `next` of every region's last run the address
// of the region's own record (held through reinterpret_cast; readers recognise it by comparing
// with the bounds of the region array).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "containers/containers.h"
#include "containers/error.h"
#include "memory/mem.h"
#include "seg2d/label_common.h"
#include "seg2d/runextract.h"

namespace tarnic {
namespace label3d {

using labelcommon::fail_capacity;
using labelcommon::fail_too_large;

// Tests set this to make every growth of a region array move it, so that the relocation of the
// stored region addresses is exercised whatever the heap does.
struct TestStorage {
  static inline bool move_on_growth = false;
};

template <class Run>
struct RowArrayOf;
template <>
struct RowArrayOf<linesegment3d> {
  using type = linesegment3darray;
};
template <>
struct RowArrayOf<linesegment3dbig> {
  using type = linesegment3dbigarray;
};

template <class T, class = void>
struct counts_runs : std::false_type {};
template <class T>
struct counts_runs<T, std::void_t<decltype(std::declval<T&>().linesegments)>> : std::true_type {};

template <class T, class = void>
struct has_totals : std::false_type {};
template <class T>
struct has_totals<T, std::void_t<decltype(std::declval<T&>().voxels)>> : std::true_type {};

// No statistics: the plain labellers.
struct NoStats3D {
  static constexpr bool compact = false;
  using Sum = int64_t;
  template <class R>
  static void create(R&, int64_t, int64_t, int64_t, int64_t) {}
  template <class R>
  static void join(R&, int64_t, int64_t, int64_t, int64_t, int64_t) {}
  template <class R>
  static void absorb(R&, const R&) {}
};

// Voxels, exposed faces and bounding box (and the run count where the record has one), summed in
// Sum: uint32_t for the stat records (sums wrap modulo 2^32), int64_t for the statbig records.
// A run of L voxels brings 4L + 2 faces; every column it shares with a run of a face row (row r-1
// of its slice, row r of the slice before) hides two.
template <class S>
struct Statistics3D {
  using Sum = S;
  static constexpr bool compact = true;
  template <class R>
  static void create(R& x, int64_t s, int64_t r, int64_t cs, int64_t ce) {
    using B = decltype(x.minrow);
    const Sum len = Sum(ce - cs + 1);
    x.volume = len;
    x.surface = Sum(4 * len + 2);
    if constexpr (counts_runs<R>::value) x.linesegments = 1;
    x.minslice = x.maxslice = B(s);
    x.minrow = x.maxrow = B(r);
    x.mincol = B(cs);
    x.maxcol = B(ce);
  }
  // The run cs..ce of row r, slice s ended in x, after all its merges; ov: the columns it shares
  // with its neighbours in face rows.
  template <class R>
  static void join(R& x, int64_t s, int64_t r, int64_t cs, int64_t ce, int64_t ov) {
    using B = decltype(x.minrow);
    const Sum len = Sum(ce - cs + 1);
    x.volume = Sum(Sum(x.volume) + len);
    x.surface = Sum(Sum(x.surface) + Sum(4 * len + 2) - Sum(2 * ov));
    if constexpr (counts_runs<R>::value) x.linesegments = Sum(x.linesegments) + 1;
    // Stored unconditionally: selects, no branches to mispredict.
    const B rr = B(r), a = B(cs), b = B(ce), mnr = x.minrow, mxr = x.maxrow, mnc = x.mincol,
            mxc = x.maxcol;
    x.maxslice = B(s);
    x.minrow = rr < mnr ? rr : mnr;
    x.maxrow = rr > mxr ? rr : mxr;
    x.mincol = a < mnc ? a : mnc;
    x.maxcol = b > mxc ? b : mxc;
  }
  // s survives and takes a's statistics.
  template <class R>
  static void absorb(R& s, const R& a) {
    s.volume = Sum(Sum(s.volume) + Sum(a.volume));
    s.surface = Sum(Sum(s.surface) + Sum(a.surface));
    if constexpr (counts_runs<R>::value) s.linesegments = Sum(s.linesegments) + Sum(a.linesegments);
    s.minslice = std::min(s.minslice, a.minslice);
    s.maxslice = std::max(s.maxslice, a.maxslice);
    s.minrow = std::min(s.minrow, a.minrow);
    s.maxrow = std::max(s.maxrow, a.maxrow);
    s.mincol = std::min(s.mincol, a.mincol);
    s.maxcol = std::max(s.maxcol, a.maxcol);
  }
};

// The most regions one slice can start: (rows x cols)/2 in 6-neighbourhood (which leaves room
// for the ceiling), ((rows+1)/2) x ((cols+1)/2) in 26-neighbourhood.
inline int64_t reserve_cc6(int64_t rows, int64_t cols) { return rows * cols / 2; }
inline int64_t reserve_cc26(int64_t rows, int64_t cols) {
  return ((rows + 1) / 2) * ((cols + 1) / 2);
}

template <class R, class Stats>
class Labeller3D {
 public:
  using Run = std::remove_pointer_t<decltype(R::first)>;
  using RowArray = typename RowArrayOf<Run>::type;
  using Count = decltype(R::curcount);
  using Coord = decltype(Run::slice);
  // Column arithmetic (ce + 1, cs - 1) never overflows in this type.
  using Col = std::conditional_t<(sizeof(Coord) < 4), int32_t, int64_t>;
  static constexpr bool compact = Stats::compact;
  struct Totals {
    int64_t regions = 0;
    typename Stats::Sum linesegments = 0, voxels = 0, surface = 0;
  };

  // Sets up a labelling of slices x rows rows; reserve: the most regions one slice can start;
  // map_entries: the most runs of one slice when known (the map grows as needed otherwise).
  // Whatever an earlier labelling left is released first.
  void start(const char* fn, int32_t region_capacity, int32_t slices, int32_t rows, int64_t reserve,
             int64_t map_entries) {
    release();
    fn_ = fn;
    rows_ = rows;
    reserve_ = reserve;
    growth_rule(region_capacity, slices);
    capacity_ = region_capacity >= 1 ? region_capacity : block_;
    used_ = 0;
    st_ = {};
    stale_ = 0;
    ls_ = vox_ = surf_ = 0;
    regions_ = static_cast<R*>(tarnic_calloc(size_t(capacity_), sizeof(R), fn_));
    off_ = static_cast<int64_t*>(tarnic_calloc(2 * (size_t(rows) + 1), sizeof(int64_t), fn_));
    prevoff_ = off_;
    curoff_ = off_ + rows + 1;
    const int64_t m = std::max<int64_t>(map_entries, 16);
    prevmap_ = static_cast<uintptr_t*>(tarnic_calloc(size_t(m), sizeof(uintptr_t), fn_));
    curmap_ = static_cast<uintptr_t*>(tarnic_calloc(size_t(m), sizeof(uintptr_t), fn_));
    prevcap_ = curcap_ = m;
    prevrows_ = currows_ = nullptr;
    curn_ = 0;
    s_ = 0;
  }

  // The growth block of region_capacity: (1 - region_capacity) x rows x slices records, counted
  // in 64 bits (the array's count is 32-bit); none for a fixed capacity.
  void growth_rule(int32_t region_capacity, int32_t slices) {
    block_ = 0;
    if (region_capacity >= 1) return;
    if (__builtin_mul_overflow(1 - int64_t(region_capacity), int64_t(rows_), &block_) ||
        __builtin_mul_overflow(block_, int64_t(slices), &block_) || block_ > INT32_MAX)
      fail_too_large(fn_);
  }

  // Releases the working storage (not the region array, which the volume holds).
  void release() {
    mem_free(prevmap_);
    mem_free(curmap_);
    mem_free(off_);
    prevmap_ = curmap_ = nullptr;
    off_ = prevoff_ = curoff_ = nullptr;
    regions_ = nullptr;
  }

  R* regions() const { return regions_; }
  // The name in the refusals of the calls that follow.
  void named(const char* fn) { fn_ = fn; }
  int64_t capacity() const { return capacity_; }
  int64_t used() const { return used_; }

  // The growth check before slice s, then the current slice becomes the previous one; rows: the
  // row records of slice s (the row records of the slice labelled before stay readable).
  void begin_slice(int32_t s, RowArray* rows) {
    if (block_ > 0 && used_ + reserve_ >= capacity_) grow();
    if constexpr (Stats::compact)
      if (s >= st_.settle_at) settle<false>(s);
    std::swap(prevmap_, curmap_);
    std::swap(prevcap_, curcap_);
    std::swap(prevoff_, curoff_);
    prevrows_ = s > 0 ? currows_ : nullptr;
    currows_ = rows;
    curn_ = 0;
    s_ = Coord(s);
  }

  // Labels the n runs of row r of the current slice, base[0..n-1], which are also the row record
  // r of that slice. Rows are labelled in order, every row of the slice once. The common case, a
  // run touching one run or none, keeps its state in registers; new regions and merges are made
  // out of line.
  template <int N>
  __attribute__((noinline)) void label_row(int32_t r, Run* base, int32_t n) {
    static_assert(N == 6 || N == 26, "6- or 26-neighbourhood");
    if (curn_ + n > curcap_) grow_map(curn_ + n);
    curoff_[r] = curn_;
    uintptr_t* out = curmap_ + curn_;
    curn_ += n;
    const bool prev = prevrows_ != nullptr;
    if constexpr (N == 6) {
      Cursor a = prev ? cursor(prevrows_, prevoff_, prevmap_, r) : Cursor{};
      Cursor b = r > 0 ? cursor(currows_, curoff_, curmap_, r - 1) : Cursor{};
      sweep<N, true, true>(base, n, int32_t(r), out, a, b);
    } else {
      Cursor a = prev && r > 0 ? cursor(prevrows_, prevoff_, prevmap_, r - 1) : Cursor{};
      Cursor b = prev ? cursor(prevrows_, prevoff_, prevmap_, r) : Cursor{};
      Cursor d = prev && r + 1 < rows_ ? cursor(prevrows_, prevoff_, prevmap_, r + 1) : Cursor{};
      Cursor e = r > 0 ? cursor(currows_, curoff_, curmap_, r - 1) : Cursor{};
      sweep<N, false, true, false, true>(base, n, int32_t(r), out, a, b, d, e);
    }
  }

  // Plain ending: every record used stays, absorbed ones included; the array keeps its capacity.
  template <class Array>
  void finish_plain(Array* out) {
    out->count = int32_t(used_);
    out->data = regions_;
    release();
  }

  // Compacting ending: live records to the front in creation order, totals, shrink, back links.
  template <class Array>
  Totals finish_compact(Array* out) {
    settle<true>(0);
    const int64_t n = st_.live;
    regions_ = labelcommon::shrink_compacted(fn_, regions_, capacity_, n, stale_, SIZE_MAX);
    out->count = int32_t(n);
    out->data = regions_;
    Totals t;
    t.regions = n;
    t.linesegments = ls_;
    t.voxels = vox_;
    t.surface = surf_;
    release();
    return t;
  }

 private:
  enum Class { kNew, kRecent, kOlder };  // by the slice of a region's first run: s, s-1, before

  struct Cursor {
    const Run* p = nullptr;  // moves forward through its row, but for one step back per run
    const Run* e = nullptr;
    const uintptr_t* m = nullptr;  // the region of *p
  };
  static Cursor cursor(const RowArray* rows, const int64_t* off, const uintptr_t* map, int32_t k) {
    const RowArray& a = rows[k];
    return {a.data, a.data + a.count, map + off[k]};
  }

  static bool left_of(int N, const Run& p, Col cs) {
    return N == 6 ? Col(p.columnend) < cs : Col(p.columnend) + 1 < cs;
  }
  static bool touches(int N, const Run& p, Col ce) {
    return N == 6 ? Col(p.columnstart) <= ce : Col(p.columnstart) <= ce + 1;
  }
  static int64_t overlap(const Run& p, Col cs, Col ce) {
    return int64_t(std::min(ce, Col(p.columnend))) - int64_t(std::max(cs, Col(p.columnstart))) + 1;
  }

  // The runs of row r against the neighbour rows of the cursors k, in their order; Face: whether
  // each row can share faces with the run.
  template <int N, bool... Face, class... K>
  __attribute__((always_inline)) void sweep(Run* base, int32_t n, int32_t r, uintptr_t* out,
                                            K&... k) {
    for (Run *c = base, *const end = base + n; c != end; ++c, ++out) {
      c->slice = s_;
      c->row = Coord(r);
      const Col cs = Col(c->columnstart), ce = Col(c->columnend);
      R* reg = nullptr;
      int64_t ov = 0;
      (contacts<N, Face>(k, c, cs, ce, reg, ov), ...);
      *out = reg ? joined(reg, c, cs, ce, ov) : create(c, cs, ce);
    }
  }

  // The contacts of run c (cs..ce) with the row of cursor k, left to right: the first contact of
  // all makes c join its region, a further one of another region merges. Face: the row can share
  // faces with c (its overlaps go to ov).
  template <int N, bool Face>
  __attribute__((always_inline)) void contacts(Cursor& k, Run* c, Col cs, Col ce, R*& reg,
                                               int64_t& ov) {
    while (k.p != k.e && left_of(N, *k.p, cs)) ++k.p, ++k.m;
    if (k.p == k.e || !touches(N, *k.p, ce)) return;
    do {
      R* m = reinterpret_cast<R*>(*k.m);
      if constexpr (Face && Stats::compact) ov += overlap(*k.p, cs, ce);
      if (!reg) {
        Run* const ml = m->last;
        if (ml->slice != s_) labelcommon::open_window(*m, ml);
        ml->next = c;
        m->last = c;
        m->curcount = Count(m->curcount + 1);
        reg = m;
      } else if (m != reg) {
        Run* const ml = m->last;
        if (ml->slice != s_) labelcommon::open_window(*m, ml);
        reg = merge(reg, m, c);
      }
      ++k.p, ++k.m;
    } while (k.p != k.e && touches(N, *k.p, ce));
    // The last contact may touch the next run too.
    --k.p, --k.m;
  }

  // The run's statistics go to the region it ends in, once, after its merges.
  uintptr_t joined(R* reg, const Run* c, Col cs, Col ce, int64_t ov) {
    Stats::join(*reg, int64_t(s_), int64_t(c->row), int64_t(cs), int64_t(ce), ov);
    return reinterpret_cast<uintptr_t>(reg);
  }

  // A new region of the run c (cs..ce).
  __attribute__((noinline)) uintptr_t create(Run* c, Col cs, Col ce) {
    if (used_ >= capacity_) fail_capacity(fn_);
    R& r = regions_[used_++];
    labelcommon::start_record(r, c);
    Stats::create(r, int64_t(s_), int64_t(c->row), int64_t(cs), int64_t(ce));
    return reinterpret_cast<uintptr_t>(&r);
  }

  // The map entries of a run of the previous or the current slice.
  void store_prev(const Run* x, R* v) {
    prevmap_[prevoff_[x->row] + (x - prevrows_[x->row].data)] = reinterpret_cast<uintptr_t>(v);
  }
  void store_cur(const Run* x, R* v) {
    curmap_[curoff_[x->row] + (x - currows_[x->row].data)] = reinterpret_cast<uintptr_t>(v);
  }

  __attribute__((noinline)) void grow_map(int64_t need) {
    const int64_t cap = std::max(need, 2 * curcap_);
    curmap_ =
        static_cast<uintptr_t*>(tarnic_realloc(curmap_, size_t(cap) * sizeof(uintptr_t), fn_));
    curcap_ = cap;
  }

  __attribute__((noinline)) void grow() {
    const uintptr_t before = reinterpret_cast<uintptr_t>(regions_);
    labelcommon::add_blocks(fn_, used_, reserve_, block_, capacity_);
    // One resize to the capacity that the blocks reached: the same array as block by block.
    const size_t bytes = size_t(capacity_) * sizeof(R);
    if (TestStorage::move_on_growth) {
      R* moved = static_cast<R*>(tarnic_calloc(size_t(capacity_), sizeof(R), fn_));
      std::memcpy(static_cast<void*>(moved), regions_, size_t(used_) * sizeof(R));
      mem_free(regions_);
      regions_ = moved;
    } else {
      regions_ = static_cast<R*>(tarnic_realloc(regions_, bytes, fn_));
    }
    labelcommon::follow_move(before, regions_, curmap_, curn_, st_.live, stale_);
  }

  // Settles the records that slice s leaves behind (labelcommon::settle_records).
  template <bool All>
  void settle(int32_t s) {
    using Sum = typename Stats::Sum;
    Sum ls = ls_, vox = vox_, surf = surf_;
    labelcommon::settle_records<All>(
        regions_, used_, st_, s, [](const Run& l) { return int64_t(l.slice); },
        [&](const R& r) {
          if constexpr (counts_runs<R>::value) ls = Sum(ls + Sum(r.linesegments));
          vox = Sum(vox + Sum(r.volume));
          surf = Sum(surf + Sum(r.surface));
          return [](R&, const Run&) {};
        });
    ls_ = ls;
    vox_ = vox;
    surf_ = surf;
  }

  Class class_of(const R& x) const {
    const int64_t ps = int64_t(x.prevhead->slice), s = int64_t(s_);
    return ps == s ? kNew : ps == s - 1 ? kRecent : kOlder;
  }

  using Sublist = labelcommon::Sublist<Run>;
  struct Sublists {
    Sublist old, prev, cur;  // runs before slice s-1, of slice s-1, of slice s
  };
  static Sublists sublists(const R& x, Class k) {
    Sublists p;
    if (k == kNew) {
      p.cur = {x.first, x.last};
      return p;
    }
    if (k == kRecent) {
      p.prev = {x.first, x.prevlast};
    } else {
      p.old = {x.first, x.prevhead};
      p.prev = {x.prevhead->next, x.prevlast};
    }
    if (x.last != x.prevlast) p.cur = {x.prevlast->next, x.last};
    return p;
  }

  // Merges d (the region g belongs to, found first) with m; returns the survivor.
  __attribute__((noinline)) R* merge(R* d, R* m, Run* g) {
    const Count wd = Count(d->curcount + d->prevcount), wm = Count(m->curcount + m->prevcount);
    R* const s = wd < wm ? m : d;
    R* const a = wd < wm ? d : m;
    const Class cd = class_of(*d), cm = class_of(*m);
    const Sublists pd = sublists(*d, cd), pm = sublists(*m, cm);
    Run* const dph = d->prevhead;
    Run* const dpl = d->prevlast;
    Run* const mph = m->prevhead;
    Run* const mpl = m->prevlast;

    // Re-point the absorbed region's window: its runs of slice s-1 in the rows still read (rows
    // r-1 and after), and its runs of slice s.
    const Sublists& pa = a == d ? pd : pm;
    if (pa.prev.head) {
      const int64_t from = int64_t(g->row) - 1;
      labelcommon::for_each_run(pa.prev, [&](Run* x) {
        if (int64_t(x->row) >= from) store_prev(x, s);
      });
    }
    if (pa.cur.head) labelcommon::for_each_run(pa.cur, [&](Run* x) { store_cur(x, s); });

    const Count cur = Count(d->curcount + m->curcount), prv = Count(d->prevcount + m->prevcount);
    Stats::absorb(*s, *a);

    // The splice, by the classes of d and m; the same whichever survives.
    labelcommon::Splice<Run> sp;
    auto add = [&](const Sublist& p) { sp.add(p); };
    Run *prevhead = dph, *prevlast = dpl;
    if (cd == kNew) {  // m's whole list, then d's
      add(pm.old), add(pm.prev), add(pm.cur), add(pd.cur);
      prevhead = mph;
      prevlast = mpl;
    } else if (cd == kRecent) {
      if (cm == kNew) {
        add(pd.prev), add(pm.cur), add(pd.cur);
      } else if (cm == kRecent) {
        add(pd.prev), add(pm.prev), add(pm.cur), add(pd.cur);
        prevlast = mpl;
      } else {
        add(pm.old), add(pm.prev), add(pd.prev), add(pm.cur), add(pd.cur);
        prevhead = mph;
      }
    } else {
      if (cm == kNew) {
        add(pd.old), add(pd.prev), add(pm.cur), add(pd.cur);
      } else if (cm == kRecent) {
        add(pd.old), add(pm.prev), add(pd.prev), add(pm.cur), add(pd.cur);
      } else {
        add(pm.old), add(pd.old), add(pm.prev), add(pd.prev), add(pm.cur), add(pd.cur);
      }
    }
    labelcommon::take_over(s, a, sp.link(), g, prevhead, prevlast, cur, prv);
    return s;
  }

  const char* fn_ = nullptr;
  int32_t rows_ = 0;
  Coord s_ = 0;
  int64_t reserve_ = 0;
  int64_t capacity_ = 0, block_ = 0, used_ = 0;
  labelcommon::Settling st_;
  int64_t stale_ = 0;  // settled records whose back links name an older array
  typename Stats::Sum ls_ = 0, vox_ = 0, surf_ = 0;
  R* regions_ = nullptr;
  uintptr_t *prevmap_ = nullptr, *curmap_ = nullptr;
  int64_t prevcap_ = 0, curcap_ = 0, curn_ = 0;
  int64_t *off_ = nullptr, *prevoff_ = nullptr, *curoff_ = nullptr;  // per row: first map entry
  RowArray *prevrows_ = nullptr, *currows_ = nullptr;
};

// The most runs that any slice of a stored volume holds.
template <class Volume>
int64_t most_runs_per_slice(const Volume* v) {
  int64_t m = 0;
  for (int32_t s = 0; s < v->slices; ++s) {
    int64_t n = 0;
    for (int32_t r = 0; r < v->rows; ++r) n += v->slicetable[s][r].count;
    m = std::max(m, n);
  }
  return m;
}

// Builds and labels slice s of a volume whose rows are made from bytes: extract(r, on_run) calls
// on_run(columnstart, columnend) for every run of row r, left to right, and returns whether the
// row held only fg and bg bytes (other bytes are refused, as the builders of stored volumes do).
// Each row gets a block of exactly its runs before any of them is linked, so that no shrink can
// move linked runs. Touching runs, which only other bytes make, are joined while the row is read,
// so that the (cols+1)/2 runs of the scratch row always suffice.
template <int N, class L, class Volume, class Extract>
void build_slice(L& lab, Volume* v, int32_t s, const char* fn, Extract&& extract) {
  using Run = typename L::Run;
  using Coord = typename L::Coord;
  struct Span {
    int32_t cs, ce;
  };
  const size_t reserve = (size_t(v->cols) + 1) / 2;
  Span* const spans =
      static_cast<Span*>(tarnic_realloc(nullptr, std::max<size_t>(reserve, 1) * sizeof(Span), fn));
  auto* const rows = v->slicetable[s];
  lab.begin_slice(s, rows);
  for (int32_t r = 0; r < v->rows; ++r) {
    int32_t n = 0;
    const bool binary = extract(r, [&](int32_t cs, int32_t ce) {
      if (n > 0 && spans[n - 1].ce + 1 == cs)
        spans[n - 1].ce = ce;
      else
        spans[n++] = {cs, ce};
    });
    if (!binary) tarnic_fail(fn, "image", "bytes should be fg or bg", nullptr);
    // Every field of a run is written here, so the block need not be zeroed; an empty row still
    // gets a block, as every row of a built volume has one.
    Run* data = static_cast<Run*>(mem_malloc(size_t(std::max<int32_t>(n, 1)) * sizeof(Run)));
    if (!data) tarnic_fail(fn, "mem_malloc", "out of memory", nullptr);
    for (int32_t i = 0; i < n; ++i) {
      data[i].slice = Coord(s);
      data[i].row = Coord(r);
      data[i].columnstart = decltype(data[i].columnstart)(spans[i].cs);
      data[i].columnend = decltype(data[i].columnend)(spans[i].ce);
      data[i].next = nullptr;
    }
    rows[r].count = n;
    rows[r].data = data;
    lab.template label_row<N>(r, data, n);
  }
  mem_free(spans);
}

// Region array, nregions and (where the volume has them) totals after the last slice.
template <class L, class Volume>
void finish(L& lab, Volume* v) {
  if constexpr (L::compact) {
    const auto t = lab.finish_compact(&v->regions);
    v->nregions = decltype(v->nregions)(t.regions);
    if constexpr (has_totals<Volume>::value) {
      v->linesegments = t.linesegments;
      v->voxels = t.voxels;
      v->surface = t.surface;
    }
  } else {
    lab.finish_plain(&v->regions);
    v->nregions = 0;
  }
}

// Labels a stored volume in place: its region array is released first. A volume without slices
// or rows has no regions: with an automatic capacity its array stays empty (there is no slice to
// grow it before); a fixed capacity is allocated, zeroed, all the same, as on any volume, and
// ends as the labelling leaves it (the plain labellers keep it, the compacting ones drop it).
template <int N, class L, class Volume>
void label_volume(L& lab, Volume* v, int32_t region_capacity, int64_t reserve, const char* fn) {
  mem_free(v->regions.data);
  v->regions.count = 0;
  v->regions.data = nullptr;
  v->nregions = 0;
  if constexpr (has_totals<Volume>::value) v->linesegments = v->voxels = v->surface = 0;
  if (v->slices <= 0 || v->rows <= 0) {
    if (region_capacity < 1) return;
    lab.start(fn, region_capacity, 0, 0, reserve, 0);
    finish(lab, v);
    return;
  }
  lab.start(fn, region_capacity, v->slices, v->rows, reserve, most_runs_per_slice(v));
  for (int32_t s = 0; s < v->slices; ++s) {
    auto* const rows = v->slicetable[s];
    lab.begin_slice(s, rows);
    for (int32_t r = 0; r < v->rows; ++r) lab.template label_row<N>(r, rows[r].data, rows[r].count);
  }
  finish(lab, v);
}

}  // namespace label3d
}  // namespace tarnic
