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

// The selects below are spelled out in x86-64 assembly; TARNIC_SETOPS_PORTABLE picks their C++
// form (which the tests also run there, on run types of their own).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TARNIC_SETOPS_PORTABLE)
#define TARNIC_SETOPS_ASM 1
#else
#define TARNIC_SETOPS_ASM 0
#endif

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

// How the merge reads a candidate from a run: the key (both columns in one word, the start in its
// low kStartBits bits, compared unsigned) for the choice and the join, start and end to take it
// apart. Columns come back kBias higher than they are.
//
// The runs as they are (bias 0).
template <class Run>
struct PlainKey {
  using C = decltype(Run::columnstart);
  static constexpr bool kPacked =
      sizeof(C) == 2 && offsetof(Run, columnend) == offsetof(Run, columnstart) + 2;
  using Key = std::conditional_t<kPacked, uint32_t, uint64_t>;
  static constexpr int kStartBits = 4 * sizeof(Key);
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
  static int32_t start(Key v) { return int32_t(v & ((Key(1) << kStartBits) - 1)); }
  static int32_t end(Key v) { return int32_t(v >> kStartBits); }
};

// Each run [cs, ce] taken as [cs + lo, ce + hi], for offsets within +-(cols + 1); the bias keeps
// both halves positive, so the packed sum never borrows across them.
template <class Run>
struct ShiftedKey {
  static_assert(sizeof(Run::columnstart) == 2, "offsets are biased for 16-bit columns");
  using Key = uint64_t;
  static constexpr int kStartBits = 32;
  static constexpr int32_t kBias = 1 << 18;
  Key add;
  ShiftedKey(int32_t lo, int32_t hi)
      : add(Key(uint32_t(hi + kBias)) << 32 | uint32_t(lo + kBias)) {}
  Key operator()(const Run& r) const { return (Key(r.columnend) << 32 | Key(r.columnstart)) + add; }
  static int32_t start(Key v) { return int32_t(uint32_t(v)); }
  static int32_t end(Key v) { return int32_t(v >> 32); }
};

// pa advances when x <= y (unsigned, in their low Bits bits), else pb; returns va then, else
// vb. The selects are spelled out on x86-64: the compiler makes a branch of them, which the
// random order of the lists defeats, and arithmetic on the compare lengthens the chain from one
// load to the next.
template <int Bits, class P, class X, class V>
inline V select_le(X x, X y, P*& pa, P*& pb, V va, V vb) {
  static_assert(Bits == 16 || Bits == 32 || Bits == 64, "keys compare in 16, 32 or 64 bits");
  using U =
      std::conditional_t<Bits == 16, uint16_t, std::conditional_t<Bits == 32, uint32_t, uint64_t> >;
  const U ux = U(x), uy = U(y);
#if TARNIC_SETOPS_ASM
  // The compare takes its width from the operands' type.
  P *const na = pa + 1, *const nb = pb + 1;
  asm("cmp %[y], %[x]\n\t"
      "cmovbe %[na], %[pa]\n\t"
      "cmova %[nb], %[pb]\n\t"
      "cmovbe %[va], %[vb]"
      : [pa] "+r"(pa), [pb] "+r"(pb), [vb] "+r"(vb)
      : [x] "r"(ux), [y] "r"(uy), [na] "r"(na), [nb] "r"(nb), [va] "r"(va)
      : "cc");
  return vb;
#else
  const bool ta = ux <= uy;
  pa += ta;
  pb += !ta;
  return ta ? va : vb;
#endif
}

