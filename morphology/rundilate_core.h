// The merge core of every run dilation (by an element, by the fixed shapes, in 2D and 3D): the
// candidates of several contributing rows, each row shifted by its element entry, merged in
// column order into the maximal runs of one output row.
//
// An image run [cs, ce] with the element entry {start, end} gives the candidate
// [cs - end, ce - start]; a window of half-width w is the entry {-w, w}. A previous pass (the
// result of an earlier layer) is one more source with the entry {0, 0}. Candidates are cut to
// columns 0..L, where L (at most cols - 1) is the largest candidate end; rows whose candidates
// all lie left of column 0 give nothing.
//
// Plan says which rows contribute with which entries, dilate_row makes one output row from them,
// and dilate_rows is the 2D driver: the rows from top to bottom, each rewritten in place, the
// rows above read from a ring of saved copies and the rows below from the image, which still
// holds them unchanged. The 3D driver adds contributing rows of neighbouring slices. Windows
// (every row with one entry) take unions of whole rows instead, and windows widened alike on both
// sides, on images dense in runs, a stream of bit rows (bitrows.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/bitrows.h"
#include "morphology/setops_core.h"

namespace tarnic::rundilate {

// A contributing row: its runs from `next` to `stop`, each giving [cs + lo, ce + hi].
template <class Run>
struct Source {
  const Run* next;
  const Run* stop;
  int32_t lo, hi;
};

// Drops the candidates of s that lie wholly left of column 0 or start right of L: the rest all
// meet columns 0..L.
template <class Run>
void trim(Source<Run>& s, int32_t L) {
  while (s.next != s.stop && int32_t(s.next->columnend) + s.hi < 0) ++s.next;
  while (s.stop != s.next && int32_t(s.stop[-1].columnstart) + s.lo > L) --s.stop;
}

// The union of the candidates of a and b, cut to 0..L, as maximal runs in out, which may be the
// run array of a when b is empty, else apart from both. Returns the number of runs.
template <class Run>
int32_t merge_two(Source<Run> a, Source<Run> b, int32_t L, Run* out) {
  trim(a, L);
  trim(b, L);
  const int32_t na = int32_t(a.stop - a.next), nb = int32_t(b.stop - b.next);
  if (na + nb == 0) return 0;
  // Only the first run can start left of column 0 (its candidates all cover column 0) and only
  // the last end right of L; their columns are read before out may overwrite a.
  int64_t first = INT64_MAX, last = INT64_MIN;
  for (const Source<Run>* s : {&a, &b})
    if (s->next != s->stop) {
      first = std::min<int64_t>(first, int64_t(s->next->columnstart) + s->lo);
      last = std::max<int64_t>(last, int64_t(s->stop[-1].columnend) + s->hi);
    }
  using K = setops::ShiftedKey<Run>;
  const int32_t n = setops::join(a.next, na, K(a.lo, a.hi), b.next, nb, K(b.lo, b.hi), out);
  setops::set_columns(out[0], int32_t(std::max<int64_t>(first, 0)), out[0].columnend);
  setops::set_columns(out[n - 1], out[n - 1].columnstart, int32_t(std::min<int64_t>(last, L)));
  return n;
}

// The union of the candidates of src[0..k) by a sweep over all sources per output run, in the
// terms of merge below.
template <class Run>
int32_t merge_sweep(Source<Run>* src, int32_t* nstart, int32_t k, int32_t L, Run* out) {
  constexpr int32_t kNone = INT32_MAX;
  for (int32_t i = 0; i < k; ++i) {
    Source<Run>& s = src[i];
    while (s.next != s.stop && int32_t(s.next->columnend) + s.hi < 0) ++s.next;
    nstart[i] = s.next != s.stop ? int32_t(s.next->columnstart) + s.lo : kNone;
  }
  int32_t n = 0;
  int32_t st = kNone;
  for (int32_t i = 0; i < k; ++i) st = std::min(st, nstart[i]);
  while (st <= L) {  // st > L also when every source is spent
    // Grow the run over every candidate that overlaps or touches it, until a sweep over all
    // sources finds none; that sweep also finds the start of the next run.
    int32_t e = st - 1, next = kNone;
    for (bool grew = true; grew;) {
      grew = false;
      next = kNone;
      for (int32_t i = 0; i < k; ++i) {
        if (nstart[i] <= e + 1) {
          Source<Run>& s = src[i];
          do {
            e = std::max(e, int32_t(s.next->columnend) + s.hi);
            ++s.next;
          } while (s.next != s.stop && int32_t(s.next->columnstart) + s.lo <= e + 1);
          nstart[i] = s.next != s.stop ? int32_t(s.next->columnstart) + s.lo : kNone;
          grew = true;
        }
        next = std::min(next, nstart[i]);
      }
    }
    out[n] = Run{};
    setops::set_columns(out[n++], std::max(st, 0), std::min(e, L));
    if (e >= L) break;
    st = next;
  }
  return n;
}

// The union of the candidates of src[0..k), cut to 0..L (L >= 0), as maximal runs in out, which
// may be the run array of a single source (it is written behind the reader). nstart holds k
// cells of working storage; spare, room for as many runs as out apart from out and the sources,
// or null. Returns the number of runs.
//
// Up to two sources are one merge; three, with a spare row, two merges; more take a sweep over
// all sources per output run (folding them two at a time costs more from four sources on). So
// does one source whose candidates mostly join, widened by more than its runs' average gap: the
// sweep runs through them on a branch that rarely changes its way.
template <class Run>
int32_t merge(Source<Run>* src, int32_t* nstart, int32_t k, int32_t L, Run* out,
              Run* spare = nullptr) {
  const bool joining =
      k == 1 && (int64_t(src[0].hi) - src[0].lo + 1) * (src[0].stop - src[0].next) > int64_t(L) + 1;
  if (!joining && (k <= 2 || (k == 3 && spare))) {
    const Source<Run> none{nullptr, nullptr, 0, 0};
    if (k <= 2) return merge_two(k > 0 ? src[0] : none, k > 1 ? src[1] : none, L, out);
    // k - 1 merges into out and spare by turns, the last into out.
    Run* dst = (k - 1) % 2 ? out : spare;
    int32_t n = merge_two(src[0], src[1], L, dst);
    for (int32_t i = 2; i < k; ++i) {
      Run* const to = dst == out ? spare : out;
      n = merge_two(Source<Run>{dst, dst + n, 0, 0}, src[i], L, to);
      dst = to;
    }
    return n;
  }
  return merge_sweep(src, nstart, k, L, out);
}

// An entry offset held within +-(cols + 1): the candidates it gives are cut or dropped the same
// way, and no column sum can overflow.
inline int32_t clamp_offset(int64_t v, int32_t cols) {
  const int64_t m = int64_t(cols) + 1;
  return int32_t(std::clamp<int64_t>(v, -m, m));
}

// Which rows contribute to an output row, with which entries, in which pass.
class Plan {
 public:
  struct Item {
    int32_t layer, d;  // d: row distance, negative above
    int32_t lo, hi;
    int32_t ds;  // slice distance, negative before; 0 in 2D
  };

