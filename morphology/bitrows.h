// Rows as one bit per pixel, for sequences of dilations on images dense in runs: a run merge
// costs several cycles per run and row, a bit row a few operations per 64 columns. Rows of runs
// come in once and go out once, as maximal runs.
//
// A row holds cols / 64 + 1 words: bit c of the row is column c, and the bit after the last
// column exists (it ends a run that reaches the last column while the bits are made). Bits at
// cols and above are always 0 between operations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/doubling.h"
#include "morphology/setops_core.h"
#include "seg2d/ops2d.h"

namespace tarnic::bitrows {

// Bit rows pay from this many runs per word of bit rows on: a run costs a merge step in every
// pass, a word a few operations, and the rows go into bits and back once per call. A sequence of
// passes pays for that on sparser images than a single pass, and a pass of two rows, a cheap
// merge, only on denser ones.
constexpr double kDenseSequence = 0.125;
constexpr double kDensePass = 0.35;
constexpr double kDensePairs = 1;

// Whether runs counted on nrows rows of cols columns make runs_per_word per word of bit rows.
inline bool enough(int64_t runs, int64_t nrows, int32_t cols, double runs_per_word) {
  return double(runs) >= runs_per_word * double(nrows) * double(cols / 64 + 1);
}

template <class Row>
bool dense(const Row* rows, int32_t nrows, int32_t cols, double runs_per_word) {
  if (nrows <= 0 || cols <= 0) return false;
  int64_t runs = 0;
  for (int32_t r = 0; r < nrows; ++r) runs += rows[r].count;
  return enough(runs, nrows, cols, runs_per_word);
}

// Whether the rows would be dense widened by w columns on both sides (runs closer than 2w + 1
// columns merge then), judged on about 64 rows spread over the image: reading every run would
// cost about as much as the widening itself.
template <class Row>
bool dense_widened(const Row* rows, int32_t nrows, int32_t cols, int64_t w, double runs_per_word) {
  if (nrows <= 0 || cols <= 0) return false;
  const int32_t step = std::max(1, nrows / 64);
  int64_t runs = 0, seen = 0;
  for (int32_t r = 0; r < nrows; r += step, ++seen) {
    const auto* d = rows[r].data;
    const int32_t n = rows[r].count;
    runs += n > 0;
    for (int32_t i = 1; i < n; ++i)
      runs += int64_t(d[i].columnstart) - int64_t(d[i - 1].columnend) > 2 * w + 1;
  }
  return enough(runs, seen, cols, runs_per_word);
}

// The word loops, chosen once for the processor (popcnt, tzcnt, carry-less products and AVX2
// where it has them).
struct Kernels {
  // Each bit of w[0..words) set to the parity of the bits up to it.
  void (*parity)(uint64_t* w, int64_t words);
  // The columns where w[0..words) changes into pos, in order; returns their number. pos has room
  // for kSlots more. [1] is for rows that change more than twice a word on average, [0] for
  // the others.
  int32_t (*transitions[2])(const uint64_t* w, int64_t words, int32_t* pos);
  // dst := src | x1 | x2 with src also shifted by d (0..63) columns both ways; src[-1] and
  // src[words] are read and must be 0.
  void (*spread)(uint64_t* dst, const uint64_t* src, const uint64_t* x1, const uint64_t* x2,
                 int64_t words, int d);
};
constexpr int kSlots = 8;
const Kernels& kernels();
// For tests: the baseline loops even where the processor has more.
void use_portable_kernels(bool on);

// The bits of a row of runs into w[0..words): each run toggles its first column and the column
// after its last, and a running parity fills the runs in between. The columns only increase, so
// a word's toggles are gathered in a register and stored, never read back from memory. A run
// outside columns 0..cols-1 would be set outside w: it is refused with fn's "ERROR: " line first.
template <class Row>
void from_row(const Row& row, uint64_t* w, int64_t words, int32_t cols, const Kernels& k,
              const char* fn) {
  std::memset(w, 0, size_t(words) * sizeof(uint64_t));
  uint64_t acc = 0;
  uint32_t at = 0;
  auto toggle = [&](uint32_t c) {
    const uint32_t q = c >> 6;
    acc &= uint64_t(0) - uint64_t(q == at);  // a mask, not a select: a branch here is a coin toss
    acc ^= uint64_t(1) << (c & 63);
    at = q;
    w[q] = acc;
  };
  for (int32_t i = 0; i < row.count; ++i) {
    if (__builtin_expect(ops2d::run_outside(row.data[i], size_t(cols)), 0))
      ops2d::fail_run_outside<setops::run_t<Row>>(fn);
    toggle(row.data[i].columnstart);
    toggle(uint32_t(row.data[i].columnend) + 1);
  }
  k.parity(w, words);
}

// The maximal runs of w[0..words) into row. Its runs are in the bits already, so its array is
// replaced rather than resized when the count changes (nothing to copy). many: the row is
// expected to change more than twice a word; returns whether it did.
template <class Row>
bool to_row(const uint64_t* w, int64_t words, Row* row, int32_t* pos, const Kernels& k, bool many,
            const char* fn) {
  using Run = setops::run_t<Row>;
  const int32_t n = k.transitions[many](w, words, pos), m = n / 2;
  if (m != row->count || !row->data) {
    mem_free(row->data);
    row->data = static_cast<Run*>(tarnic_realloc(nullptr, size_t(m) * sizeof(Run), fn));
  }
  row->count = m;
  Run* out = row->data;
  for (int32_t i = 0; i < m; ++i) {
    Run r{};
    setops::set_columns(r, pos[2 * i], pos[2 * i + 1] - 1);
    out[i] = r;
  }
  return n > 2 * words;
}

// Bits at cols and above cleared in row w.
inline void cut(uint64_t* w, int64_t words, int32_t cols) {
  const int32_t last = cols / 64;
  w[last] &= (uint64_t(1) << (cols % 64)) - 1;
  for (int64_t k = last + 1; k < words; ++k) w[k] = 0;
}

// w |= w shifted by d columns to the right (towards higher columns), in place.
inline void or_right(uint64_t* w, int64_t words, int64_t d) {
  const int64_t q = d / 64;
  const int sh = int(d % 64);
  for (int64_t k = words - 1; k >= q; --k) {
    uint64_t v = w[k - q] << sh;
    if (sh && k - q - 1 >= 0) v |= w[k - q - 1] >> (64 - sh);
    w[k] |= v;
  }
}

// w |= w shifted by d columns to the left (towards column 0), in place.
inline void or_left(uint64_t* w, int64_t words, int64_t d) {
  const int64_t q = d / 64;
  const int sh = int(d % 64);
  for (int64_t k = 0; k + q < words; ++k) {
    uint64_t v = w[k + q] >> sh;
    if (sh && k + q + 1 < words) v |= w[k + q + 1] << (64 - sh);
    w[k] |= v;
  }
}

// A sequence of steps, each row i widened by centre (left out when centre < 0) with the rows
// i-d and i+d, widened by centre too when alike; a partner outside the image gives nothing, or
// row i itself when substitute. The steps are streamed row by row all at once: each keeps a ring
// of the 2d+1 rows of its input around the row it makes, so the whole sequence needs a few dozen
// bit rows instead of whole images between the steps. A step writes its rows straight into the
// ring of the next.
//
// Every bit row has a zero word before and after it, which the shifts read instead of testing
// for the ends of the row.
class Steps {
 public:
  Steps(int32_t rows, int32_t cols, const char* fn)
      : rows_(rows),
        cols_(cols),
        words_(int64_t(cols) / 64 + 1),
        stride_(words_ + 2),
        fn_(fn),
        k_(kernels()) {
    // Scratch rows: two for widening, one of zeros, the last step's output.
    scratch_ = static_cast<uint64_t*>(tarnic_calloc(4 * size_t(stride_), sizeof(uint64_t), fn));
    a_ = scratch_ + 1;
    b_ = a_ + stride_;
    zero_ = b_ + stride_;
    out_ = zero_ + stride_;
  }
  ~Steps() {
    for (int32_t s = 0; s < count_; ++s) mem_free(stage_[s].ring);
    mem_free(stage_);
    mem_free(scratch_);
  }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  void add(int64_t d, int64_t centre, bool alike, bool substitute) {
    if (count_ == capacity_) {
      capacity_ = capacity_ ? 2 * capacity_ : 8;
      stage_ = static_cast<Stage*>(tarnic_realloc(stage_, size_t(capacity_) * sizeof(Stage), fn_));
    }
    Stage& st = stage_[count_++];
    st.d = d;
    st.centre = centre;
    st.alike = alike && centre > 0;
    st.substitute = substitute;
    st.slots = int32_t(std::min<int64_t>(2 * d + 1, rows_));
    st.next = 0;
    st.ring = static_cast<uint64_t*>(
        tarnic_calloc(size_t(st.slots) * size_t(stride_), sizeof(uint64_t), fn_));
  }