// A candidate starting at cs past column limit begins a new run: its slot o advances and, when
// s is given, *s becomes cs. Spelled out on x86-64 for the reason above (the compiler branches on
// it).
template <class P>
inline void fresh_run(int32_t cs, int32_t limit, P*& o, int32_t* s) {
#if TARNIC_SETOPS_ASM
  if (s)
    asm("cmpl %[limit], %[cs]\n\t"
        "cmovg %[cs], %[s]\n\t"
        "cmovg %[on], %[o]"
        : [o] "+r"(o), [s] "+r"(*s)
        : [cs] "r"(cs), [limit] "r"(limit), [on] "r"(o + 1)
        : "cc");
  else
    asm("cmpl %[limit], %[cs]\n\t"
        "cmovg %[on], %[o]"
        : [o] "+r"(o)
        : [cs] "r"(cs), [limit] "r"(limit), [on] "r"(o + 1)
        : "cc");
#else
  const bool fresh = cs > limit;
  o += fresh;
  if (s && fresh) *s = cs;
#endif
}

// The candidates of a[0..na) and b[0..nb) (each list in order of start), keyed by ka and kb,
// joined in order of start into maximal runs in out. out may be a itself when nb is 0 (each slot
// is written after its candidate is read), else apart from both. Only the columns of the slots
// are written, and a column outside 16 bits is stored cut: the caller clips the first start and
// the last end where candidates reach outside the row.
//
// The order of the two lists is random from candidate to candidate, so the choice and the join
// are arithmetic rather than branches: the run in hand is stored at every step and its slot
// advances only when a candidate starts more than one column after its end. The end is a plain
// maximum: a candidate that begins a new run ends after the end in hand anyway. The choice
// compares starts alone (on equal starts either may come first: both join), so that the step
// from one candidate to the next waits on one load and one compare; that wait is what bounds a
// single join, and join_two hides it behind a second one.
//
// With kSpare the slot after the run in hand may be written (out has room for one run more than
// the result, and is apart from both lists): every candidate's start goes there, and becomes the
// start of a run when the slot advances to it, so that the start in hand is not kept.
template <class K, class Run, bool kSpare = false>
class Join {
 public:
  using Key = typename K::Key;
  Join(const Run* a, int32_t na, const K& ka, const Run* b, int32_t nb, const K& kb, Run* out)
      : ea_(a + na), eb_(b + nb), ka_(ka), kb_(kb), out_(out), c_{a, b, out, 0, -2} {}
  // The part that moves. The loops copy it into scalars of their own: kept in the object, the
  // compiler stores it back at every step.
  struct Cursor {
    const Run *pa, *pb;
    Run* o;        // the slot after the run in hand
    int32_t s, e;  // keys are never negative: the first candidate begins a run
  };
  // Steps that can be taken before either list ends.
  int64_t safe() const { return std::min(ea_ - c_.pa, eb_ - c_.pb); }
  Cursor& cursor() { return c_; }
  void step(const Run*& pa, const Run*& pb, Run*& o, int32_t& s, int32_t& e) const {
    const Key va = ka_(*pa), vb = kb_(*pb);
    take(select_le<K::kStartBits>(va, vb, pa, pb, va, vb), o, s, e);
  }
  // Runs the join to its end; returns the number of runs.
  int32_t finish() {
    const Run *pa = c_.pa, *pb = c_.pb;
    Run* o = c_.o;
    int32_t s = c_.s, e = c_.e;
    // Alone, the test of both ends costs less than the rounds of two (whose every end is a
    // mispredicted branch).
    while (pa != ea_ && pb != eb_) step(pa, pb, o, s, e);
    for (; pa != ea_; ++pa) take(ka_(*pa), o, s, e);
    for (; pb != eb_; ++pb) take(kb_(*pb), o, s, e);
    c_ = {pa, pb, o, s, e};
    return int32_t(o - out_);
  }

 private:
  static void take(Key v, Run*& o, int32_t& s, int32_t& e) {
    using C = decltype(o->columnstart);
    const int32_t cs = K::start(v), ce = K::end(v);
    if constexpr (kSpare) {
      o->columnstart = C(cs - K::kBias);
      fresh_run(cs, e + 1, o, static_cast<int32_t*>(nullptr));
      e = std::max(e, ce);
      o[-1].columnend = C(e - K::kBias);
    } else {
      fresh_run(cs, e + 1, o, &s);
      e = std::max(e, ce);
      set_columns(o[-1], s - K::kBias, e - K::kBias);
    }
  }

