#include "morphology/rundilate3d.h"

#include <algorithm>
#include <cstring>

#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/rundilate_core.h"

namespace rd = tarnic::rundilate;

namespace {

using Run = linesegment3d;

// A slice as it was before the call: its runs row after row in one block, row r at
// runs[off[r]..off[r+1]).
struct SavedSlice {
  Run* runs = nullptr;
  int64_t capacity = 0;
  int64_t* off = nullptr;
};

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
  const int32_t slots = std::min(plan.slices_before_, slices - 1) + 1;
  auto* ring = static_cast<SavedSlice*>(tarnic_calloc(size_t(slots), sizeof(SavedSlice), fn));
  for (int32_t i = 0; i < slots; ++i)
    ring[i].off = static_cast<int64_t*>(tarnic_calloc(size_t(rows) + 1, sizeof(int64_t), fn));
  rd::RowWork<Run> w(plan, cols);

  for (int32_t s = 0; s < slices; ++s) {
    linesegment3darray* const slice = v->slicetable[s];
    SavedSlice& saved = ring[s % slots];
    int64_t total = 0;
    for (int32_t r = 0; r < rows; ++r) total += slice[r].count;
    if (total > saved.capacity) {
      saved.capacity = std::max(total, 2 * saved.capacity);
      saved.runs =
          static_cast<Run*>(tarnic_realloc(saved.runs, size_t(saved.capacity) * sizeof(Run), fn));
    }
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
        const SavedSlice& from = ring[q % slots];
        *n = int32_t(from.off[p + 1] - from.off[p]);
        return from.runs + from.off[p];
      };
      const Run* result = nullptr;
      const int32_t out = rd::dilate_row(plan, cols, row_at, w, &result);
      tarnic::setops::store_row(&slice[r], result, out, fn);
    }
  }
  for (int32_t i = 0; i < slots; ++i) {
    mem_free(ring[i].runs);
    mem_free(ring[i].off);
  }
  mem_free(ring);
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
