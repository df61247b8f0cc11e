#include "morphology/bytefill.h"

#include <algorithm>
#include <cstring>

#include "containers/containers.h"
#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/hole_rules.h"
#include "pixellabel/pixellabel.h"
#include "seg2d/runextract.h"

namespace {

// A background component's size and bounding box (slice, row, column).
struct extent {
  uint64_t size;
  int32_t lo[3], hi[3];
};

// Calls f(line, start, end, label) for every run of bg cells (line = slice x R + row, end
// exclusive). Every cell of a run carries its component's label, so the label image is read
// once per run, never cell by cell.
template <class F>
void bg_runs(const uint8_t* cells, const int32_t* labels, int64_t lines, int64_t C, uint8_t bg,
             F&& f) {
  for (int64_t line = 0; line < lines; ++line) {
    const int64_t at = line * C;
    tarnic::extract_runs<true>(cells + at, int32_t(C), bg, uint8_t(bg ^ 1),
                               [&](int32_t s, int32_t e) { f(line, s, e + 1, labels[at + s]); });
  }
}

// Fills the selected background components of the cells (S x R x C, one block) from the
// labeller's labels of the background. The labels are provisional; they are numbered 0..n-1
// here over the runs, which spares the passes over every cell that renumbering the label image
// would take.
void fill_labelled(uint8_t* cells, const int32_t* labels, int64_t S, int64_t R, int64_t C,
                   bool three, uint8_t fg, uint8_t bg, int32_t keep, const char* fn) {
  const int64_t lines = S * R;
  int32_t top = -1;
  bg_runs(cells, labels, lines, C, bg,
          [&](int64_t, int64_t, int64_t, int32_t L) { top = std::max(top, L); });
  if (top < 0) return;
  int32_t* index = static_cast<int32_t*>(tarnic_calloc(size_t(top) + 1, sizeof(int32_t), fn));
  bg_runs(cells, labels, lines, C, bg, [&](int64_t, int64_t, int64_t, int32_t L) { index[L] = 1; });
  int32_t n = 0;
  for (int32_t L = 0; L <= top; ++L)
    if (index[L]) index[L] = n++;

  extent* ext = static_cast<extent*>(tarnic_calloc(size_t(n), sizeof(extent), fn));
  const int32_t last[3] = {int32_t(S - 1), int32_t(R - 1), int32_t(C - 1)};
  for (int32_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) ext[i].lo[a] = last[a];
  bg_runs(cells, labels, lines, C, bg, [&](int64_t line, int64_t c, int64_t e, int32_t L) {
    extent& x = ext[index[L]];
    x.size += uint64_t(e - c);
    const int32_t lo[3] = {int32_t(line / R), int32_t(line % R), int32_t(c)};
    const int32_t hi[3] = {lo[0], lo[1], int32_t(e - 1)};
    for (int a = 0; a < 3; ++a) {
      x.lo[a] = std::min(x.lo[a], lo[a]);
      x.hi[a] = std::max(x.hi[a], hi[a]);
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
    bg_runs(cells, labels, lines, C, bg, [&](int64_t line, int64_t c, int64_t e, int32_t L) {
      if (fill[index[L]]) std::memset(cells + line * C + c, fg, size_t(e - c));
    });
  mem_free(fill);
  mem_free(index);
}

}  // namespace

void bytematrix_fill_holes(bytematrix* img, uint8_t fg, uint8_t bg, int32_t keep) {
  if (img->rows <= 0 || img->cols <= 0) return;
  // The roles are exchanged: the labeller's foreground is the image's background.
  intmatrix labels = bin_2_intmatrix_cc4(img->data, img->rows, img->cols, bg, fg, -2);
  fill_labelled(img->data, labels.data, 1, img->rows, img->cols, false, fg, bg, keep, __func__);
  intmatrix_free(&labels);
}

void bytematrix3d_fill_holes(bytematrix3d* vol, uint8_t fg, uint8_t bg, int32_t keep) {
  if (vol->slices <= 0 || vol->rows <= 0 || vol->cols <= 0) return;
  intmatrix3d labels =
      bin_2_intmatrix3d_cc6(vol->data, vol->slices, vol->rows, vol->cols, bg, fg, -2);
  fill_labelled(vol->data, labels.data, vol->slices, vol->rows, vol->cols, true, fg, bg, keep,
                __func__);
  intmatrix3d_free(&labels);
}
