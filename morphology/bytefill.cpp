#include "morphology/bytefill.h"

#include <algorithm>
#include <cstring>

#include "containers/containers.h"
#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/hole_rules.h"
#include "pixellabel/pixellabel.h"

namespace {

// A background component's size and bounding box (slice, row, column).
struct extent {
  uint64_t size;
  int32_t lo[3], hi[3];
};

// Calls f(line, start, end, label) for each run of equal labels of the S x R x C label cells,
// line = the linear row index (slice x R + row).
template <class F>
void label_runs(const int32_t* labels, int64_t lines, int64_t C, F&& f) {
  for (int64_t line = 0; line < lines; ++line) {
    const int32_t* l = labels + line * C;
    for (int64_t c = 0; c < C;) {
      const int32_t L = l[c];
      int64_t e = c + 1;
      while (e < C && l[e] == L) ++e;
      if (L >= 0) f(line, c, e, L);
      c = e;
    }
  }
}

// Fills the selected components of the cells (S x R x C, one block) from their relabelled
// background labels 0..n-1.
void fill_labelled(uint8_t* cells, const int32_t* labels, int64_t S, int64_t R, int64_t C,
                   int32_t n, bool three, uint8_t fg, int32_t keep, const char* fn) {
  if (n <= 0) return;
  extent* ext = static_cast<extent*>(tarnic_calloc(size_t(n), sizeof(extent), fn));
  const int32_t last[3] = {int32_t(S - 1), int32_t(R - 1), int32_t(C - 1)};
  for (int32_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) ext[i].lo[a] = last[a];
  label_runs(labels, S * R, C, [&](int64_t line, int64_t c, int64_t e, int32_t L) {
    extent& x = ext[L];
    x.size += uint64_t(e - c);
    const int32_t at[3] = {int32_t(line / R), int32_t(line % R), int32_t(c)};
    for (int a = 0; a < 3; ++a) {
      x.lo[a] = std::min(x.lo[a], at[a]);
      x.hi[a] = std::max(x.hi[a], a == 2 ? int32_t(e - 1) : at[a]);
    }
  });
  tarnic::hole* holes =
      static_cast<tarnic::hole*>(tarnic_calloc(size_t(n), sizeof(tarnic::hole), fn));
  int64_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    const extent& x = ext[i];
    const bool candidate = three ? tarnic::hole_candidate(x.lo[0], x.hi[0], S, x.lo[1], x.hi[1], R,
                                                          x.lo[2], x.hi[2], C)
                                 : tarnic::hole_candidate(x.lo[1], x.hi[1], R, x.lo[2], x.hi[2], C);
    if (candidate) holes[count++] = tarnic::hole{x.size, i};
  }
  mem_free(ext);
  uint8_t* fill = static_cast<uint8_t*>(tarnic_calloc(size_t(n), 1, fn));
  tarnic::holes_select(holes, count, keep, fill);
  mem_free(holes);
  if (count > std::max<int64_t>(keep, 0))
    label_runs(labels, S * R, C, [&](int64_t line, int64_t c, int64_t e, int32_t L) {
      if (fill[L]) std::memset(cells + line * C + c, fg, size_t(e - c));
    });
  mem_free(fill);
}

}  // namespace

void bytematrix_fill_holes(bytematrix* img, uint8_t fg, uint8_t bg, int32_t keep) {
  if (img->rows <= 0 || img->cols <= 0) return;
  // The roles are exchanged: the labeller's foreground is the image's background.
  intmatrix labels = bin_2_intmatrix_cc4(img->data, img->rows, img->cols, bg, fg, -2);
  const int32_t n = intmatrix_relabel(&labels, -1);
  fill_labelled(img->data, labels.data, 1, img->rows, img->cols, n, false, fg, keep, __func__);
  intmatrix_free(&labels);
}

void bytematrix3d_fill_holes(bytematrix3d* vol, uint8_t fg, uint8_t bg, int32_t keep) {
  if (vol->slices <= 0 || vol->rows <= 0 || vol->cols <= 0) return;
  intmatrix3d labels =
      bin_2_intmatrix3d_cc6(vol->data, vol->slices, vol->rows, vol->cols, bg, fg, -2);
  const int32_t n = intmatrix3d_relabel(&labels, -1);
  fill_labelled(vol->data, labels.data, vol->slices, vol->rows, vol->cols, n, true, fg, keep,
                __func__);
  intmatrix3d_free(&labels);
}
