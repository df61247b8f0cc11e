// The label-image utilities, one code path over intmatrix and intmatrix3d (a 2D matrix is a
// volume of one slice), and the value operations on binary byte images.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "containers/containers.h"
#include "containers/error.h"
#include "memory/mem.h"
#include "pixellabel/pixellabel.h"

namespace {

int32_t slices_of(const intmatrix&) { return 1; }
int32_t slices_of(const intmatrix3d& m) { return m.slices; }
int32_t* row_of(const intmatrix& m, int32_t, int32_t r) { return m.rowtable[r]; }
int32_t* row_of(const intmatrix3d& m, int32_t s, int32_t r) { return m.slicetable[s][r]; }
uint8_t* row_of(const bytematrix& m, int32_t, int32_t r) { return m.rowtable[r]; }
uint8_t* row_of(const bytematrix3d& m, int32_t s, int32_t r) { return m.slicetable[s][r]; }

template <class M>
size_t cells_of(const M& m) {
  return size_t(slices_of(m)) * size_t(m.rows) * size_t(m.cols);
}

// Calls f(cell) for every cell, slice by slice, row by row, through the row tables.
template <class M, class F>
void each_cell(const M& m, F&& f) {
  for (int32_t s = 0; s < slices_of(m); ++s)
    for (int32_t r = 0; r < m.rows; ++r) {
      int32_t* row = row_of(m, s, r);
      for (int32_t c = 0; c < m.cols; ++c) f(row[c]);
    }
}

// A cell holds a label when it is 0 or more and not the background.
inline bool is_label(int32_t v, int32_t background) { return v >= 0 && v != background; }

template <class M>
int32_t relabel(M* m, int32_t background) {
  if (cells_of(*m) == 0) return 0;
  // The table is sized by the largest label, not the largest cell: a background above every
  // label (INT32_MAX, say) must not size it.
  int32_t top = -1;
  each_cell(*m, [&](int32_t v) {
    if (is_label(v, background) && v > top) top = v;
  });
  if (top < 0) return 0;
  const size_t entries = size_t(top) + 1;
  if (entries <= cells_of(*m)) {
    int32_t* flag = static_cast<int32_t*>(tarnic_calloc(entries, sizeof(int32_t), __func__));
    each_cell(*m, [&](int32_t v) {
      if (is_label(v, background)) flag[v] = 1;
    });
    int32_t n = 0;
    for (size_t i = 0; i < entries; ++i)
      if (flag[i]) flag[i] = n++;
    if (size_t(n) != entries)
      each_cell(*m, [&](int32_t& v) {
        if (is_label(v, background)) v = flag[v];
      });
    mem_free(flag);
    return n;
  }
  // Labels far above the cell count: the distinct labels, sorted, instead of a table by value.
  size_t k = 0;
  each_cell(*m, [&](int32_t v) { k += is_label(v, background); });
  int32_t* seen = static_cast<int32_t*>(tarnic_calloc(k, sizeof(int32_t), __func__));
  k = 0;
  each_cell(*m, [&](int32_t v) {
    if (is_label(v, background)) seen[k++] = v;
  });
  std::sort(seen, seen + k);
  const size_t n = size_t(std::unique(seen, seen + k) - seen);
  each_cell(*m, [&](int32_t& v) {
    if (is_label(v, background)) v = int32_t(std::lower_bound(seen, seen + n, v) - seen);
  });
  mem_free(seen);
  return int32_t(n);
}

// The window around a cell, clipped to the matrix, per axis {slices, rows, cols}: [lo, hi].
struct Window {
  int64_t lo[3], hi[3];
  bool empty() const { return lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]; }
};

template <class M>
Window window(const M& m, const int32_t (&centre)[3], const int32_t (&radius)[3]) {
  const int64_t size[3] = {slices_of(m), m.rows, m.cols};
  Window w;
  for (int a = 0; a < 3; ++a) {
    w.lo[a] = std::max<int64_t>(0, int64_t(centre[a]) - radius[a]);
    w.hi[a] = std::min<int64_t>(size[a] - 1, int64_t(centre[a]) + radius[a]);
  }
  return w;
}

// The first cell of the window for which take(cell) holds, else -1.
template <class M, class Take>
int32_t first_in(const M& m, const Window& w, Take&& take) {
  if (w.empty()) return -1;
  for (int64_t s = w.lo[0]; s <= w.hi[0]; ++s)
    for (int64_t r = w.lo[1]; r <= w.hi[1]; ++r) {
      const int32_t* row = row_of(m, int32_t(s), int32_t(r));
      for (int64_t c = w.lo[2]; c <= w.hi[2]; ++c)
        if (take(row[c])) return row[c];
    }
  return -1;
}

