// Set operations on rows of runs, written once over the row record (2D and 3D rows alike): the
// complement within a row's columns, the union of two rows, and the intersection of a row with
// another row or with its gaps (intersection and difference).
//
// Every row holds maximal runs (increasing columnstart, no two touching) within 0..cols-1, and so
// does every result. Only columnstart and columnend carry meaning afterwards; runs written into
// scratch (zeroed, and only ever given columns) and union results have row 0 (slice 0) and a null
// next.
//
// A row of the first operand that shares its run block with the row of the second (the same image
// passed twice, or two records over one block) is the same set: union and intersection leave it
// as it is and difference empties it, without touching the block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "containers/error.h"
#include "memory/mem.h"

namespace tarnic::setops {

template <class Row>
using run_t = std::remove_pointer_t<decltype(Row::data)>;

// The most maximal runs a row of cols columns can hold.
inline int32_t max_runs(int32_t cols) { return int32_t((int64_t(cols) + 1) / 2); }

template <class Run>
inline void set_columns(Run& r, int32_t cs, int32_t ce) {
  using C = decltype(r.columnstart);
  r.columnstart = C(cs);
  r.columnend = C(ce);
}

// The gaps of in[0..n) within 0..cols-1, written to out, which may be in itself; out has room
// for n + 1 runs. Returns their number. Only the columns of the slots are written.
template <class Run>
int32_t complement_runs(const Run* in, int32_t n, int32_t cols, Run* out) {
  if (cols <= 0) return 0;
  int32_t k = 0, prev_end = -1;
  for (int32_t j = 0; j < n; ++j) {
    // Read both ends first: in place, slot k <= j is about to be written.
    const int32_t s = int32_t(in[j].columnstart), e = int32_t(in[j].columnend);
    if (s > prev_end + 1) set_columns(out[k++], prev_end + 1, s - 1);
    prev_end = e;
  }
  if (prev_end < cols - 1) set_columns(out[k++], prev_end + 1, cols - 1);
  return k;
}

// The union of a[0..na) and b[0..nb) as maximal runs in out (apart from both); returns their
// number. Each run of either list is taken once, left to right. When both lists have runs only
// the columns of the slots are written (callers hand zeroed scratch where the other fields
// matter).
template <class Run>
int32_t union_runs(const Run* a, int32_t na, const Run* b, int32_t nb, Run* out) {
  if (na == 0 || nb == 0) {
    const Run* src = na ? a : b;
    const int32_t n = na + nb;
    for (int32_t k = 0; k < n; ++k) {
      out[k] = Run{};
      set_columns(out[k], src[k].columnstart, src[k].columnend);
    }
    return n;
  }
  // The runs of both lists in order of start, each joining the run in hand when it starts at
  // most one column after its end (on equal starts either may come first: both join). The order
  // of the two lists is random from run to run, so the choice and the join are arithmetic rather
  // than branches: each run is keyed start:end in one word, the smaller key is taken, the run in
  // hand is stored at every step and its slot advances only when a new run begins. An exhausted
  // list leaves the rest of the other to the tail loop.
  const Run *pa = a, *pb = b;
  const Run *const ea = a + na, *const eb = b + nb;
  int64_t k = -1;
  int32_t s = 0, e = -2;
  using C = decltype(Run::columnstart);
  using Key = std::conditional_t<sizeof(C) == 2, uint32_t, uint64_t>;
  constexpr int kBits = 8 * sizeof(C);
  auto key = [](const Run* p) {
    if constexpr (sizeof(C) == 2 && offsetof(Run, columnend) == offsetof(Run, columnstart) + 2) {
      uint32_t v;  // end:start in memory order, rotated to start:end
      std::memcpy(&v, &p->columnstart, 4);
      return Key(v >> 16 | v << 16);
    } else {
      return Key(Key(std::make_unsigned_t<C>(p->columnstart)) << kBits |
                 std::make_unsigned_t<C>(p->columnend));
    }
  };
  auto take = [&](Key v) {
    const int32_t cs = int32_t(v >> kBits),
                  ce = int32_t(v & Key(std::numeric_limits<std::make_unsigned_t<C>>::max()));
    const int32_t fresh = -int32_t(cs > e + 1);  // all ones when a new run begins
    k -= fresh;
    s ^= (s ^ cs) & fresh;
    e = std::max(ce, e | fresh);
    set_columns(out[k], s, e);
  };
  while (pa != ea && pb != eb) {
    const Key va = key(pa), vb = key(pb);
    const size_t ta = va <= vb;
    pa += ta;
    pb += 1 - ta;
    take(std::min(va, vb));
  }
  for (; pa != ea; ++pa) take(key(pa));
  for (; pb != eb; ++pb) take(key(pb));
  return int32_t(k + 1);
}

// a[0..na) intersected with b[0..nb), or with the gaps of b within 0..cols-1 when Gaps (a less
// b), as maximal runs in out (apart from both, room for max_runs(cols) + 1). Only the columns of
// the slots are written. Each step pairs the two runs in hand and drops the one that ends first.
template <bool Gaps, class Run>
int32_t intersect_runs(const Run* a, int32_t na, const Run* b, int32_t nb, int32_t cols, Run* out) {
  const int32_t m = Gaps ? nb + 1 : nb;
  int32_t i = 0, j = 0, k = 0;
  while (i < na && j < m) {
    int32_t bs, be;
    if constexpr (Gaps) {
      bs = j ? int32_t(b[j - 1].columnend) + 1 : 0;
      be = j < nb ? int32_t(b[j].columnstart) - 1 : cols - 1;
    } else {
      bs = b[j].columnstart;
      be = b[j].columnend;
    }
    const int32_t ae = a[i].columnend;
    const int32_t s = std::max<int32_t>(a[i].columnstart, bs), e = std::min(ae, be);
    set_columns(out[k], s, e);  // a slot past the last result is scratch
    k += s <= e;
    const bool next_a = ae <= be;
    i += next_a;
    j += !next_a;
  }
  return k;
}

// The row's array holds exactly src[0..n) afterwards; it is resized only when the count changes.
template <class Row>
void store_row(Row* row, const run_t<Row>* src, int32_t n, const char* fn) {
  if (n != row->count || !row->data)
    row->data =
        static_cast<run_t<Row>*>(tarnic_realloc(row->data, size_t(n) * sizeof(run_t<Row>), fn));
  row->count = n;
  if (n) std::memcpy(row->data, src, size_t(n) * sizeof(run_t<Row>));
}

// In place: the array grows by one run when the row gains one; when it loses one only the count
// drops.
template <class Row>
void complement_row(Row* row, int32_t cols, const char* fn) {
  if (cols <= 0) return;
  const int32_t n = row->count;
  const bool gains =
      n == 0 || (row->data[0].columnstart > 0 && int32_t(row->data[n - 1].columnend) < cols - 1);
  if (gains) {
    row->data =
        static_cast<run_t<Row>*>(tarnic_realloc(row->data, size_t(n + 1) * sizeof(run_t<Row>), fn));
    row->data[n] = run_t<Row>{};
  }
  row->count = complement_runs(row->data, n, cols, row->data);
}

template <class Row>
bool shared(const Row& a, const Row& b) {
  return &a == &b || (a.data && a.data == b.data);
}

// A zeroed scratch row of the most runs a row can hold (and one slot more), for a whole call.
template <class Run>
struct Scratch {
  Run* p = nullptr;
  Scratch(int32_t cols, const char* fn) {
    p = static_cast<Run*>(tarnic_calloc(size_t(max_runs(cols)) + 1, sizeof(Run), fn));
  }
  ~Scratch() { mem_free(p); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

template <class Row>
void complement_rows(Row* rows, int64_t n, int32_t cols, const char* fn) {
  for (int64_t i = 0; i < n; ++i) complement_row(&rows[i], cols, fn);
}

// a[i] := a[i] united with b[i]; b unchanged.
template <class Row>
void union_rows(Row* a, const Row* b, int64_t n, int32_t cols, const char* fn) {
  Scratch<run_t<Row>> s(cols, fn);
  for (int64_t i = 0; i < n; ++i) {
    if (shared(a[i], b[i])) continue;
    store_row(&a[i], s.p, union_runs(a[i].data, a[i].count, b[i].data, b[i].count, s.p), fn);
  }
}

// a[i] := a[i] intersected with b[i]; b[i] is left complemented, as not(not a or not b) leaves
// it.
template <class Row>
void intersection_rows(Row* a, Row* b, int64_t n, int32_t cols, const char* fn) {
  Scratch<run_t<Row>> s(cols, fn);
  for (int64_t i = 0; i < n; ++i) {
    if (shared(a[i], b[i])) continue;
    const int32_t k =
        intersect_runs<false>(a[i].data, a[i].count, b[i].data, b[i].count, cols, s.p);
    complement_row(&b[i], cols, fn);
    store_row(&a[i], s.p, k, fn);
  }
}

// a[i] := a[i] less b[i]; b unchanged.
template <class Row>
void difference_rows(Row* a, const Row* b, int64_t n, int32_t cols, const char* fn) {
  Scratch<run_t<Row>> s(cols, fn);
  for (int64_t i = 0; i < n; ++i) {
    if (shared(a[i], b[i])) {
      a[i].count = 0;  // the block stays: the other record may still read it
      continue;
    }
    store_row(&a[i], s.p,
              intersect_runs<true>(a[i].data, a[i].count, b[i].data, b[i].count, cols, s.p), fn);
  }
}

}  // namespace tarnic::setops
