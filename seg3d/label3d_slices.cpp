// The slice-by-slice 3D labellers: the engine of label3d_core.h fed one slice at a time, each
// row built from the caller's bytes and labelled at once. One state per family: plain from binary
// slices, stat from grey slices (8- and 16-bit), stat from binary slices.
#include "containers/containers.h"
#include "seg2d/runextract.h"
#include "seg3d/label3d.h"
#include "seg3d/label3d_core.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/linesegmentation3dstat.h"

namespace {

using namespace tarnic::label3d;
using tarnic::extract_runs;
using tarnic::labelcommon::threshold_row;
using Stat32 = Statistics3D<uint32_t>;

// One labelling in progress: the labeller, whether a sequence is open, and which slice must come
// next. first sets open and sets next_slice to 1, each next advances next_slice, and end clears
// open.
template <class R, class Stats>
struct Sequence {
  Labeller3D<R, Stats> lab;
  // Cleared by first before anything is allocated, and cleared again by end; check_open refuses
  // every call while it is false.
  bool open = false;
  int32_t next_slice = 0;  // the slice the next call must bring
};

// There is one state per family, not per neighbourhood, so the cc6 and cc26 entry points of a
// family share it and starting either one abandons whatever sequence the other left open.
Sequence<region3d, NoStats3D> plain_bin;
// The 8-bit and 16-bit grey entry points share this state, so only one grey sequence can be open
// at a time.
Sequence<region3dstat, Stat32> stat_grey;
// Kept apart from stat_grey, so a binary stat sequence and a grey stat sequence can be open
// together.
Sequence<region3dstat, Stat32> stat_bin;

// Picks the empty-volume initialiser at compile time: linesegmentation3d gets the plain one, and
// every other Volume gets the stat one.
template <class Volume>
Volume init() {
  if constexpr (std::is_same_v<Volume, linesegmentation3d>)
    return linesegmentation3d_init();
  else
    return linesegmentation3dstat_init();
}

// fn and step name the entry point and the parameter in the failure report.
void check_dimension(const char* fn, const char* step, int32_t n) {
  if (n < 1 || n > 65535) tarnic_fail(fn, step, "should be in 1..65535", nullptr);
}

// While a sequence is open, the volume's region array is the labelling's, count = capacity.
template <class Seq, class Volume>
void hand_over(Seq& q, Volume* v) {
  // Refreshed after every built slice, so the volume mirrors whatever block and capacity the
  // labeller holds then. check_open compares this pointer with q.lab.regions(), so skipping the
  // copy after a change would make the next call reject the volume.
  v->regions.count = int32_t(q.lab.capacity());
  v->regions.data = q.lab.regions();
}

template <class Seq, class Volume>
void check_open(const Seq& q, const Volume* v, const char* fn) {
  // The pointer comparison ties the state to one volume. A volume left over from an abandoned
  // sequence fails here even while the state is open for a newer volume.
  if (!q.open || v->regions.data != q.lab.regions())
    tarnic_fail(fn, "first", "no labelling in progress for this volume", nullptr);
}

template <class Volume, int N, class Seq, class Extract>
Volume first(Seq& q, int32_t rows, int32_t cols, int32_t slices, int32_t region_capacity,
             int64_t reserve, const char* fn, Extract&& extract) {
  // All three dimensions are checked before open is cleared or any table is allocated.
  check_dimension(fn, "slices", slices);
  check_dimension(fn, "rows", rows);
  check_dimension(fn, "cols", cols);
  // A sequence still open is abandoned: its volume keeps its blocks (its owner frees them); the
  // state starts anew.
  q.open = false;
  Volume v = init<Volume>();
  v.slices = slices;
  v.rows = rows;
  v.cols = cols;
  // Holds one zeroed linesegment3darray per row of the whole volume. The size_t products keep
  // slices*rows out of int32, which 65535*65535 = 4294836225 would overflow.
  v.rowtable = static_cast<linesegment3darray*>(
      tarnic_calloc(size_t(slices) * size_t(rows), sizeof(linesegment3darray), fn));
  v.slicetable =
      static_cast<linesegment3darray**>(tarnic_calloc(size_t(slices), sizeof(void*), fn));
  // slicetable[s] points at the first row entry of slice s, so row r of slice s is
  // slicetable[s][r]. For example, with rows=3, slicetable[1] is rowtable+3.
  for (int32_t s = 0; s < slices; ++s) v.slicetable[s] = v.rowtable + size_t(s) * size_t(rows);
  // The labeller restarts for this volume, which drops any abandoned sequence's labelling. The
  // int64 cast keeps rows+64 out of int32 arithmetic.
  q.lab.start(fn, region_capacity, slices, rows, reserve, int64_t(rows) + 64);
  // first labels slice 0 itself, so it needs slice 0's data; the remaining slices go through next,
  // starting at 1.
  build_slice<N>(q.lab, &v, 0, fn, extract);
  hand_over(q, &v);
  // open is set only after slice 0 is built and the region array handed over.
  q.open = true;
  q.next_slice = 1;
  return v;
}

template <int N, class Seq, class Volume, class Extract>
void next(Seq& q, Volume* v, int32_t slice, int32_t region_capacity, const char* fn,
          Extract&& extract) {
  check_open(q, v, fn);
  // Passes this entry point's name to the labeller, as start received it in first.
  q.lab.named(fn);
  // Slice 0 belongs to first, so with slices=3 only 1 and 2 are accepted here.
  if (slice < 1 || slice >= v->slices)
    tarnic_fail(fn, "slice", "should be in 1..slices-1", nullptr);
  // Slices must come in order without gaps. After first, next(1) then next(2) is valid; calling
  // next(2) first fails here because next_slice is still 1.
  if (slice != q.next_slice)
    tarnic_fail(fn, "slice", "should follow the slice labelled before", nullptr);
  // region_capacity reaches the labeller on every slice, together with the slice count, before the
  // slice is built.
  q.lab.growth_rule(region_capacity, v->slices);
  build_slice<N>(q.lab, v, slice, fn, extract);
  hand_over(q, v);
  // Advanced only after the slice was built and handed over.
  ++q.next_slice;
}

template <class Seq, class Volume>
void end(Seq& q, Volume* v, const char* fn) {
  check_open(q, v, fn);
  q.lab.named(fn);
  finish(q.lab, v);
  // From here on, next and end for this volume fail check_open until a new first starts a
  // sequence.
  q.open = false;
}

// Rows of binary bytes.
auto binary_rows(const uint8_t* data, int32_t cols, uint8_t fg, uint8_t bg) {
  // Generic over the run callback. Row r starts r*cols bytes into the slice, e.g. cols=100, r=2
  // gives offset 200, so data is read as rows of cols bytes laid one after another.
  return [=](int32_t r, auto&& on_run) {
    // data, cols, fg and bg are captured by value, so the lambda does not depend on the caller's
    // locals. The size_t product keeps r*cols out of int32.
    return extract_runs(data + size_t(r) * size_t(cols), cols, fg, bg, on_run);
  };
}

// Rows of grey values, thresholded into a 0/1 row buffer of the volume's cols.
template <class T>
struct GreyRows {
  // buf is allocated once, with c bytes, and reused for every row of the slice.
  GreyRows(const T* d, int32_t c, T l, T h) : data(d), cols(c), lo(l), hi(h) {
    buf = bytearray_alloc(c);
  }
  // Frees buf when the first or next call that built this object returns, so the row buffer lives
  // for one slice only.
  ~GreyRows() { bytearray_free(&buf); }
  template <class OnRun>
  bool operator()(int32_t r, OnRun&& on_run) {
    // Writes grey row r into buf as bytes, comparing each value against lo and hi.
    threshold_row(data + size_t(r) * size_t(cols), cols, lo, hi, buf.data);
    // Scans the thresholded row with fg 1 and bg 0, matching the 0/1 bytes that threshold_row
    // writes.
    return extract_runs(buf.data, cols, 1, 0, on_run);
  }
  const T* data;
  int32_t cols;
  T lo, hi;
  bytearray buf;
};

template <int N, class T>
linesegmentation3dstat grey_first(const T* data, int32_t rows, int32_t cols, T lo, T hi,
                                  int32_t slices, int32_t region_capacity, const char* fn) {
  // cols is checked here, before GreyRows allocates its buffer of cols bytes; first checks it
  // again along with the other dimensions.
  check_dimension(fn, "cols", cols);
  GreyRows<T> g(data, cols, lo, hi);
  // Unlike the binary families, the grey family uses reserve_cc26 for the 26-neighbourhood.
  const int64_t reserve = N == 6 ? reserve_cc6(rows, cols) : reserve_cc26(rows, cols);
  return first<linesegmentation3dstat, N>(stat_grey, rows, cols, slices, region_capacity, reserve,
                                          fn, g);
}
template <int N, class T>
void grey_next(linesegmentation3dstat* v, const T* data, T lo, T hi, int32_t slice,
               int32_t region_capacity, const char* fn) {
  // Checked before GreyRows reads v->cols, so the buffer is sized from the volume of the open
  // sequence; next repeats the check.
  check_open(stat_grey, v, fn);
  GreyRows<T> g(data, v->cols, lo, hi);
  next<N>(stat_grey, v, slice, region_capacity, fn, g);
}

}  // namespace

