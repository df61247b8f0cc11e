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
// holds them unchanged. The 3D driver adds contributing rows of neighbouring slices.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/setops_core.h"

namespace tarnic::rundilate {

// A contributing row: its runs from `next` to `stop`, each giving [cs + lo, ce + hi].
template <class Run>
struct Source {
  const Run* next;
  const Run* stop;
  int32_t lo, hi;
};

// The union of the candidates of src[0..k), cut to 0..L (L >= 0), as maximal runs in out, which
// may be the run array of a single source (it is written behind the reader). nstart holds k
// cells of working storage. Returns the number of runs.
template <class Run>
int32_t merge(Source<Run>* src, int32_t* nstart, int32_t k, int32_t L, Run* out) {
  constexpr int32_t kNone = INT32_MAX;
  for (int32_t i = 0; i < k; ++i) {
    Source<Run>& s = src[i];
    while (s.next != s.stop && int32_t(s.next->columnend) + s.hi < 0) ++s.next;
    nstart[i] = s.next != s.stop ? int32_t(s.next->columnstart) + s.lo : kNone;
  }
  int32_t n = 0;
  for (;;) {
    int32_t st = kNone;
    for (int32_t i = 0; i < k; ++i) st = std::min(st, nstart[i]);
    if (st > L) break;  // also when every source is spent
    // Grow the run over every candidate that overlaps or touches it, until a sweep over all
    // sources finds none.
    int32_t e = st - 1;
    for (bool grew = true; grew;) {
      grew = false;
      for (int32_t i = 0; i < k; ++i) {
        if (nstart[i] > e + 1) continue;
        Source<Run>& s = src[i];
        do {
          e = std::max(e, int32_t(s.next->columnend) + s.hi);
          ++s.next;
        } while (s.next != s.stop && int32_t(s.next->columnstart) + s.lo <= e + 1);
        nstart[i] = s.next != s.stop ? int32_t(s.next->columnstart) + s.lo : kNone;
        grew = true;
      }
    }
    out[n] = Run{};
    setops::set_columns(out[n++], std::max(st, 0), std::min(e, L));
    if (e >= L) break;
  }
  return n;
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
  Source<Run>* src;
  int32_t* nstart;
  RowWork(const Plan& plan, int32_t cols) {
    const size_t width = size_t(setops::max_runs(cols));
    buf[0] = static_cast<Run*>(tarnic_calloc(width, sizeof(Run), plan.fn_));
    buf[1] = static_cast<Run*>(tarnic_calloc(width, sizeof(Run), plan.fn_));
    src = static_cast<Source<Run>*>(
        tarnic_calloc(size_t(plan.count_) + 1, sizeof(Source<Run>), plan.fn_));
    nstart = static_cast<int32_t*>(tarnic_calloc(size_t(plan.count_) + 1, 4, plan.fn_));
  }
  ~RowWork() {
    mem_free(buf[0]);
    mem_free(buf[1]);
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
      out = merge(w.src, w.nstart, k, int32_t(L), w.buf[next]);
      cur = next;
    }
  }
  *result = w.buf[cur];
  return out;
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
  const size_t width = size_t(setops::max_runs(cols));
  // Ring of the rows above as they were: row r in slot r % slots.
  const int32_t slots = std::min(plan.before_, nrows - 1);
  Run* ring = static_cast<Run*>(tarnic_calloc(size_t(std::max(slots, 1)) * width, sizeof(Run), fn));
  int32_t* ring_count = static_cast<int32_t*>(tarnic_calloc(size_t(std::max(slots, 1)), 4, fn));
  RowWork<Run> w(plan, cols);

  for (int32_t r = 0; r < nrows; ++r) {
    // The runs of the row at distance d as they were before the call, or null.
    auto row_at = [&](const Plan::Item& it, int32_t* n) -> const Run* {
      int64_t q = int64_t(r) + it.d;
      if (q < 0 || q >= nrows) {
        if (!plan.substitute_) return nullptr;
        q = r;
      }
      if (q >= r) {
        *n = rows[q].count;
        return rows[q].data;
      }
      const int32_t slot = int32_t(q % slots);
      *n = ring_count[slot];
      return ring + size_t(slot) * width;
    };
    const Run* result = nullptr;
    const int32_t out = dilate_row(plan, cols, row_at, w, &result);
    if (slots > 0) {
      const int32_t slot = r % slots;
      ring_count[slot] = rows[r].count;
      if (rows[r].count)
        std::memcpy(ring + size_t(slot) * width, rows[r].data, size_t(rows[r].count) * sizeof(Run));
    }
    setops::store_row(&rows[r], result, out, fn);
  }
  mem_free(ring);
  mem_free(ring_count);
}

}  // namespace tarnic::rundilate