template <class M>
int32_t find_label(const M& m, const int32_t (&centre)[3], const int32_t (&radius)[3]) {
  return first_in(m, window(m, centre, radius), [](int32_t v) { return v != -1; });
}

template <class M>
int32_t find_large_label(M* m, const int32_t (&centre)[3], const int32_t (&radius)[3],
                         int32_t min_size) {
  const int32_t n = relabel(m, -1);
  if (n == 0) return -1;
  int64_t* size = static_cast<int64_t*>(tarnic_calloc(size_t(n), sizeof(int64_t), __func__));
  each_cell(*m, [&](int32_t v) {
    if (v >= 0) ++size[v];
  });
  const int32_t found = first_in(*m, window(*m, centre, radius),
                                 [&](int32_t v) { return v >= 0 && size[v] > min_size; });
  mem_free(size);
  return found;
}

template <class B, class M>
void label_to_bytes(const M& m, B* out, int32_t label, uint8_t fg, uint8_t bg) {
  for (int32_t s = 0; s < slices_of(m); ++s)
    for (int32_t r = 0; r < m.rows; ++r) {
      const int32_t* in = row_of(m, s, r);
      uint8_t* o = row_of(*out, s, r);
      for (int32_t c = 0; c < m.cols; ++c) o[c] = in[c] == label ? fg : bg;
    }
}

// Every cell of img for which pick(img cell, mask cell) holds becomes v, cell by cell over img.
template <class Pick>
void set_where(bytematrix* img, const bytematrix* mask, uint8_t v, Pick&& pick) {
  for (int32_t r = 0; r < img->rows; ++r) {
    uint8_t* o = img->rowtable[r];
    const uint8_t* k = mask->rowtable[r];
    for (int32_t c = 0; c < img->cols; ++c) o[c] = pick(o[c], k[c]) ? v : o[c];
  }
}

}  // namespace

int32_t intmatrix_relabel(intmatrix* m, int32_t background) { return relabel(m, background); }
int32_t intmatrix3d_relabel(intmatrix3d* m, int32_t background) { return relabel(m, background); }

int32_t intmatrix_find_label(const intmatrix* m, int32_t row, int32_t col, int32_t radius) {
  return find_label(*m, {0, row, col}, {0, radius, radius});
}
int32_t intmatrix3d_find_label(const intmatrix3d* m, int32_t slice, int32_t row, int32_t col,
                               int32_t radius) {
  return find_label(*m, {slice, row, col}, {radius, radius, radius});
}

int32_t intmatrix_find_large_label(intmatrix* m, int32_t row, int32_t col, int32_t row_radius,
                                   int32_t col_radius, int32_t min_size) {
  return find_large_label(m, {0, row, col}, {0, row_radius, col_radius}, min_size);
}
int32_t intmatrix3d_find_large_label(intmatrix3d* m, int32_t slice, int32_t row, int32_t col,
                                     int32_t slice_radius, int32_t row_radius, int32_t col_radius,
                                     int32_t min_size) {
  return find_large_label(m, {slice, row, col}, {slice_radius, row_radius, col_radius}, min_size);
}

bytematrix intmatrix_2_bytematrix(const intmatrix* m, int32_t label, uint8_t fg, uint8_t bg) {
  bytematrix out = bytematrix_alloc(m->rows, m->cols);
  label_to_bytes(*m, &out, label, fg, bg);
  return out;
}
bytematrix3d intmatrix3d_2_bytematrix3d(const intmatrix3d* m, int32_t label, uint8_t fg,
                                        uint8_t bg) {
  bytematrix3d out = bytematrix3d_alloc(m->slices, m->rows, m->cols);
  label_to_bytes(*m, &out, label, fg, bg);
  return out;
}

void bytematrix_swap_value(bytematrix* img, uint8_t fg, uint8_t bg) {
  for (int32_t r = 0; r < img->rows; ++r) {
    uint8_t* o = img->rowtable[r];
    for (int32_t c = 0; c < img->cols; ++c) o[c] = o[c] == fg ? bg : fg;
  }
}
void bytematrix_copy_value(bytematrix* img, const bytematrix* mask, uint8_t fg) {
  set_where(img, mask, fg, [fg](uint8_t, uint8_t k) { return k == fg; });
}
void bytematrix_copy_other(bytematrix* img, const bytematrix* mask, uint8_t fg) {
  set_where(img, mask, fg, [fg](uint8_t, uint8_t k) { return k != fg; });
}
