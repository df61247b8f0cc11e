// The one pixel and voxel labelling engine behind every labeller into label images.
//
// An image is labelled as a volume of one or more slices: the runs of each row are found by the
// input policy (binary bytes, or an 8-bit or 16-bit threshold interval), then connected to the
// runs of the row above in the same slice (in-plane gap D: 0 for 4/6-, 1 for 8/26-neighbourhood)
// and, from slice 1 on, to those of the neighbour rows of the slice before (Cross: 1 row for
// 6-neighbourhood, 3 rows for 26). A run that touches nothing earlier starts a new provisional
// label; the equivalence of labels is kept in lists, and the final pass maps every cell to the
// smallest provisional label of its class.
//
// Runs of neighbour rows are held by row (column start, column end, provisional label), so a
// row's contacts are found with cursors that only move forward; labels are compared in columns,
// never as absolute indices.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "containers/containers.h"
#include "containers/error.h"
#include "memory/mem.h"
#include "seg2d/label_common.h"
#include "seg2d/runextract.h"

namespace tarnic {
namespace pixellabel {

// Binary input: a run starts at a byte that is not bg and continues over fg bytes; only its fg
// cells are labelled. A byte that is neither fg nor bg starts a run of its own, so a row can
// hold up to cols runs.
struct BinaryInput {
  using Pixel = uint8_t;
  uint8_t fg, bg;
  static int64_t most_runs(int32_t cols) { return cols; }
  template <class OnRun>
  void runs(const uint8_t* row, int32_t cols, uint8_t*, OnRun&& on_run) const {
    extract_runs(row, cols, fg, bg, on_run);
  }
  bool labelled(Pixel v) const { return v == fg; }
};

// Grey input: a pixel is foreground when lo <= v <= hi (an empty interval has none); the row is
// turned into 0/1 flags first.
template <class T>
struct ThresholdInput {
  using Pixel = T;
  T lo, hi;
  static int64_t most_runs(int32_t cols) { return (int64_t(cols) + 1) / 2; }
  template <class OnRun>
  void runs(const T* row, int32_t cols, uint8_t* flags, OnRun&& on_run) const {
    labelcommon::threshold_row(row, cols, lo, hi, flags);
    extract_runs(flags, cols, 1, 0, on_run);
  }
  bool labelled(Pixel) const { return true; }
};

// How the label arrays are sized: a fixed capacity (block 0: a labelling that needs more ends
// with an "ERROR: " line), or a start and a block by which they grow while the labels in use
// plus the reserve of the next row or slice reach the capacity.
struct Capacity {
  int64_t start = 0, block = 0;
  int64_t row_reserve = -1, slice_reserve = -1;  // -1: no check there
  bool announce = false;                         // one "|" per growth
};

// The equivalence of provisional labels. Each class is a list from its head through `next`; every
// label names its head, and the head holds the list's tail, length and smallest label. A union
// walks the shorter list, so a chain of merges costs O(n log n) in all, whatever its order; the
// smallest label of a class is what its cells finally get. The arrays are not cleared: an entry
// is written when its label starts.
class Classes {
 public:
  Classes(const char* fn, const Capacity& cap) : fn_(fn), cap_(cap) {
    if (cap.start > INT32_MAX) labelcommon::fail_too_large(fn);
    capacity_ = cap.start;
    for (int32_t** a : arrays())
      *a = static_cast<int32_t*>(tarnic_realloc(nullptr, size_t(capacity_) * sizeof(int32_t), fn));
  }
  Classes(const Classes&) = delete;
  Classes& operator=(const Classes&) = delete;
  ~Classes() {
    for (int32_t** a : arrays()) mem_free(*a);
  }

  void reserve(int64_t n) {
    if (cap_.block > 0 && used_ + n >= capacity_) grow(n);
  }
  int32_t fresh() {
    if (used_ >= capacity_) overflow();
    const int32_t k = int32_t(used_++);
    head_[k] = tail_[k] = least_[k] = k;
    next_[k] = -1;
    size_[k] = 1;
    return k;
  }
  int32_t head(int32_t k) const { return head_[k]; }
  // Unites the classes of the heads a and b (a != b); returns the head of the union.
  int32_t unite(int32_t a, int32_t b) {
    if (size_[a] < size_[b]) std::swap(a, b);
    for (int32_t k = b; k != -1; k = next_[k]) head_[k] = a;
    next_[tail_[a]] = b;
    tail_[a] = tail_[b];
    size_[a] += size_[b];
    least_[a] = std::min(least_[a], least_[b]);
    return a;
  }
  int64_t used() const { return used_; }
  // The final label of provisional label k at entry k + 1, -1 at entry 0.
  int32_t* final_table() const {
    int32_t* t =
        static_cast<int32_t*>(tarnic_realloc(nullptr, (size_t(used_) + 1) * sizeof(int32_t), fn_));
    t[0] = -1;
    for (int64_t k = 0; k < used_; ++k) t[k + 1] = least_[head_[k]];
    return t;
  }