// ---- plain from binary slices ---------------------------------------------------------------

linesegmentation3d linesegmentation3d_bin_2_ls_cc6_first(const uint8_t* data, int32_t rows,
                                                         int32_t cols, uint8_t fg, uint8_t bg,
                                                         int32_t slices, int32_t region_capacity) {
  // data holds slice 0, and fg and bg go to extract_runs for every row.
  return first<linesegmentation3d, 6>(plain_bin, rows, cols, slices, region_capacity,
                                      reserve_cc6(rows, cols), __func__,
                                      binary_rows(data, cols, fg, bg));
}
// Row length comes from volume->cols, as set by first, not from the two unnamed int32_t
// parameters.
void linesegmentation3d_bin_2_ls_cc6_next(linesegmentation3d* volume, const uint8_t* data, int32_t,
                                          int32_t, uint8_t fg, uint8_t bg, int32_t slice,
                                          int32_t region_capacity) {
  next<6>(plain_bin, volume, slice, region_capacity, __func__,
          binary_rows(data, volume->cols, fg, bg));
}
// Ends the plain binary sequence, whichever neighbourhood started it.
void linesegmentation3d_bin_2_ls_cc6_end(linesegmentation3d* volume) {
  end(plain_bin, volume, __func__);
}
linesegmentation3d linesegmentation3d_bin_2_ls_cc26_first(const uint8_t* data, int32_t rows,
                                                          int32_t cols, uint8_t fg, uint8_t bg,
                                                          int32_t slices, int32_t region_capacity) {
  // Both neighbourhoods keep the reserve (rows x cols)/2 here.
  return first<linesegmentation3d, 26>(plain_bin, rows, cols, slices, region_capacity,
                                       reserve_cc6(rows, cols), __func__,
                                       binary_rows(data, cols, fg, bg));
}
void linesegmentation3d_bin_2_ls_cc26_next(linesegmentation3d* volume, const uint8_t* data, int32_t,
                                           int32_t, uint8_t fg, uint8_t bg, int32_t slice,
                                           int32_t region_capacity) {
  // The same plain_bin state as the cc6 entry points, checked by check_open against this volume.
  next<26>(plain_bin, volume, slice, region_capacity, __func__,
           binary_rows(data, volume->cols, fg, bg));
}
void linesegmentation3d_bin_2_ls_cc26_end(linesegmentation3d* volume) {
  end(plain_bin, volume, __func__);
}