  // rows[0..rows) through every step, in place: a row is rewritten only after the steps have
  // read it.
  template <class Row>
  void run(Row* rows) {
    const size_t width = size_t(setops::max_runs(cols_));
    int32_t* pos =
        static_cast<int32_t*>(tarnic_calloc(2 * width + kSlots + 8, sizeof(int32_t), fn_));
    // Neighbouring rows change about as often: the last row's count chooses the loop.
    bool many = true;
    auto sink = [&](const uint64_t* w, int64_t i) {
      many = to_row(w, words_, &rows[i], pos, k_, many, fn_);
    };
    for (int64_t j = 0; j < rows_; ++j) {
      uint64_t* w = count_ ? slot(stage_[0], j) : out_;
      from_row(rows[j], w, words_, cols_, k_, fn_);
      if (count_)
        push(0, j, sink);
      else
        sink(w, j);
    }
    finish(0, sink);
    mem_free(pos);
  }

 private:
  struct Stage {
    int64_t d, centre;
    bool alike, substitute;
    int32_t slots;
    int64_t next;  // the next row to make
    uint64_t* ring;
  };

  uint64_t* slot(Stage& st, int64_t q) { return st.ring + (q % st.slots) * stride_ + 1; }

  // Row j of step s's input is in its ring.
  template <class Sink>
  void push(int32_t s, int64_t j, Sink& sink) {
    Stage& st = stage_[s];
    while (st.next <= j - st.d) make(s, st.next++, sink);
  }

