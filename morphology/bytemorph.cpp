#include "morphology/bytemorph.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "containers/error.h"
#include "memory/mem.h"
#include "seg2d/runextract.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Value operations: one pass over the rows of a volume, with a rule per cell.

template <class Rule>
void each_voxel(bytematrix3d* vol, const bytematrix3d* mask, const char* fn, Rule rule) {
  if (mask && (mask->slices < vol->slices || mask->rows < vol->rows || mask->cols < vol->cols))
    tarnic_fail(fn, "mask", "should be at least as large as the volume", nullptr);
  for (int32_t s = 0; s < vol->slices; ++s)
    for (int32_t r = 0; r < vol->rows; ++r) {
      uint8_t* v = vol->slicetable[s][r];
      const uint8_t* m = mask ? mask->slicetable[s][r] : v;
      for (int32_t c = 0; c < vol->cols; ++c) v[c] = rule(v[c], m[c]);
    }
}

// ---------------------------------------------------------------------------------------------
// Dilation. Every element row is turned into runs of column offsets (spans); every image row
// into its runs of fg cells, kept in a ring for as long as a later output row can reach it.
// An output row is then the union of each reaching input run widened by each span of the
// element row that joins them: input run [s, e] and span [a, b] cover the columns s-b .. e-a.
// The same core serves 2D (one slice) and 3D, and the mask and offset forms.

struct span {
  int64_t a, b;
};
struct elemrow {
  int64_t ds, dr;  // element slice and row less the centre's
  int32_t first, count;
};
struct run32 {
  int32_t s, e;
};

// The spans of one element row, for a mask row (cells equal to 1) ...
template <class Emit>
void row_spans(const uint8_t* cells, int32_t cols, int32_t centercol, Emit&& emit) {
  int32_t c = 0;
  while (c < cols) {
    if (cells[c] != 1) {
      ++c;
      continue;
    }
    const int32_t a = c;
    while (c < cols && cells[c] == 1) ++c;
    emit(int64_t(a) - centercol, int64_t(c - 1) - centercol);
  }
}

// ... and for an offset row: read until the end mark or the row's length, whichever comes
// first (a full row has no end mark); consecutive offsets join one span.
template <class Emit>
void row_spans(const int32_t* offsets, int32_t cols, int32_t, Emit&& emit) {
  int64_t a = 0, b = 0;
  bool open = false;
  for (int32_t k = 0; k < cols && offsets[k] != structoffsets_end; ++k) {
    const int64_t o = offsets[k];
    if (open && o == b + 1) {
      b = o;
      continue;
    }
    if (open) emit(a, b);
    a = b = o;
    open = true;
  }
  if (open) emit(a, b);
}

// Geometry of an element of either form, 2D as one slice.
template <class E>
struct geometry {
  static constexpr bool three =
      std::is_same_v<E, structelem3d> || std::is_same_v<E, structoffsets3d>;
  static int64_t slices(const E& e) {
    if constexpr (three)
      return e.slices;
    else
      return 1;
  }
  static int64_t centerslice(const E& e) {
    if constexpr (three)
      return e.centerslice;
    else
      return 0;
  }
};

// The element rows and spans that can reach inside an image of S x R x C cells.
struct element_runs {
  elemrow* rows = nullptr;
  span* spans = nullptr;
  int32_t nrows = 0;
  int64_t behind = 0, ahead = 0;  // farthest input row before / after the output row, linearly

  ~element_runs() {
    mem_free(rows);
    mem_free(spans);
  }
};

template <class E>
void collect(const E& e, int64_t S, int64_t R, int64_t C, element_runs* out, const char* fn) {
  using g = geometry<E>;
  const int64_t es = g::slices(e), cs = g::centerslice(e);
  tarnic::structelem_check(fn, es, e.rows, e.cols, cs, e.centerrow, e.centercol);
  // Two passes over the element: count, then fill.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t nrows = 0, nspans = 0;
    for (int64_t s = 0; s < es; ++s)
      for (int64_t r = 0; r < e.rows; ++r) {
        const int64_t ds = s - cs, dr = r - e.centerrow;
        if (ds <= -S || ds >= S || dr <= -R || dr >= R) continue;
        const int32_t first = nspans;
        row_spans(e.rowtable[s * e.rows + r], e.cols, e.centercol, [&](int64_t a, int64_t b) {
          if (a > C - 1 || b < 1 - C) return;  // never meets a column of the image
          if (pass) out->spans[nspans] = span{a, b};
          ++nspans;
        });
        if (nspans == first) continue;
        if (pass) {
          out->rows[nrows] = elemrow{ds, dr, first, nspans - first};
          const int64_t d = ds * R + dr;
          out->behind = std::max(out->behind, -d);
          out->ahead = std::max(out->ahead, d);
        }
        ++nrows;
      }
    if (!pass) {
      out->rows = static_cast<elemrow*>(tarnic_calloc(size_t(nrows), sizeof(elemrow), fn));
      out->spans = static_cast<span*>(tarnic_calloc(size_t(nspans), sizeof(span), fn));
    }
    out->nrows = nrows;
  }
}

