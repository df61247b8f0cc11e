#include "morphology/rundilate3d.h"

#include <algorithm>
#include <cstring>

#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/rundilate_core.h"

namespace rd = tarnic::rundilate;
namespace so = tarnic::setops;

namespace {

using Run = linesegment3d;

// Runs of a slice, row after row in one block: row r at runs[off[r]..off[r+1]).
struct SavedSlice {
  Run* runs = nullptr;
  int64_t capacity = 0;
  int64_t* off = nullptr;
  // Room for n more runs behind the first `used`.
  Run* reserve(int64_t used, int64_t n, const char* fn) {
    if (used + n > capacity) {
      capacity = std::max(used + n, 2 * capacity);
      runs = static_cast<Run*>(tarnic_realloc(runs, size_t(capacity) * sizeof(Run), fn));
    }
    return runs + used;
  }
  const Run* row(int32_t r, int32_t* n) const {
    *n = int32_t(off[r + 1] - off[r]);
    return runs + off[r];
  }
};

// Saved slices, slice q in slot q % slots.
class SliceRing {
 public:
  SliceRing(int32_t slots, int32_t rows, const char* fn) : slots_(slots) {
    slot_ = static_cast<SavedSlice*>(tarnic_calloc(size_t(slots), sizeof(SavedSlice), fn));
    for (int32_t i = 0; i < slots; ++i)
      slot_[i].off = static_cast<int64_t*>(tarnic_calloc(size_t(rows) + 1, sizeof(int64_t), fn));
  }
  ~SliceRing() {
    for (int32_t i = 0; i < slots_; ++i) {
      mem_free(slot_[i].runs);
      mem_free(slot_[i].off);
    }
    mem_free(slot_);
  }
  SliceRing(const SliceRing&) = delete;
  SliceRing& operator=(const SliceRing&) = delete;
  SavedSlice& operator[](int64_t q) const { return slot_[q % slots_]; }

 private:
  SavedSlice* slot_;
  int32_t slots_;
};

// A box: every slice distance -before..after contributes its rows at distances a..b, all with
// one entry, in one pass (the cube and every cuboid of ones).
struct Box {
  int32_t before, after, a, b, lo, hi;
};

bool box_of(const rd::Plan& plan, Box* box) {
  if (plan.layers_ != 1 || plan.count_ < 2) return false;
  const rd::Plan::Item& first = plan.items_[0];
  Box x{0, 0, first.d, first.d, first.lo, first.hi};
  int32_t dsmin = first.ds, dsmax = first.ds;
  for (int32_t i = 0; i < plan.count_; ++i) {
    const rd::Plan::Item& it = plan.items_[i];
    if (it.lo != x.lo || it.hi != x.hi) return false;
    x.a = std::min(x.a, it.d);
    x.b = std::max(x.b, it.d);
    dsmin = std::min(dsmin, it.ds);
    dsmax = std::max(dsmax, it.ds);
  }
  // An element names each slice and row distance once in a pass: as many items as the grid
  // has cells fill it.
  if (int64_t(plan.count_) != (int64_t(dsmax) - dsmin + 1) * (int64_t(x.b) - x.a + 1)) return false;
  if (dsmin > 0 || dsmax < 0) return false;
  x.before = -dsmin;
  x.after = dsmax;
  *box = x;
  return true;
}

// The box by its rows first: the union of each slice's window of rows r+a..r+b, made once per
// slice and row when the slice comes within reach (still unchanged in the volume), and each
// output row the merge of the windows of its slices, shifted by the entry.
template <class Volume>
void dilate_box(Volume* v, const Box& box, const char* fn) {
  const int32_t slices = v->slices, rows = v->rows, cols = v->cols;
  const int32_t before = std::min(box.before, slices - 1), after = std::min(box.after, slices - 1);
  SliceRing windows(before + after + 1, rows, fn);
  const size_t width = size_t(so::max_runs(cols));
  Run* tmp[2] = {static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn)),
                 static_cast<Run*>(tarnic_calloc(width, sizeof(Run), fn))};
  const size_t nsrc = size_t(before) + size_t(after) + 1;
  auto* src = static_cast<rd::Source<Run>*>(tarnic_calloc(nsrc, sizeof(rd::Source<Run>), fn));
  auto* nstart = static_cast<int32_t*>(tarnic_calloc(nsrc, 4, fn));
  int32_t ready = 0;  // the windows of the slices below this one are made
  for (int32_t s = 0; s < slices; ++s) {
    for (; ready <= std::min(s + after, slices - 1); ++ready) {
      SavedSlice& w = windows[ready];
      const linesegment3darray* const slice = v->slicetable[ready];
      for (int32_t r = 0; r < rows; ++r) {
        const int32_t r0 = std::max(0, r + box.a), r1 = std::min(rows - 1, r + box.b);
        int32_t n = 0, cur = 0;
        int64_t bound = 0;
        for (int32_t q = r0; q <= r1; ++q) bound += slice[q].count;
        Run* dst = w.reserve(w.off[r], std::min<int64_t>(bound, int64_t(width)), fn);
        if (r0 <= r1) {
          n = slice[r0].count;
          if (n) std::memcpy(tmp[cur], slice[r0].data, size_t(n) * sizeof(Run));
        }
        for (int32_t q = r0 + 1; q <= r1; ++q) {
          n = so::union_runs(tmp[cur], n, slice[q].data, slice[q].count, tmp[1 - cur]);
          cur = 1 - cur;
        }
        if (n) std::memcpy(dst, tmp[cur], size_t(n) * sizeof(Run));
        w.off[r + 1] = w.off[r] + n;
      }
    }
    for (int32_t r = 0; r < rows; ++r) {
      int32_t k = 0;
      int64_t L = -1;
      for (int32_t q = std::max(0, s - before); q <= std::min(slices - 1, s + after); ++q) {
        int32_t n = 0;
        const Run* runs = windows[q].row(r, &n);
        if (!n) continue;
        src[k++] = rd::Source<Run>{runs, runs + n, box.lo, box.hi};
        L = std::max<int64_t>(L, int64_t(runs[n - 1].columnend) + box.hi);
      }
      L = std::min<int64_t>(L, cols - 1);
      const int32_t out = L >= 0 ? rd::merge(src, nstart, k, int32_t(L), tmp[0]) : 0;
      so::store_row(&v->slicetable[s][r], tmp[0], out, fn);
    }
  }
  mem_free(tmp[0]);
  mem_free(tmp[1]);
  mem_free(src);
  mem_free(nstart);
}