  // rows, cols: the image's; layers: the number of passes; substitute: a row outside the image
  // is replaced by the output row itself (the pair shapes).
  Plan(int32_t rows, int32_t cols, int32_t layers, bool substitute, const char* fn)
      : rows_(rows), cols_(cols), layers_(layers), substitute_(substitute), fn_(fn) {}
  ~Plan() { mem_free(items_); }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  // The entry {start, end} of the row at distance d in pass `layer`. Rows beyond the image's
  // height never exist and are left out (unless they stand in for the row itself).
  void add(int32_t layer, int64_t d, int64_t start, int64_t end) { add(layer, 0, d, start, end); }
  // The same for the row at distance d in the slice at distance ds; the caller leaves out slices
  // beyond the volume's depth.
  void add(int32_t layer, int32_t ds, int64_t d, int64_t start, int64_t end) {
    if (!substitute_ && (d > int64_t(rows_) - 1 || -d > int64_t(rows_) - 1)) return;
    if (d > 0 && d > int64_t(rows_)) d = rows_;  // outside either way
    if (d < 0 && -d > int64_t(rows_)) d = -int64_t(rows_);
    if (count_ == capacity_) {
      capacity_ = capacity_ ? 2 * capacity_ : 16;
      items_ = static_cast<Item*>(tarnic_realloc(items_, size_t(capacity_) * sizeof(Item), fn_));
    }
    items_[count_++] =
        Item{layer, int32_t(d), -clamp_offset(end, cols_), -clamp_offset(start, cols_), ds};
    before_ = std::max(before_, int32_t(std::max<int64_t>(0, -d)));
    slices_before_ = std::max(slices_before_, -ds);
  }