// Dilates the S x R x C cells reached through slicetable (2D: one slice) in place.
template <class E>
void dilate(uint8_t** const* slicetable, int64_t S, int64_t R, int64_t C, const E& element,
            uint8_t fg, uint8_t bg, const char* fn) {
  element_runs el;
  collect(element, S, R, C, &el, fn);
  const int64_t T = S * R;
  if (T == 0 || C == 0) return;
  const int64_t W = std::min(T, el.behind + el.ahead + 1);  // ring of input rows
  const int64_t cap = (C + 1) / 2;                          // most runs in one row
  size_t cells = 0;
  if (__builtin_mul_overflow(size_t(W), size_t(cap), &cells))
    tarnic_fail(fn, "mem_calloc", "size overflows", nullptr);
  run32* ring = static_cast<run32*>(tarnic_calloc(cells, sizeof(run32), fn));
  int32_t* count = static_cast<int32_t*>(tarnic_calloc(size_t(W), sizeof(int32_t), fn));
  const uint8_t other = uint8_t(fg ^ 1);
  int64_t extracted = 0;  // input rows 0 .. extracted-1 have been taken into the ring
  for (int64_t i = 0; i < S; ++i)
    for (int64_t j = 0; j < R; ++j) {
      const int64_t L = i * R + j, until = std::min(T, L + el.ahead + 1);
      for (; extracted < until; ++extracted) {
        const int64_t slot = extracted % W;
        run32* runs = ring + slot * cap;
        int32_t n = 0;
        tarnic::extract_runs<true>(slicetable[extracted / R][extracted % R], int32_t(C), fg, other,
                                   [&](int32_t s, int32_t e) {
                                     runs[n++] = run32{s, e};
                                   });
        count[slot] = n;
      }
      uint8_t* out = slicetable[i][j];
      std::memset(out, bg, size_t(C));
      for (int32_t g = 0; g < el.nrows; ++g) {
        const elemrow& er = el.rows[g];
        const int64_t si = i + er.ds, rj = j + er.dr;
        if (si < 0 || si >= S || rj < 0 || rj >= R) continue;
        const int64_t slot = (si * R + rj) % W;
        const run32* runs = ring + slot * cap;
        const int32_t n = count[slot];
        const span* sp = el.spans + er.first;
        for (int32_t k = 0; k < er.count; ++k)
          for (int32_t q = 0; q < n; ++q) {
            const int64_t lo = std::max<int64_t>(0, runs[q].s - sp[k].b);
            const int64_t hi = std::min<int64_t>(C - 1, runs[q].e - sp[k].a);
            if (lo <= hi) std::memset(out + lo, fg, size_t(hi - lo + 1));
          }
      }
    }
  mem_free(ring);
  mem_free(count);
}

}  // namespace

void bytematrix3d_swap_value(bytematrix3d* vol, uint8_t fg, uint8_t bg) {
  each_voxel(vol, nullptr, __func__, [=](uint8_t v, uint8_t) { return v == fg ? bg : fg; });
}

void bytematrix3d_copy_value(bytematrix3d* vol, const bytematrix3d* mask, uint8_t fg) {
  each_voxel(vol, mask, __func__, [=](uint8_t v, uint8_t m) { return m == fg ? fg : v; });
}

void bytematrix3d_copy_other(bytematrix3d* vol, const bytematrix3d* mask, uint8_t fg) {
  each_voxel(vol, mask, __func__, [=](uint8_t v, uint8_t m) { return m != fg ? fg : v; });
}

void bytematrix_dilate(bytematrix* img, const structelem* element, uint8_t fg, uint8_t bg) {
  dilate(&img->rowtable, 1, img->rows, img->cols, *element, fg, bg, __func__);
}

void bytematrix_dilate_offsets(bytematrix* img, const structoffsets* element, uint8_t fg,
                               uint8_t bg) {
  dilate(&img->rowtable, 1, img->rows, img->cols, *element, fg, bg, __func__);
}

void bytematrix3d_dilate(bytematrix3d* vol, const structelem3d* element, uint8_t fg, uint8_t bg) {
  dilate(vol->slicetable, vol->slices, vol->rows, vol->cols, *element, fg, bg, __func__);
}

void bytematrix3d_dilate_offsets(bytematrix3d* vol, const structoffsets3d* element, uint8_t fg,
                                 uint8_t bg) {
  dilate(vol->slicetable, vol->slices, vol->rows, vol->cols, *element, fg, bg, __func__);
}