// ---- stat from grey slices ------------------------------------------------------------------

linesegmentation3dstat linesegmentation3dstat_threshbyte_2_ls_cc6_first(
    const uint8_t* data, int32_t rows, int32_t cols, uint8_t thresh_low, uint8_t thresh_high,
    int32_t slices, int32_t region_capacity) {
  // thresh_low and thresh_high become GreyRows' lo and hi for every row of slice 0.
  return grey_first<6>(data, rows, cols, thresh_low, thresh_high, slices, region_capacity,
                       __func__);
}
void linesegmentation3dstat_threshbyte_2_ls_cc6_next(linesegmentation3dstat* volume,
                                                     const uint8_t* data, int32_t, int32_t,
                                                     uint8_t thresh_low, uint8_t thresh_high,
                                                     int32_t slice, int32_t region_capacity) {
  // The volume's cols, as set by first, sizes the row buffer for this slice.
  grey_next<6>(volume, data, thresh_low, thresh_high, slice, region_capacity, __func__);
}
void linesegmentation3dstat_threshbyte_2_ls_cc6_end(linesegmentation3dstat* volume) {
  // stat_grey serves both 8-bit and 16-bit data, so this ends whichever grey sequence is open for
  // volume.
  end(stat_grey, volume, __func__);
}
linesegmentation3dstat linesegmentation3dstat_threshbyte_2_ls_cc26_first(
    const uint8_t* data, int32_t rows, int32_t cols, uint8_t thresh_low, uint8_t thresh_high,
    int32_t slices, int32_t region_capacity) {
  return grey_first<26>(data, rows, cols, thresh_low, thresh_high, slices, region_capacity,
                        __func__);
}
void linesegmentation3dstat_threshbyte_2_ls_cc26_next(linesegmentation3dstat* volume,
                                                      const uint8_t* data, int32_t, int32_t,
                                                      uint8_t thresh_low, uint8_t thresh_high,
                                                      int32_t slice, int32_t region_capacity) {
  grey_next<26>(volume, data, thresh_low, thresh_high, slice, region_capacity, __func__);
}
void linesegmentation3dstat_threshbyte_2_ls_cc26_end(linesegmentation3dstat* volume) {
  end(stat_grey, volume, __func__);
}
linesegmentation3dstat linesegmentation3dstat_threshshort_2_ls_cc6_first(
    const int16_t* data, int32_t rows, int32_t cols, int16_t thresh_low, int16_t thresh_high,
    int32_t slices, int32_t region_capacity) {
  // The same path as the byte version, instantiated with T = int16_t for data and both thresholds.
  return grey_first<6>(data, rows, cols, thresh_low, thresh_high, slices, region_capacity,
                       __func__);
}
void linesegmentation3dstat_threshshort_2_ls_cc6_next(linesegmentation3dstat* volume,
                                                      const int16_t* data, int32_t, int32_t,
                                                      int16_t thresh_low, int16_t thresh_high,
                                                      int32_t slice, int32_t region_capacity) {
  // Each 16-bit slice is thresholded row by row into the same byte buffer as the 8-bit path.
  grey_next<6>(volume, data, thresh_low, thresh_high, slice, region_capacity, __func__);
}
void linesegmentation3dstat_threshshort_2_ls_cc6_end(linesegmentation3dstat* volume) {
  end(stat_grey, volume, __func__);
}
linesegmentation3dstat linesegmentation3dstat_threshshort_2_ls_cc26_first(
    const int16_t* data, int32_t rows, int32_t cols, int16_t thresh_low, int16_t thresh_high,
    int32_t slices, int32_t region_capacity) {
  return grey_first<26>(data, rows, cols, thresh_low, thresh_high, slices, region_capacity,
                        __func__);
}
void linesegmentation3dstat_threshshort_2_ls_cc26_next(linesegmentation3dstat* volume,
                                                       const int16_t* data, int32_t, int32_t,
                                                       int16_t thresh_low, int16_t thresh_high,
                                                       int32_t slice, int32_t region_capacity) {
  grey_next<26>(volume, data, thresh_low, thresh_high, slice, region_capacity, __func__);
}
void linesegmentation3dstat_threshshort_2_ls_cc26_end(linesegmentation3dstat* volume) {
  // Shares stat_grey with the byte entry points.
  end(stat_grey, volume, __func__);
}