  int32_t rows_, cols_, layers_;
  bool substitute_;
  const char* fn_;
  Item* items_ = nullptr;
  int32_t count_ = 0, capacity_ = 0;
  int32_t before_ = 0;         // the farthest row above
  int32_t slices_before_ = 0;  // the farthest slice before
};

// The working storage of the passes over one output row, for a whole call.
template <class Run>
struct RowWork {
  Run* buf[2];
  Run* spare;
  Source<Run>* src;
  int32_t* nstart;
  RowWork(const Plan& plan, int32_t cols) {
    const size_t width = size_t(setops::max_runs(cols));
    buf[0] = static_cast<Run*>(tarnic_calloc(width, sizeof(Run), plan.fn_));
    buf[1] = static_cast<Run*>(tarnic_calloc(width, sizeof(Run), plan.fn_));
    spare = static_cast<Run*>(tarnic_calloc(width, sizeof(Run), plan.fn_));
    src = static_cast<Source<Run>*>(
        tarnic_calloc(size_t(plan.count_) + 1, sizeof(Source<Run>), plan.fn_));
    nstart = static_cast<int32_t*>(tarnic_calloc(size_t(plan.count_) + 1, 4, plan.fn_));
  }
  ~RowWork() {
    mem_free(buf[0]);
    mem_free(buf[1]);
    mem_free(spare);
    mem_free(src);
    mem_free(nstart);
  }
  RowWork(const RowWork&) = delete;
  RowWork& operator=(const RowWork&) = delete;
};

// One output row of cols columns (cols >= 1): row_at(item, &n) gives the runs of the item's
// contributing row as they were before the call, or null where it lies outside. Returns the
// number of runs, left in *result (one of w's buffers).
template <class Run, class RowAt>
int32_t dilate_row(const Plan& plan, int32_t cols, RowAt&& row_at, RowWork<Run>& w,
                   const Run** result) {
  // Right limit from the first pass's entries, which hold each row's leftmost element run.
  int64_t L = -1;
  for (int32_t i = 0; i < plan.count_; ++i) {
    const Plan::Item& it = plan.items_[i];
    if (it.layer != 0) continue;
    int32_t n = 0;
    const Run* runs = row_at(it, &n);
    if (runs && n) L = std::max<int64_t>(L, int64_t(runs[n - 1].columnend) + it.hi);
  }
  L = std::min<int64_t>(L, cols - 1);
  int32_t out = 0, cur = 0;
  if (L >= 0) {
    for (int32_t layer = 0; layer < plan.layers_; ++layer) {
      int32_t k = 0;
      if (layer > 0) w.src[k++] = Source<Run>{w.buf[cur], w.buf[cur] + out, 0, 0};
      for (int32_t i = 0; i < plan.count_; ++i) {
        const Plan::Item& it = plan.items_[i];
        if (it.layer != layer) continue;
        int32_t n = 0;
        const Run* runs = row_at(it, &n);
        if (runs && n) w.src[k++] = Source<Run>{runs, runs + n, it.lo, it.hi};
      }
      const int32_t next = layer > 0 ? 1 - cur : cur;
      out = merge(w.src, w.nstart, k, int32_t(L), w.buf[next], w.spare);
      cur = next;
    }
  }
  *result = w.buf[cur];
  return out;
}

// The rows above the output row as they were before the call: row q in slot q % slots, saved
// just before the row is rewritten. Rows at q >= r still hold their runs in the image.
template <class Row>
class Ring {
 public:
  using Run = setops::run_t<Row>;
  Ring(int32_t slots, int32_t cols, const char* fn)
      : slots_(slots), width_(size_t(setops::max_runs(cols))) {
    runs_ = static_cast<Run*>(tarnic_calloc(size_t(std::max(slots, 1)) * width_, sizeof(Run), fn));
    count_ = static_cast<int32_t*>(tarnic_calloc(size_t(std::max(slots, 1)), 4, fn));
  }
  ~Ring() {
    mem_free(runs_);
    mem_free(count_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // The runs of row q as they were, with output row r in hand (r - q <= slots).
  const Run* row(const Row* rows, int64_t q, int32_t r, int32_t* n) const {
    if (q >= r) {
      *n = rows[q].count;
      return rows[q].data;
    }
    const size_t slot = size_t(q % slots_);
    *n = count_[slot];
    return runs_ + slot * width_;
  }
  void save(const Row& row, int32_t r) {
    if (slots_ == 0) return;
    const size_t slot = size_t(r % slots_);
    count_[slot] = row.count;
    if (row.count) std::memcpy(runs_ + slot * width_, row.data, size_t(row.count) * sizeof(Run));
  }

 private:
  int32_t slots_;
  size_t width_;
  Run* runs_;
  int32_t* count_;
};

// Windows of at least this many rows take the block scheme of dilate_window_rows, smaller ones a
// union of their rows.
constexpr int32_t kWindowRows = 7;
// Windows at least this much wider than a column widen their rows before the unions.
constexpr int64_t kPrewiden = 4;

// Every row of rows[0..nrows) in its own array, each run [cs, ce] taken as [cs + lo, ce + hi]
// and cut to the image: runs only merge or vanish, so the array is never resized.
template <class Row>
void widen_rows(Row* rows, int32_t nrows, int32_t cols, int32_t lo, int32_t hi) {
  using Run = setops::run_t<Row>;
  for (int32_t r = 0; r < nrows; ++r) {
    Row& row = rows[r];
    if (row.count == 0 || (lo == 0 && hi == 0)) continue;
    const int64_t L = std::min<int64_t>(cols - 1, int64_t(row.data[row.count - 1].columnend) + hi);
    Source<Run> src{row.data, row.data + row.count, lo, hi};
    int32_t nstart = 0;
    row.count = L < 0 ? 0 : merge(&src, &nstart, 1, int32_t(L), row.data);
  }
}

// Runs kept in one growing block, addressed by offset.
template <class Run>
struct Pool {
  Run* data = nullptr;
  int64_t size = 0, capacity = 0;
  const char* fn;
  explicit Pool(const char* f) : fn(f) {}
  ~Pool() { mem_free(data); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  Run* reserve(int64_t n) {
    if (size + n > capacity) {
      capacity = std::max(2 * capacity, size + n);
      data = static_cast<Run*>(tarnic_realloc(data, size_t(capacity) * sizeof(Run), fn));
    }
    return data + size;
  }
};

// When every row at distances -n..n has the same entry (rectangles and vertical lines): the
// union of 2n+1 rows from two partial unions, after van Herk and Gil-Werman. The rows fall into
// blocks of W = 2n+1; a window is the suffix union of one block from its first row and the
// prefix union of the next up to its last, so every output row costs a few unions of two rows,
// whatever n. Returns false when the plan is no such window.
// Whether every row at distances -n..n (n the farthest row above) has the same entry, in one
// pass.
inline bool is_window(const Plan& plan) {
  if (plan.layers_ != 1 || plan.substitute_ || plan.count_ == 0) return false;
  const int32_t n = plan.before_;
  if (plan.count_ != 2 * n + 1) return false;
  // A plan names each distance at most once per pass: 2n + 1 items within -n..n are all of them.
  for (int32_t i = 0; i < plan.count_; ++i) {
    const Plan::Item& it = plan.items_[i];
    if (it.lo != plan.items_[0].lo || it.hi != plan.items_[0].hi || it.d < -n || it.d > n)
      return false;
  }
  return true;
}

// A window's output row: the union of u[0..nu) and v[0..nv) (v may be empty), shifted by the
// window's entry and cut to the image, into out (apart from both).
template <class Run>
int32_t widen(const Run* u, int32_t nu, const Run* v, int32_t nv, int32_t lo, int32_t hi,
              int32_t cols, Run* out) {
  int64_t L = -1;
  if (nu) L = int64_t(u[nu - 1].columnend) + hi;
  if (nv) L = std::max<int64_t>(L, int64_t(v[nv - 1].columnend) + hi);
  L = std::min<int64_t>(L, cols - 1);
  if (L < 0) return 0;
  return merge_two(Source<Run>{u, u + nu, lo, hi}, Source<Run>{v, v + nv, lo, hi}, int32_t(L), out);
}

// Windows of fewer rows than kWindowRows: each output row is the union of its rows, two at a
// time, the last of them joined already widened (widening commutes with the union).
template <class Row>
void dilate_small_window_rows(Row* rows, int32_t nrows, int32_t cols, const Plan& plan, int32_t lo,
                              int32_t hi) {
  using Run = setops::run_t<Row>;
  const char* fn = plan.fn_;
  const int32_t n = plan.before_;
  const size_t width = size_t(setops::max_runs(cols));
  Ring<Row> ring(std::min(n, nrows - 1), cols, fn);
  Run* acc[2] = {static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn)),
                 static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn))};
  Run* out = static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn));
  for (int32_t r = 0; r < nrows; ++r) {
    const int32_t a = std::max(0, r - n), b = std::min(nrows - 1, r + n);
    int32_t nu = 0, nlast = 0;
    const Run* u = ring.row(rows, a, r, &nu);
    for (int32_t q = a + 1, cur = 0; q < b; ++q, cur = 1 - cur) {
      int32_t cnt = 0;
      const Run* row = ring.row(rows, q, r, &cnt);
      nu = setops::union_runs(u, nu, row, cnt, acc[cur]);
      u = acc[cur];
    }
    const Run* last = b > a ? ring.row(rows, b, r, &nlast) : nullptr;
    const int32_t nout = widen(u, nu, last, nlast, lo, hi, cols, out);
    ring.save(rows[r], r);
    setops::store_row(&rows[r], out, nout, fn);
  }
  mem_free(acc[0]);
  mem_free(acc[1]);
  mem_free(out);
}

