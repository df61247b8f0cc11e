#include "morphology/runshapes.h"

#include <algorithm>

#include "containers/error.h"
#include "memory/mem.h"
#include "morphology/bitrows.h"
#include "morphology/doubling.h"
#include "morphology/rundilate_core.h"

namespace rd = tarnic::rundilate;
using image = linesegmentation2dstat;

namespace {

using tarnic::bitrows::Steps;

// The steps that add(steps) adds, on bit rows, when the image has at least per_word runs per word
// of them; returns whether they ran.
template <class Add>
bool on_bits(image* img, double per_word, Add add, const char* fn) {
  if (!tarnic::bitrows::dense(img->rowtable, img->rows, img->cols, per_word)) return false;
  tarnic::bitrows::run_steps(img->rowtable, img->rows, img->cols, add, fn);
  return true;
}

void check(int32_t v, const char* name, const char* fn) {
  if (v < 0) tarnic_fail(fn, name, "should not be negative", nullptr);
}

// A vertical radius beyond the image's height reaches no further row.
int64_t rows_reach(const image* img, int64_t n) {
  return std::min<int64_t>(n, std::max(img->rows - 1, 0));
}

// Rows i-d and i+d widened by width(d) for d = 0..n, a negative width leaving the distance out.
template <class Width>
void window(image* img, int64_t n, Width width, const char* fn) {
  rd::Plan plan(img->rows, img->cols, 1, false, fn);
  for (int64_t d = 0, reach = rows_reach(img, n); d <= reach; ++d) {
    const int64_t w = width(d);
    if (w < 0) continue;
    plan.add(0, -d, -w, w);
    if (d > 0) plan.add(0, d, -w, w);
  }
  rd::dilate_rows(img->rowtable, img->rows, img->cols, plan);
}

// Rows i-b and i+b, with row i widened by centre (none when negative); a pair substitutes row i
// for a partner outside the image.
void partners(image* img, int64_t b, int64_t centre, bool pair, const char* fn) {
  namespace br = tarnic::bitrows;
  // One neighbour-row pass; two rows alone are a cheap merge, so they take bits only on denser
  // images.
  if (on_bits(
          img, centre < 0 ? br::kDensePairs : br::kDensePass,
          [&](Steps& s) { s.add(b, centre, false, pair); }, fn))
    return;
  rd::Plan plan(img->rows, img->cols, 1, pair, fn);
  if (centre >= 0) plan.add(0, 0, -centre, centre);
  plan.add(0, -b, 0, 0);
  plan.add(0, b, 0, 0);
  rd::dilate_rows(img->rowtable, img->rows, img->cols, plan);
}

// Each row in its own array: runs closer than 2a + 1 columns merge, so the count only drops.
void widen_rows(image* img, int64_t a) {
  const int32_t w = int32_t(std::min<int64_t>(a, int64_t(img->cols) + 1));
  rd::widen_rows(img->rowtable, img->rows, img->cols, -w, w);
}

}  // namespace

void linesegmentation2dstat_dilate_hline(image* img, int32_t a) {
  check(a, "a", __func__);
  widen_rows(img, a);
}
void linesegmentation2dstat_dilate_hline1(image* img) { widen_rows(img, 1); }

void linesegmentation2dstat_dilate_vline(image* img, int32_t n) {
  check(n, "n", __func__);
  window(
      img, n, [](int64_t) { return 0; }, __func__);
}
void linesegmentation2dstat_dilate_vline1(image* img) {
  window(
      img, 1, [](int64_t) { return 0; }, __func__);
}

void linesegmentation2dstat_dilate_vpair(image* img, int32_t b) {
  check(b, "b", __func__);
  partners(img, b, -1, true, __func__);
}
void linesegmentation2dstat_dilate_vpair1(image* img) { partners(img, 1, -1, true, __func__); }

void linesegmentation2dstat_dilate_diamond_step(image* img, int32_t b) {
  check(b, "b", __func__);
  partners(img, b, b, false, __func__);
}
void linesegmentation2dstat_dilate_cross1(image* img) { partners(img, 1, 1, false, __func__); }

void linesegmentation2dstat_dilate_rect(image* img, int32_t n, int32_t a) {
  check(n, "n", __func__);
  check(a, "a", __func__);
  window(
      img, n, [a](int64_t) { return a; }, __func__);
}
void linesegmentation2dstat_dilate_square1(image* img) {
  window(
      img, 1, [](int64_t) { return 1; }, __func__);
}

void linesegmentation2dstat_dilate_rhombus(image* img, int32_t n, int32_t a) {
  check(n, "n", __func__);
  check(a, "a", __func__);
  window(
      img, std::min(n, a), [a](int64_t d) { return a - d; }, __func__);
}

void linesegmentation2dstat_dilate_cross(image* img, int32_t n, int32_t a) {
  check(n, "n", __func__);
  check(a, "a", __func__);
  window(
      img, n, [a](int64_t d) { return d == 0 ? a : 0; }, __func__);
}

void linesegmentation2dstat_dilate_vline_steps(image* img, int32_t a) {
  check(a, "a", __func__);
  const int64_t reach = rows_reach(img, a);
  // On bit rows all the steps are streamed at once, so that the rows go into bits and back once.
  if (reach > 0 && on_bits(
                       img, tarnic::bitrows::kDenseSequence,
                       [&](Steps& s) { tarnic::bitrows::add_window(s, reach, 0); }, __func__))
    return;
  tarnic::doubling(
      reach, [img] { linesegmentation2dstat_dilate_vline1(img); },
      [img] { linesegmentation2dstat_dilate_vpair1(img); },
      [img](int64_t b) { linesegmentation2dstat_dilate_vpair(img, int32_t(b)); });
}

void linesegmentation2dstat_dilate_rect_steps(image* img, int32_t a, int32_t b) {
  check(a, "a", __func__);
  check(b, "b", __func__);
  // The same rows as hline(b) then vline_steps(a), in one pass: the window widens its rows once
  // and takes about three unions a row whatever its height, where the steps take one pass each.
  linesegmentation2dstat_dilate_rect(img, a, b);
}

void linesegmentation2dstat_dilate_diamond_steps(image* img, int32_t a) {
  check(a, "a", __func__);
  // A diamond of radius rows + cols covers the whole image from any pixel.
  const int64_t reach = std::min<int64_t>(a, int64_t(img->rows) + img->cols);
  if (reach > 0 && on_bits(
                       img, tarnic::bitrows::kDenseSequence,
                       [&](Steps& s) {
                         tarnic::doubling(
                             reach, [&] { s.add(1, 1, false, false); },
                             [&] { s.add(1, 1, false, false); },
                             [&](int64_t b) { s.add(b, b, false, false); });
                       },
                       __func__))
    return;
  tarnic::doubling(
      reach, [img] { linesegmentation2dstat_dilate_cross1(img); },
      [img] { linesegmentation2dstat_dilate_cross1(img); },
      [img](int64_t b) { linesegmentation2dstat_dilate_diamond_step(img, int32_t(b)); });
}
