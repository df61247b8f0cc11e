// The named 2D run labellers: thin instantiations of the engine in label2d_core.h.
#include "seg2d/label2d.h"

#include "containers/containers.h"
#include "seg2d/label2d_core.h"

namespace {

using namespace tarnic::label2d;
using tarnic::extract_runs;

using Stat32 = Statistics<uint32_t>;
using Stat64 = Statistics<int64_t>;

// Region array, nregions and totals of a compacting labelling.
template <class Sum, class L, class Image>
void finish_stats(L& lab, Image* im) {
  // Sum is picked by the caller (uint32_t for the 32-bit statistics, int64_t for the big ones);
  // each total is then converted to the type of its image field through decltype, so one helper
  // serves both image kinds.
  Sum ls, px, pe;
  // The labeller fills the region array and the three totals through the pointers; its return
  // value is the region count that becomes nregions.
  const int64_t n = lab.finish_compact(&im->regions, &ls, &px, &pe);
  im->nregions = decltype(im->nregions)(n);
  im->linesegments = decltype(im->linesegments)(ls);
  im->pixels = decltype(im->pixels)(px);
  im->perimeter = decltype(im->perimeter)(pe);
}

// The region array of an earlier labelling is released, or taken over when it can serve again.
template <class R, class Stats, int N, class Image>
void label_stored(Image* im, int32_t region_capacity, const char* fn) {
  // The old array is detached before the labeller is built and handed to it as previous, so the
  // image never keeps a pointer the labeller may take over or release; count 0 leaves the image
  // with no regions meanwhile.
  R* previous = im->regions.data;
  im->regions.count = 0;
  im->regions.data = nullptr;
  Labeller<R, Stats, N> lab(fn, region_capacity, im->rows, im->cols, most_runs(im), previous);
  label_rows(lab, im);
  // Compact statistics give a region count and totals; NoStats gives a plain region array and
  // nregions 0. Sum is uint32_t only for Stat32, so Stat64 images are summed in int64_t.
  if constexpr (Stats::compact) {
    using Sum = std::conditional_t<std::is_same_v<Stats, Stat32>, uint32_t, int64_t>;
    finish_stats<Sum>(lab, im);
  } else {
    lab.finish_plain(&im->regions);
    im->nregions = 0;
  }
}

// A new image of rows x cols labelled while extract(k, on_run) delivers the runs of each row.
template <class Image, class R, class Stats, int N, class Extract>
Image label_built(int32_t rows, int32_t cols, int32_t region_capacity, const char* fn,
                  Extract&& extract) {
  Image im{};
  im.rows = rows;
  im.cols = cols;
  // The run bound is (cols + 1) / 2, computed in int64_t so that cols near INT32_MAX cannot
  // overflow: for cols 5 it is 3, the runs at columns 0, 2 and 4 of an alternating row.
  Labeller<R, Stats, N> lab(fn, region_capacity, rows, cols, (int64_t(cols) + 1) / 2);
  // build_rows is given the labeller, the size, fn and extract, the source of each row's runs;
  // what it returns becomes the image's row table.
  im.rowtable = build_rows<Labeller<R, Stats, N>, linesegment2darray>(lab, rows, cols, fn, extract);
  if constexpr (Stats::compact) {
    // Only linesegmentation2dstat reaches this branch from here, so the totals are summed in
    // uint32_t.
    finish_stats<uint32_t>(lab, &im);
  } else {
    lab.finish_plain(&im.regions);
    im.nregions = 0;
  }
  return im;
}

template <class Image, class R, class Stats, int N>
Image label_bin(const uint8_t* image, int32_t rows, int32_t cols, uint8_t fg, uint8_t bg,
                int32_t region_capacity, const char* fn) {
  // Dimensions are checked before anything is built; Stats::compact is passed, so the stat images
  // are checked as label_thresh checks them and the plain ones are not.
  check_dimensions(fn, rows, cols, Stats::compact);
  return label_built<Image, R, Stats, N>(
      rows, cols, region_capacity, fn, [&](int32_t k, auto&& on_run) {
        // Row k starts k x cols bytes in; the product is taken in size_t, so an image of 50000 x
        // 50000 does not overflow int.
        extract_runs(image + size_t(k) * size_t(cols), cols, fg, bg, on_run);
      });
}

template <int N, class T>
linesegmentation2dstat label_thresh(const T* pixels, int32_t rows, int32_t cols, T lo, T hi,
                                    int32_t region_capacity, const char* fn) {
  // Checked before bytearray_alloc, so a refused size allocates nothing.
  check_dimensions(fn, rows, cols, true);
  // One flag row of cols bytes serves every row; threshold_row overwrites all of it, so nothing
  // carries over from the row before.
  bytearray buf = bytearray_alloc(cols);
  linesegmentation2dstat im = label_built<linesegmentation2dstat, region2dstat, Stat32, N>(
      rows, cols, region_capacity, fn, [&](int32_t k, auto&& on_run) {
        threshold_row(pixels + size_t(k) * size_t(cols), cols, lo, hi, buf.data);
        // The flags are 1 inside [lo, hi] and 0 outside, so the runs are taken with fg 1 and bg 0.
        extract_runs(buf.data, cols, 1, 0, on_run);
      });
  bytearray_free(&buf);
  return im;
}

}  // namespace