// The slices are rewritten from the first, each row in place; the slices before and the current
// one are read from a ring of saved slices, the slices after from the volume, which still holds
// them unchanged.
template <class Volume>
void dilate_volume(Volume* v, const rd::Plan& plan) {
  const char* fn = plan.fn_;
  const int32_t slices = v->slices, rows = v->rows, cols = v->cols;
  if (slices <= 0 || rows <= 0) return;
  if (cols <= 0 || plan.count_ == 0) {
    for (int64_t k = 0; k < int64_t(slices) * rows; ++k) v->rowtable[k].count = 0;
    return;
  }
  Box box;
  if (box_of(plan, &box)) {
    dilate_box(v, box, fn);
    return;
  }
  SliceRing ring(std::min(plan.slices_before_, slices - 1) + 1, rows, fn);
  rd::RowWork<Run> w(plan, cols);
  for (int32_t s = 0; s < slices; ++s) {
    linesegment3darray* const slice = v->slicetable[s];
    SavedSlice& saved = ring[s];
    int64_t total = 0;
    for (int32_t r = 0; r < rows; ++r) total += slice[r].count;
    saved.reserve(0, total, fn);
    for (int32_t r = 0; r < rows; ++r) {
      saved.off[r + 1] = saved.off[r] + slice[r].count;
      if (slice[r].count)
        std::memcpy(saved.runs + saved.off[r], slice[r].data, size_t(slice[r].count) * sizeof(Run));
    }
    for (int32_t r = 0; r < rows; ++r) {
      auto row_at = [&](const rd::Plan::Item& it, int32_t* n) -> const Run* {
        const int64_t q = int64_t(s) + it.ds, p = int64_t(r) + it.d;
        if (q < 0 || q >= slices || p < 0 || p >= rows) return nullptr;
        if (q > s) {
          *n = v->slicetable[q][p].count;
          return v->slicetable[q][p].data;
        }
        return ring[q].row(int32_t(p), n);
      };
      const Run* result = nullptr;
      const int32_t out = rd::dilate_row(plan, cols, row_at, w, &result);
      so::store_row(&slice[r], result, out, fn);
    }
  }
}

template <class Volume>
void dilate_by(Volume* v, const structsegments3d* se, bool all_layers, const char* fn) {
  if (se->layers < 1) tarnic_fail(fn, "layers", "should be at least 1", nullptr);
  if (se->slicesbefore < 0 || se->slicesafter < 0)
    tarnic_fail(fn, "slices", "should not be negative", nullptr);
  if (se->rowsbefore < 0 || se->rowsafter < 0)
    tarnic_fail(fn, "rows", "should not be negative", nullptr);
  const int32_t layers = all_layers ? se->layers : 1;
  rd::Plan plan(v->rows, v->cols, layers, false, fn);
  // Only slices and rows within the volume's depth and height can contribute.
  const int32_t sreach = v->slices - 1, rreach = v->rows - 1;
  auto add_row = [&](structsegment*** table, int32_t ds, int32_t dr, int32_t ssign, int32_t rsign) {
    if (structsegment_is_empty(table[0][ds][dr])) return;  // an element row without runs
    for (int32_t l = 0; l < layers; ++l) {
      const structsegment& e = table[l][ds][dr];
      if (!structsegment_is_empty(e)) plan.add(l, ssign * ds, int64_t(rsign) * dr, e.start, e.end);
    }
  };
  auto add_slice = [&](structsegment*** above, structsegment*** below, int32_t ds, int32_t sign) {
    for (int32_t dr = 0; dr <= se->rowsbefore && dr <= rreach; ++dr)
      add_row(above, ds, dr, sign, -1);
    for (int32_t dr = 1; dr <= se->rowsafter && dr <= rreach; ++dr) add_row(below, ds, dr, sign, 1);
  };
  for (int32_t ds = 0; ds <= se->slicesbefore && ds <= sreach; ++ds)
    add_slice(se->beforebefore, se->beforeafter, ds, -1);
  for (int32_t ds = 1; ds <= se->slicesafter && ds <= sreach; ++ds)
    add_slice(se->afterbefore, se->afterafter, ds, 1);
  dilate_volume(v, plan);
}

}  // namespace

void linesegmentation3d_dilate(linesegmentation3d* vol, const structsegments3d* se) {
  dilate_by(vol, se, true, __func__);
}
void linesegmentation3d_dilate(linesegmentation3dstat* vol, const structsegments3d* se) {
  dilate_by(vol, se, true, __func__);
}
void linesegmentation3d_dilate_layer0(linesegmentation3d* vol, const structsegments3d* se) {
  dilate_by(vol, se, false, __func__);
}
void linesegmentation3d_dilate_layer0(linesegmentation3dstat* vol, const structsegments3d* se) {
  dilate_by(vol, se, false, __func__);
}
