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
#include "morphology/setops_core.h"

namespace tarnic::bitrows {

// Bit rows pay from this many runs per word of bit rows on: a run costs a merge step in every
// pass, a word a few operations, and the rows go into bits and back once per call. A sequence of
// passes pays for that on sparser images than a single pass, and a pass of two rows, a cheap
// merge, only on denser ones.
constexpr double kDenseSequence = 0.125;
constexpr double kDensePass = 1;
constexpr double kDensePairs = 3;

template <class Row>
bool dense(const Row* rows, int32_t nrows, int32_t cols, double runs_per_word) {
  if (nrows <= 0 || cols <= 0) return false;
  int64_t runs = 0;
  for (int32_t r = 0; r < nrows; ++r) runs += rows[r].count;
  return double(runs) >= runs_per_word * double(nrows) * double(cols / 64 + 1);
}

// Each bit set to the parity of the bits up to it, the carry of the words before included.
inline uint64_t prefix_xor(uint64_t x, uint64_t carry) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x ^ carry;
}

inline int popcount(uint64_t x) {  // the baseline instruction set has no popcnt
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return int((x * 0x0101010101010101ull) >> 56);
}

// The bits of a row of runs into w[0..words): each run toggles its first column and the column
// after its last, and a running parity fills the runs in between, without a branch per run.
template <class Row>
void from_row(const Row& row, uint64_t* w, int64_t words) {
  std::memset(w, 0, size_t(words) * sizeof(uint64_t));
  for (int32_t i = 0; i < row.count; ++i) {
    const uint32_t s = row.data[i].columnstart, e1 = uint32_t(row.data[i].columnend) + 1;
    w[s >> 6] ^= uint64_t(1) << (s & 63);
    w[e1 >> 6] ^= uint64_t(1) << (e1 & 63);
  }
  uint64_t carry = 0;
  for (int64_t k = 0; k < words; ++k) {
    w[k] = prefix_xor(w[k], carry);
    carry = uint64_t(0) - (w[k] >> 63);
  }
}

// Working storage of to_row for rows of cols columns.
template <class Run>
struct Extract {
  int32_t* pos;  // the columns where a row changes, and room for eight more
  Run* runs;
  Extract(int32_t cols, const char* fn) {
    const size_t width = size_t(setops::max_runs(cols));
    pos = static_cast<int32_t*>(tarnic_calloc(2 * width + 72, sizeof(int32_t), fn));
    runs = static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn));
  }
  ~Extract() {
    mem_free(pos);
    mem_free(runs);
  }
  Extract(const Extract&) = delete;
  Extract& operator=(const Extract&) = delete;
};

