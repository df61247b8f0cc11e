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

// How the merge reads a candidate from a run: start_of for the choice, the key (both columns in
// one word) for the join, start and end to take the key apart. Columns come back kBias higher
// than they are.
//
// The runs as they are (bias 0).
template <class Run>
struct PlainKey {
  using C = decltype(Run::columnstart);
  static constexpr bool kPacked =
      sizeof(C) == 2 && offsetof(Run, columnend) == offsetof(Run, columnstart) + 2;
  using Key = std::conditional_t<kPacked, uint32_t, uint64_t>;
  static constexpr int kBits = 4 * sizeof(Key);
  static constexpr int32_t kBias = 0;
  Key operator()(const Run& r) const {
    if constexpr (kPacked) {
      uint32_t v;  // start in the low half, end in the high half
      std::memcpy(&v, &r.columnstart, 4);
      return v;
    } else {
      return Key(uint32_t(r.columnend)) << 32 | uint32_t(r.columnstart);
    }
  }
  int32_t start_of(const Run& r) const { return int32_t(r.columnstart); }
  static int32_t start(Key v) { return int32_t(v & ((Key(1) << kBits) - 1)); }
  static int32_t end(Key v) { return int32_t(v >> kBits); }
};

// Each run [cs, ce] taken as [cs + lo, ce + hi], for offsets within +-(cols + 1); the bias keeps
// both halves positive, so the packed sum never borrows across them.
template <class Run>
struct ShiftedKey {
  static_assert(sizeof(Run::columnstart) == 2, "offsets are biased for 16-bit columns");
  using Key = uint64_t;
  static constexpr int32_t kBias = 1 << 18;
  Key add;
  int32_t lo;
  ShiftedKey(int32_t l, int32_t hi)
      : add(Key(uint32_t(hi + kBias)) << 32 | uint32_t(l + kBias)), lo(l) {}
  Key operator()(const Run& r) const { return (Key(r.columnend) << 32 | Key(r.columnstart)) + add; }
  int32_t start_of(const Run& r) const { return int32_t(r.columnstart) + lo; }
  static int32_t start(Key v) { return int32_t(uint32_t(v)); }
  static int32_t end(Key v) { return int32_t(v >> 32); }
};

// One step of a merge of two lists: the candidate of a when sa <= sb (its pointer advances),
// else that of b. The selects are spelled out on x86-64: the compiler makes a branch of them,
// which the random order of the lists defeats, and arithmetic on the compare lengthens the chain
// from one load to the next.
template <class P, class Key>
inline Key merge_step(int32_t sa, int32_t sb, P*& pa, P*& pb, Key va, Key vb) {
#if defined(__x86_64__) && defined(__GNUC__)
  P *const na = pa + 1, *const nb = pb + 1;
  asm("cmpl %[sb], %[sa]\n\t"
      "cmovle %[na], %[pa]\n\t"
      "cmovg %[nb], %[pb]\n\t"
      "cmovle %[va], %[vb]"
      : [pa] "+r"(pa), [pb] "+r"(pb), [vb] "+r"(vb)
      : [sa] "r"(sa), [sb] "r"(sb), [na] "r"(na), [nb] "r"(nb), [va] "r"(va)
      : "cc");
  return vb;
#else
  const bool ta = sa <= sb;
  pa += ta;
  pb += !ta;
  return ta ? va : vb;
#endif
}

// The candidates of a[0..na) and b[0..nb) (each list in order of start), keyed by ka and kb,
// joined in order of start into maximal runs in out; returns their number. out may be a itself
// when nb is 0 (each slot is written after its candidate is read), else apart from both. Only
// the columns of the slots are written, and a column outside 16 bits is stored cut: the caller
// clips the first start and the last end where candidates reach outside the row.
//
// The order of the two lists is random from candidate to candidate, so the choice and the join
// are arithmetic rather than branches: the run in hand is stored at every step and its slot
// advances only when a candidate starts more than one column after its end. The end is a plain
// maximum: a candidate that begins a new run ends after the end in hand anyway.
template <class K, class Run>
int32_t join(const Run* a, int32_t na, const K& ka, const Run* b, int32_t nb, const K& kb,
             Run* out) {
  using Key = typename K::Key;
  int64_t k = -1;
  int32_t s = 0, e = -2;  // keys are never negative: the first candidate begins a run
  auto take = [&](Key v) {
    const int32_t cs = K::start(v), ce = K::end(v);
    const bool fresh = cs > e + 1;
    k += fresh;
    s = fresh ? cs : s;
    e = std::max(e, ce);
    set_columns(out[k], s - K::kBias, e - K::kBias);
  };
  // The choice compares starts alone (on equal starts either may come first: both join), so
  // that the step from one candidate to the next waits on one load and one compare.
  const Run *pa = a, *pb = b;
  const Run *const ea = a + na, *const eb = b + nb;
  while (pa != ea && pb != eb)
    take(merge_step(ka.start_of(*pa), kb.start_of(*pb), pa, pb, ka(*pa), kb(*pb)));
  for (; pa != ea; ++pa) take(ka(*pa));
  for (; pb != eb; ++pb) take(kb(*pb));
  return int32_t(k + 1);
}

// The union of a[0..na) and b[0..nb) as maximal runs in out (apart from both); returns their
// number. Only the columns of the slots are written (callers hand zeroed scratch where the
// other fields matter).
template <class Run>
int32_t union_runs(const Run* a, int32_t na, const Run* b, int32_t nb, Run* out) {
  const PlainKey<Run> key;
  return join(a, na, key, b, nb, key, out);
}

// a[0..na) intersected with b[0..nb) as maximal runs in out (apart from both, room for
// max_runs(cols) + 1). Only the columns of the slots are written. Each step pairs the two runs
// in hand and drops the one that ends first.
template <class Run>
int32_t intersect_runs(const Run* a, int32_t na, const Run* b, int32_t nb, Run* out) {
  const Run *pa = a, *pb = b;
  const Run *const ea = a + na, *const eb = b + nb;
  int32_t k = 0;
  while (pa != ea && pb != eb) {
    const int32_t ae = pa->columnend, be = pb->columnend;
    const int32_t s = std::max<int32_t>(pa->columnstart, pb->columnstart), e = std::min(ae, be);
    set_columns(out[k], s, e);  // a slot past the last result is scratch
    k += s <= e;
    merge_step(ae, be, pa, pb, 0, 0);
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
    const int32_t k = intersect_runs(a[i].data, a[i].count, b[i].data, b[i].count, s.p);
    complement_row(&b[i], cols, fn);
    store_row(&a[i], s.p, k, fn);
  }
}

// a[i] := a[i] less b[i]; b unchanged.
template <class Row>
void difference_rows(Row* a, const Row* b, int64_t n, int32_t cols, const char* fn) {
  // a less b is a intersected with the gaps of b, made in scratch of their own.
  Scratch<run_t<Row>> s(cols, fn), gaps(cols, fn);
  for (int64_t i = 0; i < n; ++i) {
    if (shared(a[i], b[i])) {
      a[i].count = 0;  // the block stays: the other record may still read it
      continue;
    }
    const int32_t ng = complement_runs(b[i].data, b[i].count, cols, gaps.p);
    store_row(&a[i], s.p, intersect_runs(a[i].data, a[i].count, gaps.p, ng, s.p), fn);
  }
}

}  // namespace tarnic::setops