  // Step s has all its input: the rows still to make, then the steps after it.
  template <class Sink>
  void finish(int32_t s, Sink& sink) {
    if (s == count_) return;
    Stage& st = stage_[s];
    while (st.next < rows_) make(s, st.next++, sink);
    finish(s + 1, sink);
  }

  // dst := src widened by a > 0 columns, ORed with x1 and x2, cut to the columns; src may be a_.
  // The covered distance doubles with every shift; shifts below a word (all of them up to 126
  // columns) go from one scratch row to the other, longer ones are done in place.
  void widen_to(uint64_t* dst, const uint64_t* src, int64_t a, const uint64_t* x1,
                const uint64_t* x2) {
    const uint64_t* from = src;
    for (int64_t done = 0; done < a;) {
      const int64_t d = std::min(done + 1, a - done);
      done += d;
      const bool last = done == a;
      uint64_t* to = last ? dst : from == a_ ? b_ : a_;
      if (d < 64) {
        k_.spread(to, from, last ? x1 : zero_, last ? x2 : zero_, words_, int(d));
      } else {
        std::memcpy(to, from, size_t(words_) * sizeof(uint64_t));
        or_right(to, words_, d);
        or_left(to, words_, d);
        if (last)
          for (int64_t k = 0; k < words_; ++k) to[k] |= x1[k] | x2[k];
      }
      from = to;
    }
    cut(dst, words_, cols_);
  }

  template <class Sink>
  void make(int32_t s, int64_t i, Sink& sink) {
    Stage& st = stage_[s];
    const bool last = s + 1 == count_;
    uint64_t* dst = last ? out_ : slot(stage_[s + 1], i);
    const uint64_t* partner[2] = {zero_, zero_};
    int n = 0;
    for (int64_t q : {i - st.d, i + st.d}) {
      if (q < 0 || q >= rows_) {
        if (!st.substitute) continue;
        q = i;
      }
      partner[n++] = slot(st, q);
    }
    const uint64_t* centre = st.centre >= 0 ? slot(st, i) : zero_;
    if (st.centre <= 0) {
      k_.spread(dst, centre, partner[0], partner[1], words_, 0);
    } else if (st.alike) {
      // Rows widened alike are ORed first and widened once: widening commutes with the OR.
      k_.spread(a_, centre, partner[0], partner[1], words_, 0);
      widen_to(dst, a_, st.centre, zero_, zero_);
    } else {
      widen_to(dst, centre, st.centre, partner[0], partner[1]);
    }
    if (last)
      sink(dst, i);
    else
      push(s + 1, i, sink);
  }

  int32_t rows_, cols_;
  int64_t words_, stride_;
  const char* fn_;
  const Kernels& k_;
  uint64_t* scratch_;
  uint64_t *a_, *b_, *zero_, *out_;
  Stage* stage_ = nullptr;
  int32_t count_ = 0, capacity_ = 0;
};

// Rows i-n..i+n (those within the image), widened by w >= 0 columns, as steps: the rows by the
// doubling scheme of three-row passes and pairs (a partner outside the image is row i itself),
// widened in the first.
inline void add_window(Steps& steps, int64_t n, int64_t w) {
  doubling(
      n, [&] { steps.add(1, w, true, false); }, [&] { steps.add(1, -1, false, true); },
      [&](int64_t b) { steps.add(b, -1, false, true); });
}

// rows[0..nrows) through the steps that add(steps) adds, in place.
template <class Row, class Add>
void run_steps(Row* rows, int32_t nrows, int32_t cols, Add add, const char* fn) {
  Steps steps(nrows, cols, fn);
  add(steps);
  steps.run(rows);
}

}  // namespace tarnic::bitrows