template <class Row>
bool dilate_window_rows(Row* rows, int32_t nrows, int32_t cols, const Plan& plan) {
  using Run = setops::run_t<Row>;
  const char* fn = plan.fn_;
  if (!is_window(plan)) return false;
  int32_t lo = plan.items_[0].lo, hi = plan.items_[0].hi;
  // Rows widened alike on both sides are a stream of bit rows on images dense in runs, unless
  // the widening closes so many gaps that the unions below become cheap.
  const int64_t reach = std::min<int64_t>(plan.before_, int64_t(nrows) - 1);
  if (reach >= 1 && lo == -hi && hi >= 0 &&
      bitrows::dense(rows, nrows, cols, bitrows::kDensePass) &&
      (int64_t(hi) - lo < kPrewiden ||
       bitrows::dense_widened(rows, nrows, cols, hi, bitrows::kDensePass))) {
    bitrows::run_steps(
        rows, nrows, cols, [&](bitrows::Steps& s) { bitrows::add_window(s, reach, hi); }, fn);
    return true;
  }
  // Widening commutes with the union and closes the gaps narrower than the window: rows widened
  // once, in place, before their unions, give the unions far fewer runs. A narrow window closes
  // too few gaps to pay for the pass.
  if (int64_t(hi) - lo >= kPrewiden) {
    widen_rows(rows, nrows, cols, lo, hi);
    lo = hi = 0;
  }
  if (plan.count_ < kWindowRows) {
    dilate_small_window_rows(rows, nrows, cols, plan, lo, hi);
    return true;
  }
  const int32_t n = plan.before_;
  const int64_t W = 2 * int64_t(n) + 1;
  const size_t width = size_t(setops::max_runs(cols));
  Ring<Row> ring(n, cols, fn);
  Run* pre[2] = {static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn)),
                 static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn))};
  Run* out = static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn));
  // Suffix unions of the current block: row j's from sbeg[j - first] to send[j - first].
  Pool<Run> suffix(fn);
  int64_t* sbeg = static_cast<int64_t*>(tarnic_calloc(size_t(W), sizeof(int64_t), fn));
  int64_t* send = static_cast<int64_t*>(tarnic_calloc(size_t(W), sizeof(int64_t), fn));
  int64_t suffix_first = 0, suffix_last = -1;
  int32_t npre = 0, cur = 0;
  int64_t pre_last = -1;  // the last row in the prefix union

  for (int32_t r = 0; r < nrows; ++r) {
    auto original = [&](int64_t q, int32_t* cnt) { return ring.row(rows, q, r, cnt); };
    const int64_t a = std::max<int64_t>(0, int64_t(r) - n);
    const int64_t b = std::min<int64_t>(nrows - 1, int64_t(r) + n);
    // A block's suffix unions once its first row is the top of the window: all its rows are
    // within the window then, those above from the ring.
    if (int64_t(r) - n >= 0 && (int64_t(r) - n) % W == 0) {
      suffix_first = r - n;
      suffix_last = std::min<int64_t>(suffix_first + W - 1, nrows - 1);
      suffix.size = 0;
      for (int64_t j = suffix_last; j >= suffix_first; --j) {
        int32_t cnt = 0;
        const Run* row = original(j, &cnt);
        const int64_t at = suffix.size;
        if (j == suffix_last) {
          Run* dst = suffix.reserve(cnt);
          if (cnt) std::memcpy(dst, row, size_t(cnt) * sizeof(Run));
          suffix.size += cnt;
        } else {
          const int64_t prev = sbeg[j + 1 - suffix_first];
          const int32_t nprev = int32_t(send[j + 1 - suffix_first] - prev);
          Run* dst = suffix.reserve(int64_t(cnt) + nprev);
          suffix.size += setops::union_runs(row, cnt, suffix.data + prev, nprev, dst);
        }
        sbeg[j - suffix_first] = at;
        send[j - suffix_first] = suffix.size;
      }
    }
    // The prefix union of b's block up to b.
    while (pre_last < b) {
      ++pre_last;
      int32_t cnt = 0;
      const Run* row = original(pre_last, &cnt);
      if (pre_last % W == 0) {
        npre = cnt;
        if (cnt) std::memcpy(pre[cur], row, size_t(cnt) * sizeof(Run));
      } else {
        npre = setops::union_runs(pre[cur], npre, row, cnt, pre[1 - cur]);
        cur = 1 - cur;
      }
    }
    // The window: the prefix alone when a starts b's block, the suffix alone when both lie in
    // one block that ends at the image's last row, else both.
    Source<Run> src[2];
    int32_t k = 0;
    const bool same_block = a / W == b / W;
    if (!same_block || a % W == 0) src[k++] = Source<Run>{pre[cur], pre[cur] + npre, lo, hi};
    if (!same_block || a % W != 0) {
      const Run* s0 = suffix.data + sbeg[a - suffix_first];
      const Run* s1 = suffix.data + send[a - suffix_first];
      src[k++] = Source<Run>{s0, s1, lo, hi};
    }
    int64_t L = -1;
    for (int32_t i = 0; i < k; ++i)
      if (src[i].next != src[i].stop)
        L = std::max<int64_t>(L, int64_t(src[i].stop[-1].columnend) + hi);
    L = std::min<int64_t>(L, cols - 1);
    int32_t nout = 0;
    int32_t nstart[2];
    if (L >= 0) nout = merge(src, nstart, k, int32_t(L), out);
    ring.save(rows[r], r);
    setops::store_row(&rows[r], out, nout, fn);
  }
  mem_free(pre[0]);
  mem_free(pre[1]);
  mem_free(out);
  mem_free(sbeg);
  mem_free(send);
  return true;
}