// ---- stat from binary slices ----------------------------------------------------------------

linesegmentation3dstat linesegmentation3dstat_bin_2_ls_cc6_first(const uint8_t* data, int32_t rows,
                                                                 int32_t cols, uint8_t fg,
                                                                 uint8_t bg, int32_t slices,
                                                                 int32_t region_capacity) {
  // Uses the stat_bin state, the stat volume type and binary rows.
  return first<linesegmentation3dstat, 6>(stat_bin, rows, cols, slices, region_capacity,
                                          reserve_cc6(rows, cols), __func__,
                                          binary_rows(data, cols, fg, bg));
}
void linesegmentation3dstat_bin_2_ls_cc6_next(linesegmentation3dstat* volume, const uint8_t* data,
                                              int32_t, int32_t, uint8_t fg, uint8_t bg,
                                              int32_t slice, int32_t region_capacity) {
  // Row length again comes from volume->cols, not from the unnamed parameters.
  next<6>(stat_bin, volume, slice, region_capacity, __func__,
          binary_rows(data, volume->cols, fg, bg));
}
void linesegmentation3dstat_bin_2_ls_cc6_end(linesegmentation3dstat* volume) {
  // Closes only stat_bin; an open grey sequence in stat_grey is not touched.
  end(stat_bin, volume, __func__);
}
linesegmentation3dstat linesegmentation3dstat_bin_2_ls_cc26_first(const uint8_t* data, int32_t rows,
                                                                  int32_t cols, uint8_t fg,
                                                                  uint8_t bg, int32_t slices,
                                                                  int32_t region_capacity) {
  // Both neighbourhoods keep the reserve (rows x cols)/2 here.
  return first<linesegmentation3dstat, 26>(stat_bin, rows, cols, slices, region_capacity,
                                           reserve_cc6(rows, cols), __func__,
                                           binary_rows(data, cols, fg, bg));
}
void linesegmentation3dstat_bin_2_ls_cc26_next(linesegmentation3dstat* volume, const uint8_t* data,
                                               int32_t, int32_t, uint8_t fg, uint8_t bg,
                                               int32_t slice, int32_t region_capacity) {
  // Slices must follow in order from 1, as next checks against next_slice.
  next<26>(stat_bin, volume, slice, region_capacity, __func__,
           binary_rows(data, volume->cols, fg, bg));
}
void linesegmentation3dstat_bin_2_ls_cc26_end(linesegmentation3dstat* volume) {
  // After this, a new sequence in this family needs a fresh first call.
  end(stat_bin, volume, __func__);
}