  const Run *const ea_, *const eb_;
  const K ka_, kb_;
  Run* const out_;
  Cursor c_;
};

template <class K, class Run>
int32_t join(const Run* a, int32_t na, const K& ka, const Run* b, int32_t nb, const K& kb,
             Run* out) {
  return Join<K, Run>(a, na, ka, b, nb, kb, out).finish();
}

// Two independent joins stepped together, so that each one's wait overlaps the other's work.
template <class J>
void join_two(J& x, J& y) {
  auto &cx = x.cursor(), &cy = y.cursor();
  for (int64_t m; (m = std::min(x.safe(), y.safe())) > 0;) {
    const auto *xa = cx.pa, *xb = cx.pb, *ya = cy.pa, *yb = cy.pb;
    auto *xo = cx.o, *yo = cy.o;
    int32_t xs = cx.s, xe = cx.e, ys = cy.s, ye = cy.e;
    for (; m > 0; --m) {
      x.step(xa, xb, xo, xs, xe);
      y.step(ya, yb, yo, ys, ye);
    }
    cx = {xa, xb, xo, xs, xe};
    cy = {ya, yb, yo, ys, ye};
  }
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
// in hand and drops the one that ends first: the key holds the end in its high half, so the
// keys compare as the ends do (on equal ends either may go: the other then meets no more).
template <class Run>
class Intersect {
 public:
  using K = PlainKey<Run>;
  Intersect(const Run* a, int32_t na, const Run* b, int32_t nb, Run* out)
      : pa_(a), pb_(b), ea_(a + na), eb_(b + nb), out_(out), o_(out) {}
  int32_t finish() {
    const Run *pa = pa_, *pb = pb_;
    Run* o = o_;
    while (pa != ea_ && pb != eb_) step(pa, pb, o);
    pa_ = pa, pb_ = pb, o_ = o;
    return int32_t(o - out_);
  }
  // Two intersections stepped together, as join_two does.
  static void two(Intersect& x, Intersect& y) {
    for (int64_t m; (m = std::min(x.safe(), y.safe())) > 0;) {
      const Run *xa = x.pa_, *xb = x.pb_, *ya = y.pa_, *yb = y.pb_;
      Run *xo = x.o_, *yo = y.o_;
      for (; m > 0; --m) {
        step(xa, xb, xo);
        step(ya, yb, yo);
      }
      x.pa_ = xa, x.pb_ = xb, x.o_ = xo;
      y.pa_ = ya, y.pb_ = yb, y.o_ = yo;
    }
  }

 private:
  int64_t safe() const { return std::min(ea_ - pa_, eb_ - pb_); }
  static void step(const Run*& pa, const Run*& pb, Run*& o) {
    const typename K::Key va = K()(*pa), vb = K()(*pb);
    const int32_t s = std::max(K::start(va), K::start(vb));
    // The key that goes is the one with the smaller end.
    const int32_t e = K::end(select_le<8 * sizeof(va)>(va, vb, pa, pb, va, vb));
    set_columns(*o, s, e);  // a slot past the last result is scratch
    fresh_run(e + 1, s, o, static_cast<int32_t*>(nullptr));  // kept when s <= e
  }

  const Run *pa_, *pb_;
  const Run *const ea_, *const eb_;
  Run *const out_, *o_;
};

template <class Run>
int32_t intersect_runs(const Run* a, int32_t na, const Run* b, int32_t nb, Run* out) {
  return Intersect<Run>(a, na, b, nb, out).finish();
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

// Row pairs i, i + 1 (the rows whose blocks are shared with b's stand apart): pair(i) when
// neither row is shared, else single(i) for each; single(i) for a last odd row.
template <class Row, class Pair, class Single>
void by_pairs(const Row* a, const Row* b, int64_t n, Pair pair, Single single) {
  int64_t i = 0;
  for (; i + 1 < n; i += 2) {
    if (shared(a[i], b[i]) || shared(a[i + 1], b[i + 1])) {
      single(i);
      single(i + 1);
    } else {
      pair(i);
    }
  }
  if (i < n) single(i);
}

// a[i] := a[i] united with b[i]; b unchanged.
template <class Row>
void union_rows(Row* a, const Row* b, int64_t n, int32_t cols, const char* fn) {
  using Run = run_t<Row>;
  using J = Join<PlainKey<Run>, Run, true>;  // the scratch has a slot to spare
  const PlainKey<Run> key;
  Scratch<Run> s0(cols, fn), s1(cols, fn);
  auto make = [&](int64_t i, Run* out) {
    return J(a[i].data, a[i].count, key, b[i].data, b[i].count, key, out);
  };
  by_pairs(
      a, b, n,
      [&](int64_t i) {
        J x = make(i, s0.p), y = make(i + 1, s1.p);
        join_two(x, y);
        const int32_t nx = x.finish(), ny = y.finish();
        store_row(&a[i], s0.p, nx, fn);
        store_row(&a[i + 1], s1.p, ny, fn);
      },
      [&](int64_t i) {
        if (!shared(a[i], b[i])) store_row(&a[i], s0.p, make(i, s0.p).finish(), fn);
      });
}

// a[i] := a[i] intersected with b[i]; b[i] is left complemented, as not(not a or not b) leaves
// it.
template <class Row>
void intersection_rows(Row* a, Row* b, int64_t n, int32_t cols, const char* fn) {
  using Run = run_t<Row>;
  using I = Intersect<Run>;
  Scratch<Run> s0(cols, fn), s1(cols, fn);
  auto make = [&](int64_t i, Run* out) {
    return I(a[i].data, a[i].count, b[i].data, b[i].count, out);
  };
  by_pairs(
      a, b, n,
      [&](int64_t i) {
        I x = make(i, s0.p), y = make(i + 1, s1.p);
        I::two(x, y);
        const int32_t nx = x.finish(), ny = y.finish();
        complement_row(&b[i], cols, fn);
        complement_row(&b[i + 1], cols, fn);
        store_row(&a[i], s0.p, nx, fn);
        store_row(&a[i + 1], s1.p, ny, fn);
      },
      [&](int64_t i) {
        if (shared(a[i], b[i])) return;
        const int32_t k = make(i, s0.p).finish();
        complement_row(&b[i], cols, fn);
        store_row(&a[i], s0.p, k, fn);
      });
}

// a[i] := a[i] less b[i]; b unchanged.
template <class Row>
void difference_rows(Row* a, const Row* b, int64_t n, int32_t cols, const char* fn) {
  // a less b is a intersected with the gaps of b, made in scratch of their own.
  using Run = run_t<Row>;
  using I = Intersect<Run>;
  Scratch<Run> s0(cols, fn), s1(cols, fn), g0(cols, fn), g1(cols, fn);
  auto make = [&](int64_t i, Run* gaps, Run* out) {
    const int32_t ng = complement_runs(b[i].data, b[i].count, cols, gaps);
    return I(a[i].data, a[i].count, gaps, ng, out);
  };
  by_pairs(
      a, b, n,
      [&](int64_t i) {
        I x = make(i, g0.p, s0.p), y = make(i + 1, g1.p, s1.p);
        I::two(x, y);
        const int32_t nx = x.finish(), ny = y.finish();
        store_row(&a[i], s0.p, nx, fn);
        store_row(&a[i + 1], s1.p, ny, fn);
      },
      [&](int64_t i) {
        if (shared(a[i], b[i]))
          a[i].count = 0;  // the block stays: the other record may still read it
        else
          store_row(&a[i], s0.p, make(i, g0.p, s0.p).finish(), fn);
      });
}

}  // namespace tarnic::setops