void linesegmentation2d_cc4(linesegmentation2d* image, int32_t region_capacity) {
  // __func__ puts each public function's own name into the labeller's messages.
  label_stored<region2d, NoStats, 4>(image, region_capacity, __func__);
}
void linesegmentation2d_cc8(linesegmentation2d* image, int32_t region_capacity) {
  label_stored<region2d, NoStats, 8>(image, region_capacity, __func__);
}

linesegmentation2d linesegmentation2d_bin_2_ls_cc4(const uint8_t* image, int32_t rows, int32_t cols,
                                                   uint8_t fg, uint8_t bg,
                                                   int32_t region_capacity) {
  // The bin variants build a new image from raw bytes; the stored variants above relabel an image
  // that already has its rows.
  return label_bin<linesegmentation2d, region2d, NoStats, 4>(image, rows, cols, fg, bg,
                                                             region_capacity, __func__);
}
linesegmentation2d linesegmentation2d_bin_2_ls_cc8(const uint8_t* image, int32_t rows, int32_t cols,
                                                   uint8_t fg, uint8_t bg,
                                                   int32_t region_capacity) {
  return label_bin<linesegmentation2d, region2d, NoStats, 8>(image, rows, cols, fg, bg,
                                                             region_capacity, __func__);
}

void linesegmentation2dstatbig_cc4(linesegmentation2dstatbig* image, int32_t region_capacity) {
  label_stored<region2dstatbig, Stat64, 4>(image, region_capacity, __func__);
}
void linesegmentation2dstatbig_cc8(linesegmentation2dstatbig* image, int32_t region_capacity) {
  label_stored<region2dstatbig, Stat64, 8>(image, region_capacity, __func__);
}

void linesegmentation2dstat_cc4(linesegmentation2dstat* image, int32_t region_capacity) {
  label_stored<region2dstat, Stat32, 4>(image, region_capacity, __func__);
}
void linesegmentation2dstat_cc8(linesegmentation2dstat* image, int32_t region_capacity) {
  label_stored<region2dstat, Stat32, 8>(image, region_capacity, __func__);
}

linesegmentation2dstat linesegmentation2dstat_threshbyte_2_ls_cc4(const uint8_t* pixels,
                                                                  int32_t rows, int32_t cols,
                                                                  uint8_t thresh_low,
                                                                  uint8_t thresh_high,
                                                                  int32_t region_capacity) {
  // T is deduced from pixels, so the thresholds are compared in the pixel type: unsigned for bytes
  // here, signed for int16 below.
  return label_thresh<4>(pixels, rows, cols, thresh_low, thresh_high, region_capacity, __func__);
}
linesegmentation2dstat linesegmentation2dstat_threshbyte_2_ls_cc8(const uint8_t* pixels,
                                                                  int32_t rows, int32_t cols,
                                                                  uint8_t thresh_low,
                                                                  uint8_t thresh_high,
                                                                  int32_t region_capacity) {
  return label_thresh<8>(pixels, rows, cols, thresh_low, thresh_high, region_capacity, __func__);
}

linesegmentation2dstat linesegmentation2dstat_threshshort_2_ls_cc4(const int16_t* pixels,
                                                                   int32_t rows, int32_t cols,
                                                                   int16_t thresh_low,
                                                                   int16_t thresh_high,
                                                                   int32_t region_capacity) {
  return label_thresh<4>(pixels, rows, cols, thresh_low, thresh_high, region_capacity, __func__);
}
linesegmentation2dstat linesegmentation2dstat_threshshort_2_ls_cc8(const int16_t* pixels,
                                                                   int32_t rows, int32_t cols,
                                                                   int16_t thresh_low,
                                                                   int16_t thresh_high,
                                                                   int32_t region_capacity) {
  return label_thresh<8>(pixels, rows, cols, thresh_low, thresh_high, region_capacity, __func__);
}

linesegmentation2dstat linesegmentation2dstat_bin_2_ls_cc4(const uint8_t* pixels, int32_t rows,
                                                           int32_t cols, uint8_t fg, uint8_t bg,
                                                           int32_t region_capacity) {
  return label_bin<linesegmentation2dstat, region2dstat, Stat32, 4>(pixels, rows, cols, fg, bg,
                                                                    region_capacity, __func__);
}
linesegmentation2dstat linesegmentation2dstat_bin_2_ls_cc8(const uint8_t* pixels, int32_t rows,
                                                           int32_t cols, uint8_t fg, uint8_t bg,
                                                           int32_t region_capacity) {
  return label_bin<linesegmentation2dstat, region2dstat, Stat32, 8>(pixels, rows, cols, fg, bg,
                                                                    region_capacity, __func__);
}