 private:
  // Separate arrays: the contacts read only the heads, which stay dense in the cache.
  std::array<int32_t**, 5> arrays() { return {&head_, &next_, &tail_, &size_, &least_}; }

  __attribute__((noinline)) void grow(int64_t n) {
    while (used_ + n >= capacity_) add_block();
    resize();
  }
  // More labels than the reserve foresaw (only bytes outside fg and bg do that): one block more,
  // or the end of a fixed capacity.
  __attribute__((noinline, cold)) void overflow() {
    if (cap_.block <= 0) labelcommon::fail_capacity(fn_);
    add_block();
    resize();
  }
  void add_block() {
    if (cap_.announce) std::putchar('|');
    capacity_ += cap_.block;
    if (capacity_ > INT32_MAX) labelcommon::fail_too_large(fn_);
  }
  void resize() {
    for (int32_t** a : arrays())
      *a = static_cast<int32_t*>(tarnic_realloc(*a, size_t(capacity_) * sizeof(int32_t), fn_));
  }

  const char* fn_;
  Capacity cap_;
  int32_t *head_ = nullptr, *next_ = nullptr, *tail_ = nullptr, *size_ = nullptr, *least_ = nullptr;
  int64_t capacity_ = 0, used_ = 0;
};

struct Run {
  int32_t cs, ce, label;
};

// Every list of runs ends with this entry, which starts and ends beyond every column, so that the
// searches below need no bound.
constexpr Run kLast{INT32_MAX, INT32_MAX, -1};

// Finds the runs of one row, connects each to the runs of the NC neighbour rows (each read from
// its cursor on, which only moves forward) and writes the whole output row: provisional label +
// 1 on the labelled cells of the runs, 0 elsewhere. Writes the runs and kLast to dst and returns
// the position of kLast.
template <int D, int NC, class Input>
Run* label_row(const Input& in, const typename Input::Pixel* row, int32_t cols, uint8_t* scratch,
               int32_t* out, Run* dst, const Run* const (&nb)[NC], Classes& cl) {
  // One clear of the row costs less than a clear of every gap between runs.
  std::fill(out, out + cols, 0);
  const Run* at[NC];  // the cursors, local to the row so that they can stay in registers
  for (int j = 0; j < NC; ++j) at[j] = nb[j];
  in.runs(row, cols, scratch, [&](int32_t cs, int32_t ce) {
    int32_t label = -1, head = -1;
#pragma GCC unroll 4
    for (int j = 0; j < NC; ++j) {
      const Run* p = at[j];
      while (p->ce < cs - D) ++p;
      const Run* q = p;
      for (; q->cs <= ce + D; ++q) {
        // Most contacts are with the class in hand; the first one (head still -1) takes the
        // neighbour's label.
        const int32_t h = cl.head(q->label);
        if (h != head) {
          if (head < 0) {
            label = q->label;
            head = h;
          } else {
            head = cl.unite(head, h);
          }
        }
      }
      // The last run touched may touch the next run of this row too.
      at[j] = q != p ? q - 1 : p;
    }
    if (label < 0) label = cl.fresh();
    *dst++ = Run{cs, ce, label};
    std::fill(out + cs + !in.labelled(row[cs]), out + ce + 1, label + 1);
  });
  *dst = kLast;
  return dst;
}

// Every cell of n holds provisional label + 1, or 0: it becomes its final label, or -1.
inline void finish_cells(const Classes& cl, int32_t* cells, size_t n) {
  int32_t* t = cl.final_table();
  for (size_t i = 0; i < n; ++i) cells[i] = t[cells[i]];
  mem_free(t);
}

inline void check_dimensions(const char* fn, int32_t slices, int32_t rows, int32_t cols) {
  if (slices < 0) tarnic_fail(fn, "slices", "depth should not be negative", nullptr);
  labelcommon::check_dimensions(fn, rows, cols, false);
}

// The runs of the rows of one slice, kept for the slice after it: row r holds runs
// [off[r], off[r+1]), the last of them kLast.
struct Plane {
  Run* runs = nullptr;
  int64_t* off = nullptr;
  int64_t capacity = 0;
  const Run* row(int32_t r) const { return runs + off[r]; }
};

// Labels slices x rows x cols pixels (slices 1: a 2D image) into the new label volume whose
// cells are `cells`, row after row. Cross: 1 (row r of the slice before) or 3 (rows r-1, r and
// r+1 of the slice before).
template <int D, int Cross, class Input>
void label_volume(const char* fn, const Input& in, const typename Input::Pixel* px, int32_t slices,
                  int32_t rows, int32_t cols, const Capacity& cap, int32_t* cells) {
  static_assert(Cross == 1 || Cross == 3, "6- or 26-neighbourhood across slices");
  const size_t plane = size_t(rows) * size_t(cols);
  if (plane == 0 || slices == 0) return;
  Classes cl(fn, cap);
  const int64_t most = Input::most_runs(cols) + 1;  // with kLast
  const Run* const none = &kLast;
  uint8_t* scratch = static_cast<uint8_t*>(tarnic_calloc(size_t(cols), 1, fn));
  if (slices == 1) {
    // Two row buffers in turn: nothing of a row is needed after the row below it.
    Run* buf = static_cast<Run*>(tarnic_calloc(2 * size_t(most), sizeof(Run), fn));
    const Run* prev = none;
    for (int32_t r = 0; r < rows; ++r) {
      if (cap.row_reserve >= 0) cl.reserve(cap.row_reserve);
      if (cap.slice_reserve >= 0 && r == 0) cl.reserve(cap.slice_reserve);
      Run* dst = buf + (r & 1) * most;
      const Run* nb[1] = {prev};
      label_row<D>(in, px + size_t(r) * size_t(cols), cols, scratch,
                   cells + size_t(r) * size_t(cols), dst, nb, cl);
      prev = dst;
    }
    mem_free(buf);
  } else {
    Plane a, b;
    Plane* before = &a;
    Plane* cur = &b;
    for (Plane* p : {&a, &b}) {
      p->capacity = std::max<int64_t>(most, std::min<int64_t>(int64_t(rows) * most, 1 << 16));
      p->runs = static_cast<Run*>(tarnic_calloc(size_t(p->capacity), sizeof(Run), fn));
      p->off = static_cast<int64_t*>(tarnic_calloc(size_t(rows) + 1, sizeof(int64_t), fn));
    }
    for (int32_t s = 0; s < slices; ++s) {
      if (cap.slice_reserve >= 0) cl.reserve(cap.slice_reserve);
      const typename Input::Pixel* sp = px + size_t(s) * plane;
      int32_t* so = cells + size_t(s) * plane;
      for (int32_t r = 0; r < rows; ++r) {
        if (cur->off[r] + most > cur->capacity) {
          cur->capacity = std::max(2 * cur->capacity, cur->off[r] + most);
          cur->runs =
              static_cast<Run*>(tarnic_realloc(cur->runs, size_t(cur->capacity) * sizeof(Run), fn));
        }
        Run* dst = cur->runs + cur->off[r];
        const Run* up = r > 0 ? cur->row(r - 1) : none;
        const typename Input::Pixel* rp = sp + size_t(r) * size_t(cols);
        int32_t* ro = so + size_t(r) * size_t(cols);
        const Run* end;
        if (s == 0) {
          const Run* nb[1] = {up};
          end = label_row<D>(in, rp, cols, scratch, ro, dst, nb, cl);
        } else if constexpr (Cross == 1) {
          const Run* nb[2] = {before->row(r), up};
          end = label_row<D>(in, rp, cols, scratch, ro, dst, nb, cl);
        } else {
          const Run* nb[4] = {r > 0 ? before->row(r - 1) : none, before->row(r),
                              r + 1 < rows ? before->row(r + 1) : none, up};
          end = label_row<D>(in, rp, cols, scratch, ro, dst, nb, cl);
        }
        cur->off[r + 1] = end + 1 - cur->runs;
      }
      std::swap(before, cur);
    }
    for (Plane* p : {&a, &b}) {
      mem_free(p->runs);
      mem_free(p->off);
    }
  }
  mem_free(scratch);
  finish_cells(cl, cells, plane * size_t(slices));
}

}  // namespace pixellabel
}  // namespace tarnic