// Rows rows[0..nrows) of cols columns dilated in place by the plan.
template <class Row>
void dilate_rows(Row* rows, int32_t nrows, int32_t cols, const Plan& plan) {
  using Run = setops::run_t<Row>;
  const char* fn = plan.fn_;
  if (nrows <= 0 || cols <= 0 || plan.count_ == 0) {
    for (int32_t r = 0; r < nrows; ++r) rows[r].count = 0;
    return;
  }
  if (dilate_window_rows(rows, nrows, cols, plan)) return;
  // Ring of the rows above as they were: row r in slot r % slots.
  const int32_t slots = std::min(plan.before_, nrows - 1);
  Ring<Row> ring(slots, cols, fn);
  RowWork<Run> w(plan, cols);

  for (int32_t r = 0; r < nrows; ++r) {
    // The runs of the item's row as they were before the call, or null.
    auto row_at = [&](const Plan::Item& it, int32_t* n) -> const Run* {
      int64_t q = int64_t(r) + it.d;
      if (q < 0 || q >= nrows) {
        if (!plan.substitute_) return nullptr;
        q = r;
      }
      return ring.row(rows, q, r, n);
    };
    const Run* result = nullptr;
    const int32_t out = dilate_row(plan, cols, row_at, w, &result);
    ring.save(rows[r], r);
    setops::store_row(&rows[r], result, out, fn);
  }
}

}  // namespace tarnic::rundilate