// The maximal runs of w[0..words) into row, its array resized to them.
template <class Row>
void to_row(const uint64_t* w, int64_t words, Row* row, Extract<setops::run_t<Row>>& x,
            const char* fn) {
  constexpr uint64_t kTop = uint64_t(1) << 63;
  // The columns where the row changes, in order: starts and the columns after the ends by
  // turns. Eight are written from every word whatever it holds, so that a word costs no branch
  // unless it changes more often.
  int32_t n = 0;
  uint64_t prev = 0;
  for (int64_t k = 0; k < words; ++k) {
    const uint64_t v = w[k];
    uint64_t t = v ^ (v << 1 | prev >> 63);
    prev = v;
    const int c = popcount(t);
    const int32_t base = int32_t(k * 64);
    int32_t* p = x.pos + n;
    for (int u = 0; u < 8; ++u) {
      p[u] = base + __builtin_ctzll(t | kTop);
      t &= t - 1;
    }
    for (p += 8; t; t &= t - 1) *p++ = base + __builtin_ctzll(t);
    n += c;
  }
  const int32_t m = n / 2;
  for (int32_t i = 0; i < m; ++i)
    setops::set_columns(x.runs[i], x.pos[2 * i], x.pos[2 * i + 1] - 1);
  setops::store_row(row, x.runs, m, fn);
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

// Row w widened by a >= 0 columns on both sides, cut to the columns: the covered distance
// doubles with every shift.
inline void widen(uint64_t* w, int64_t words, int32_t cols, int64_t a) {
  for (int64_t done = 0; done < a;) {
    const int64_t d = std::min(done + 1, a - done);
    or_right(w, words, d);
    or_left(w, words, d);
    done += d;
  }
  cut(w, words, cols);
}

// A sequence of steps, each row i widened by centre (left out when centre < 0) with the rows
// i-d and i+d widened by partner; a partner outside the image gives nothing, or row i itself
// when substitute. The steps are streamed row by row all at once: each keeps a ring of the 2d+1
// rows of its input around the row it makes, so the whole sequence needs a few dozen bit rows
// instead of whole images between the steps.
class Steps {
 public:
  Steps(int32_t rows, int32_t cols, const char* fn)
      : rows_(rows), cols_(cols), words_(int64_t(cols) / 64 + 1), fn_(fn) {}
  ~Steps() {
    for (int32_t s = 0; s < count_; ++s) {
      mem_free(stage_[s].ring);
      mem_free(stage_[s].out);
      mem_free(stage_[s].tmp);
    }
    mem_free(stage_);
  }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  void add(int64_t d, int64_t centre, int64_t partner, bool substitute) {
    if (count_ == capacity_) {
      capacity_ = capacity_ ? 2 * capacity_ : 8;
      stage_ = static_cast<Stage*>(tarnic_realloc(stage_, size_t(capacity_) * sizeof(Stage), fn_));
    }
    Stage& st = stage_[count_++];
    st.d = d;
    st.centre = centre;
    st.partner = partner;
    st.substitute = substitute;
    st.slots = int32_t(std::min<int64_t>(2 * d + 1, rows_));
    st.next = 0;
    st.ring = static_cast<uint64_t*>(
        tarnic_calloc(size_t(st.slots) * size_t(words_), sizeof(uint64_t), fn_));
    st.out = static_cast<uint64_t*>(tarnic_calloc(size_t(words_), sizeof(uint64_t), fn_));
    st.tmp = static_cast<uint64_t*>(tarnic_calloc(size_t(words_), sizeof(uint64_t), fn_));
  }

  // rows[0..rows) through every step, in place: a row is rewritten only after the steps have
  // read it.
  template <class Row>
  void run(Row* rows) {
    using Run = setops::run_t<Row>;
    Extract<Run> x(cols_, fn_);
    uint64_t* in = static_cast<uint64_t*>(tarnic_calloc(size_t(words_), sizeof(uint64_t), fn_));
    auto sink = [&](const uint64_t* w, int64_t i) { to_row(w, words_, &rows[i], x, fn_); };
    for (int64_t j = 0; j < rows_; ++j) {
      from_row(rows[j], in, words_);
      push(0, in, j, sink);
    }
    finish(0, sink);
    mem_free(in);
  }

 private:
  struct Stage {
    int64_t d, centre, partner;
    bool substitute;
    int32_t slots;
    int64_t next;  // the next row to make
    uint64_t* ring;
    uint64_t* out;
    uint64_t* tmp;
  };

  uint64_t* slot(Stage& st, int64_t q) { return st.ring + (q % st.slots) * words_; }

  // Row j of step s's input.
  template <class Sink>
  void push(int32_t s, const uint64_t* w, int64_t j, Sink& sink) {
    if (s == count_) {
      sink(w, j);
      return;
    }
    Stage& st = stage_[s];
    std::memcpy(slot(st, j), w, size_t(words_) * sizeof(uint64_t));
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

  template <class Sink>
  void make(int32_t s, int64_t i, Sink& sink) {
    Stage& st = stage_[s];
    uint64_t* o = st.out;
    const size_t bytes = size_t(words_) * sizeof(uint64_t);
    auto or_into = [&](uint64_t* dst, const uint64_t* v) {
      for (int64_t k = 0; k < words_; ++k) dst[k] |= v[k];
    };
    // Rows widened alike are ORed first and widened once: widening commutes with the OR.
    const bool alike = st.centre == st.partner;
    if (st.centre >= 0)
      std::memcpy(o, slot(st, i), bytes);
    else
      std::memset(o, 0, bytes);
    if (!alike && st.centre > 0) widen(o, words_, cols_, st.centre);
    for (int64_t q : {i - st.d, i + st.d}) {
      if (q < 0 || q >= rows_) {
        if (!st.substitute) continue;
        q = i;
      }
      if (alike || st.partner == 0) {
        or_into(o, slot(st, q));
      } else {
        std::memcpy(st.tmp, slot(st, q), bytes);
        widen(st.tmp, words_, cols_, st.partner);
        or_into(o, st.tmp);
      }
    }
    if (alike && st.centre > 0) widen(o, words_, cols_, st.centre);
    push(s + 1, o, i, sink);
  }

  int32_t rows_, cols_;
  int64_t words_;
  const char* fn_;
  Stage* stage_ = nullptr;
  int32_t count_ = 0, capacity_ = 0;
};

}  // namespace tarnic::bitrows
