// Morphology on runs: the set operations and hole filling of 2D stat images, against OpenCV's
// bytewise operations and scipy's binary_fill_holes on the same images, in the same run.
//
// The run operations start from runs and end with runs: building the runs from bytes and
// rasterising them back are not timed (nor is the copy of the operand each call works on). The
// second operand is the image mirrored left to right.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench_report.h"
#include "containers/containers.h"
#include "morphology/bytemorph.h"
#include "morphology/rundilate.h"
#include "morphology/runelem.h"
#include "morphology/runshapes.h"
#include "morphology/setops2d.h"
#include "seg2d/linesegmentation2dstat.h"

#ifdef TARNIC_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace bench {
namespace {

using stat_image = linesegmentation2dstat;

// The runs of the image and of its mirror, and the mirror's bytes, kept for the current class.
struct Inputs : Keep {
  // `a` holds the runs of the image, and `b` holds the runs of its left-right mirror.
  stat_image a{}, b{};
  // The mirror's bytes are kept as the second operand of the OpenCV bitwise benchmarks.
  std::vector<uint8_t> mirror;
  // `Keep` has a virtual destructor (the `override` requires it), so the slot can free the runs
  // through a `Keep*`. The vector frees itself.
  ~Inputs() override {
    linesegmentation2dstat_free(&a);
    linesegmentation2dstat_free(&b);
  }
};

// The inputs are built only while the "morph_runs" slot is empty. `cls` is read only then, so the
// cached inputs are those of the class the slot was filled for.
Inputs& inputs(const ImageClass& cls) {
  Keep*& slot = keep_slot("morph_runs");
  if (!slot) {
    const Image& im = image(cls);
    auto* in = new Inputs;
    in->mirror.resize(im.pixels());
    // Output column c takes source column `cols - 1 - c`: with 4 columns, column 0 takes 3 and
    // column 3 takes 0. The `size_t` casts keep `r * cols` from overflowing `int32_t`.
    for (int32_t r = 0; r < im.rows; ++r)
      for (int32_t c = 0; c < im.cols; ++c)
        in->mirror[size_t(r) * im.cols + size_t(c)] =
            im.binary[size_t(r) * im.cols + size_t(im.cols - 1 - c)];
    // 255 is foreground and 0 is background, as in the byte images.
    in->a = linesegmentation2dstat_bin_2_ls(im.binary.data(), im.rows, im.cols, 255, 0);
    in->b = linesegmentation2dstat_bin_2_ls(in->mirror.data(), im.rows, im.cols, 255, 0);
    slot = in;
  }
  return *static_cast<Inputs*>(slot);
}

// Sums the per-row run counts over all rows.
int64_t run_count(const stat_image& img) {
  int64_t n = 0;
  for (int32_t r = 0; r < img.rows; ++r) n += img.rowtable[r].count;
  return n;
}

// body(copy of a, copy of b) once per iteration; the copies are made and released untimed.
template <class Body>
void on_copies(benchmark::State& state, const ImageClass& cls, Body body) {
  const Image& im = image(cls);
  Inputs& in = inputs(cls);
  int64_t runs = 0;
  const long faults = page_faults();
  for (auto _ : state) {
    state.PauseTiming();
    // Fresh copies every iteration, because the run operations rewrite their operands in place.
    stat_image a = linesegmentation2dstat_copy(&in.a), b = linesegmentation2dstat_copy(&in.b);
    state.ResumeTiming();
    body(&a, &b);
    // Counting the result's runs and freeing the copies are kept out of the timing as well.
    state.PauseTiming();
    runs = run_count(a);
    linesegmentation2dstat_free(&a);
    linesegmentation2dstat_free(&b);
    state.ResumeTiming();
  }
  finish(state, im, faults);
  // `runs_out` describes the last iteration's result only; `runs_in` is the uncopied first
  // operand.
  state.counters["runs_in"] = double(run_count(in.a));
  state.counters["runs_out"] = double(runs);
}

void runs_union(benchmark::State& state, const ImageClass& cls) {
  on_copies(state, cls, [](stat_image* a, stat_image* b) { linesegmentation2dstat_union(a, b); });
}
void runs_intersection(benchmark::State& state, const ImageClass& cls) {
  on_copies(state, cls,
            [](stat_image* a, stat_image* b) { linesegmentation2dstat_intersection(a, b); });
}
void runs_difference(benchmark::State& state, const ImageClass& cls) {
  on_copies(state, cls,
            [](stat_image* a, stat_image* b) { linesegmentation2dstat_difference(a, b); });
}
void runs_fill_holes(benchmark::State& state, const ImageClass& cls) {
  QuietStdout quiet;  // the labelling of the background prints "|" per growth
  // The second operand is unused here, but `on_copies` still copies it untimed each iteration.
  on_copies(state, cls,
            [](stat_image* a, stat_image*) { linesegmentation2dstat_fill_holes(a, 0); });
}

// scipy in a child process on the same bytes; the child times its own calls (CPU time, best of
// three, into an output array it reuses and into a new one per call) and the benchmark reports
// them as the counters "seconds" and "new_seconds", their page faults as "faults" and
// "new_faults".
void scipy_fill_holes(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  // The bytes are written once per invocation and removed after the loop, so every child process
  // in the loop reads the same file.
  const std::string raw = temp_path(cls.name + ".raw");
  if (FILE* f = std::fopen(raw.c_str(), "wb")) {
    std::fwrite(im.binary.data(), 1, im.binary.size(), f);
    std::fclose(f);
  }
  const std::string script = std::string(TARNIC_SOURCE_DIR) + "/bench/fill_holes_scipy.py";
  // The trailing 3 is passed to the script; the comment above calls it the best of three. Stderr
  // is merged into the pipe, so an error message from Python fails the numeric parse instead of
  // being lost.
  const std::string cmd = "/usr/bin/python3 " + script + " " + raw + " " + std::to_string(im.rows) +
                          " " + std::to_string(im.cols) + " 3 2>&1";
  double seconds = NAN, new_seconds = NAN, filled = NAN, faults = NAN, new_faults = NAN;
  for (auto _ : state) {
    // A new Python process for each iteration. The benchmark's own time therefore includes
    // interpreter start-up, which is why the summary uses the child's counters instead.
    FILE* p = popen(cmd.c_str(), "r");
    // A failed start or a short parse sets `seconds` to NaN. Each iteration overwrites all the
    // values, so only the last iteration's outcome decides whether the benchmark is skipped and
    // what it reports.
    if (!p || std::fscanf(p, "%lf %lf %lf %lf %lf", &seconds, &new_seconds, &filled, &faults,
                          &new_faults) != 5)
      seconds = NAN;
    if (p) pclose(p);
  }
  std::remove(raw.c_str());
  if (std::isnan(seconds)) {
    state.SkipWithError("scipy not available through /usr/bin/python3");
    return;
  }
  state.counters["seconds"] = seconds;
  state.counters["new_seconds"] = new_seconds;
  state.counters["faults"] = faults;
  state.counters["new_faults"] = new_faults;
  state.counters["filled"] = filled;
}

// The elements of the dilation benchmarks: squares of side 3, 15 and 51 and the disc of radius 10,
// centred.
struct Shape {
  // The element side is `2 * radius + 1`: square3 has radius 1 (side 3), square15 radius 7,
  // square51 radius 25, and disc10 radius 10 (a 21 x 21 frame).
  const char* name;
  int32_t radius;
  bool disc;
};
constexpr Shape kShapes[] = {
    {"square3", 1, false}, {"square15", 7, false}, {"square51", 25, false}, {"disc10", 10, true}};

structelem make_element(const Shape& s) {
  const int32_t n = 2 * s.radius + 1;
  structelem e = structelem_alloc(n, n, s.radius, s.radius);
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) {
      const int32_t dr = r - s.radius, dc = c - s.radius;
      // Every cell of a square is set. A disc keeps `dr² + dc² <= r²`: with r = 10, (6, 8) gives
      // 100 and is kept, while the corner (10, 10) gives 200 and is cleared.
      e.rowtable[r][c] = !s.disc || dr * dr + dc * dc <= s.radius * s.radius;
    }
  return e;
}

// Declared ahead because `bytes_dilate` uses it before `kFixed` and `fixed_element` are defined.
structelem element_of(int i);

// The byte dilation of the same element, in place on a copy of the bytes.
template <int S>
void bytes_dilate(benchmark::State& state, const ImageClass& cls) {
  // `S` is an `element_of` index, so this runs only for the shapes in `kShapes`. The copy restores
  // the input untimed, since the dilation works in place.
  const Image& im = image(cls);
  structelem e = element_of(S);
  bytematrix m = bytematrix_alloc(im.rows, im.cols);
  const long faults = page_faults();
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(im.binary.begin(), im.binary.end(), m.data);
    state.ResumeTiming();
    bytematrix_dilate(&m, &e, 255, 0);
  }
  finish(state, im, faults);
  bytematrix_free(&m);
  structelem_free(&e);
}

// The fixed shapes, each with the element it equals: rows i-d and i+d widened by width(d) for
// d = 0..n (a negative width leaves the distance out).
struct Fixed {
  const char* name;
  void (*run)(stat_image*);
  int32_t n;
  int32_t (*width)(int32_t d);
};
const Fixed kFixed[] = {
    {"square1", linesegmentation2dstat_dilate_square1, 1, [](int32_t) { return 1; }},
    {"cross1", linesegmentation2dstat_dilate_cross1, 1, [](int32_t d) { return d ? 0 : 1; }},
    {"hline5", [](stat_image* i) { linesegmentation2dstat_dilate_hline(i, 5); }, 0,
     [](int32_t) { return 5; }},
    {"vline5", [](stat_image* i) { linesegmentation2dstat_dilate_vline(i, 5); }, 5,
     [](int32_t) { return 0; }},
    {"vpair2", [](stat_image* i) { linesegmentation2dstat_dilate_vpair(i, 2); }, 2,
     [](int32_t d) { return d == 2 ? 0 : -1; }},
    {"diamond_step2", [](stat_image* i) { linesegmentation2dstat_dilate_diamond_step(i, 2); }, 2,
     [](int32_t d) { return d == 0   ? 2
                            : d == 2 ? 0
                                     : -1; }},
    {"rect5_5", [](stat_image* i) { linesegmentation2dstat_dilate_rect(i, 5, 5); }, 5,
     [](int32_t) { return 5; }},
    {"cross5_5", [](stat_image* i) { linesegmentation2dstat_dilate_cross(i, 5, 5); }, 5,
     [](int32_t d) { return d ? 0 : 5; }},
    {"rhombus10_10", [](stat_image* i) { linesegmentation2dstat_dilate_rhombus(i, 10, 10); }, 10,
     [](int32_t d) { return 10 - d; }},
    {"vline_steps25", [](stat_image* i) { linesegmentation2dstat_dilate_vline_steps(i, 25); }, 25,
     [](int32_t) { return 0; }},
    {"rect_steps50_50", [](stat_image* i) { linesegmentation2dstat_dilate_rect_steps(i, 50, 50); },
     50, [](int32_t) { return 50; }},
    {"diamond_steps25", [](stat_image* i) { linesegmentation2dstat_dilate_diamond_steps(i, 25); },
     25, [](int32_t d) { return 25 - d; }},
};
// These counts size the index ranges that `element_of`, `add_dilations` and `add_fixed_shapes`
// use.
constexpr int kShapeCount = int(sizeof kShapes / sizeof kShapes[0]);
constexpr int kFixedCount = int(sizeof kFixed / sizeof kFixed[0]);

structelem fixed_element(const Fixed& f) {
  int32_t a = 0;
  // `a` starts at 0, so an element whose rows are mostly absent still has at least one column.
  for (int32_t d = 0; d <= f.n; ++d) a = std::max(a, f.width(d));
  // The element is (2n + 1) x (2a + 1) with its origin at the centre (n, a). For example,
  // rhombus10_10 gives 21 x 21 at (10, 10), hline5 gives 1 x 11, and vpair2 gives 5 x 1.
  structelem e = structelem_alloc(2 * f.n + 1, 2 * a + 1, f.n, a);
  for (int32_t d = -f.n; d <= f.n; ++d)
    for (int32_t c = -f.width(std::abs(d)); c <= f.width(std::abs(d)); ++c)
      e.rowtable[f.n + d][a + c] = 1;
  return e;
}

// Index i: the elements of kShapes first, then those of the fixed shapes.
structelem element_of(int i) {
  // Indices 0..3 are the `kShapes` elements, and 4 onward map to `kFixed[i - 4]`; for example,
  // index 4 is square1.
  return i < kShapeCount ? make_element(kShapes[i]) : fixed_element(kFixed[i - kShapeCount]);
}

template <int F>
void runs_fixed(benchmark::State& state, const ImageClass& cls) {
  // Only the dedicated dilation of the fixed shape is timed, in place on the copy of `a`.
  on_copies(state, cls, [](stat_image* a, stat_image*) { kFixed[F].run(a); });
}

template <int I>
void runs_dilate_element(benchmark::State& state, const ImageClass& cls) {
  // The element is built and converted to segments once, outside the timing; `on_copies` then
  // times only the dilation.
  structelem e = element_of(I);
  structsegments se = structelem_2_structsegments(&e);
  on_copies(state, cls, [&](stat_image* a, stat_image*) { linesegmentation2dstat_dilate(a, &se); });
  structsegments_free(&se);
  structelem_free(&e);
}

#ifdef TARNIC_BENCH_OPENCV
// Into a new destination each call, or into one destination reused from call to call.
template <int S, bool Reuse>
void cv_dilate(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  cv::setNumThreads(1);
  structelem e = element_of(S);
  // Wraps `e.data` without copying, so `e` must stay alive until the loop ends; it is freed only
  // afterwards. The default anchor is the kernel centre, which is where both element builders put
  // the origin.
  cv::Mat kernel(e.rows, e.cols, CV_8UC1, e.data);
  const cv::Mat src(im.rows, im.cols, CV_8UC1, const_cast<uint8_t*>(im.binary.data()));
  cv::Mat kept;
  // The reused destination exists before the timed calls, as after a caller's first image.
  if (Reuse) cv::dilate(src, kept, kernel);
  const long faults = page_faults();
  for (auto _ : state) {
    // `fresh` is created per iteration, filled by OpenCV inside the timed call, and released at
    // the end of the iteration, so that allocation is timed.
    cv::Mat fresh;
    cv::Mat& dst = Reuse ? kept : fresh;
    cv::dilate(src, dst, kernel);
    benchmark::DoNotOptimize(dst.data);
  }
  finish(state, im, faults);
  structelem_free(&e);
}

// Into a new destination each call (released after it), as `dst = a | b` gives it, and in place
// into the first operand, as the run operations work.
template <bool Or, bool InPlace>
void cv_bitwise(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  Inputs& in = inputs(cls);
  cv::setNumThreads(1);
  const cv::Mat b(im.rows, im.cols, CV_8UC1, in.mirror.data());
  cv::Mat a(im.rows, im.cols, CV_8UC1, const_cast<uint8_t*>(im.binary.data()));
  // Cloned so that the in-place variants never write into the shared image bytes.
  a = a.clone();
  const long faults = page_faults();
  for (auto _ : state) {
    cv::Mat dst;
    // In place, `a` becomes `a | b` or `a & b` on the first call and stays there, because
    // repeating either operation with the same `b` changes nothing; the bytes processed per call
    // are the same.
    cv::Mat& out = InPlace ? a : dst;
    if (Or)
      cv::bitwise_or(a, b, out);
    else
      cv::bitwise_and(a, b, out);
    benchmark::DoNotOptimize(out.data);
  }
  finish(state, im, faults);
}
#endif

template <int S>
void add_dilation(std::vector<Op>& ops) {
  // These names are the keys `summary` builds for each element shape.
  const std::string n = kShapes[S].name;
  ops.push_back({"dilate_" + n, runs_dilate_element<S>});
  ops.push_back({"bytes_dilate_" + n, bytes_dilate<S>});
#ifdef TARNIC_BENCH_OPENCV
  ops.push_back({"cv_dilate_" + n, cv_dilate<S, false>});
  ops.push_back({"cv_dilate_reused_" + n, cv_dilate<S, true>});
#endif
}

template <int F>
void add_fixed(std::vector<Op>& ops) {
  const std::string n = kFixed[F].name;
  ops.push_back({n, runs_fixed<F>});
  // `element_` pairs the fixed shape with the general run dilation by the element it equals, index
  // `kShapeCount + F`.
  ops.push_back({"element_" + n, runs_dilate_element<kShapeCount + F>});
#ifdef TARNIC_BENCH_OPENCV
  ops.push_back({"cv_" + n, cv_dilate<kShapeCount + F, false>});
  ops.push_back({"cv_reused_" + n, cv_dilate<kShapeCount + F, true>});
#endif
}

// The fold expression expands to one call per index, in order from 0 to N-1.
template <size_t... I>
void add_dilations(std::vector<Op>& ops, std::index_sequence<I...>) {
  (add_dilation<int(I)>(ops), ...);
}
template <size_t... I>
void add_fixed_shapes(std::vector<Op>& ops, std::index_sequence<I...>) {
  (add_fixed<int(I)>(ops), ...);
}

// scipy_fill_holes_new: the same child's calls into a new array each.
double seconds_of(const Results& r, const std::string& op, const std::string& cls) {
  // The `_new` column reads the new-array counter of the same scipy benchmark, the single scipy op
  // reports its `seconds` counter, and every other op uses the measured time.
  if (base_of_new(op) == "scipy_fill_holes")
    return r.counter("scipy_fill_holes", cls, "new_seconds");
  return op == "scipy_fill_holes" ? r.counter(op, cls, "seconds") : r.seconds(op, cls);
}

void summary(const Results& r, std::ostream& out) {
  auto time = [&](const std::string& op) {
    // `op` is copied into the closure while `r` is held by reference, so `r` must outlive the
    // printed tables.
    return Column{op + " ms", [&r, op](const std::string& c) { return ms(seconds_of(r, op, c)); }};
  };
  auto target = [&](const std::string& header, const std::string& a, const std::string& b,
                    double limit) {
    return Column{header, [&r, a, b, limit](const std::string& c) {
                    // The same ratio as `ratio`, but graded against `limit`.
                    return against(seconds_of(r, a, c) / seconds_of(r, b, c), limit, true);
                  }};
  };
  auto ratio = [&](const std::string& header, const std::string& a, const std::string& b) {
    return Column{header, [&r, a, b](const std::string& c) {
                    return fixed(seconds_of(r, a, c) / seconds_of(r, b, c), 3);
                  }};
  };
  print_table(out,
              "Set operations on runs (conversion excluded) against OpenCV on bytes, one thread",
              {time("union"), time("intersection"), time("difference"), time("cv_or_inplace"),
               time("cv_and_inplace"), time("cv_or"), time("cv_and"),
               target("union/cv_or_inplace (<=0.3)", "union", "cv_or_inplace", 0.3),
               target("intersection/cv_and_inplace (<=0.3)", "intersection", "cv_and_inplace", 0.3),
               target("difference/cv_and_inplace (<=0.3)", "difference", "cv_and_inplace", 0.3),
               ratio("union/cv_or", "union", "cv_or"),
               ratio("intersection/cv_and", "intersection", "cv_and")});
  print_table(out, "Hole filling on runs (conversion excluded) against scipy on bytes",
              {time("fill_holes"), time("scipy_fill_holes"), time("scipy_fill_holes_new"),
               target("fill_holes/scipy (<=0.1)", "fill_holes", "scipy_fill_holes", 0.1),
               ratio("fill_holes/scipy_new", "fill_holes", "scipy_fill_holes_new")});
  print_table(
      out, "Page faults per call",
      {faults_column(r, "union"), faults_column(r, "cv_or_inplace"), faults_column(r, "cv_or"),
       faults_column(r, "fill_holes"), faults_column(r, "scipy_fill_holes"),
       counter_column(r, "scipy_fill_holes_new faults", "scipy_fill_holes", "new_faults"),
       faults_column(r, "dilate_square15"), faults_column(r, "cv_dilate_reused_square15"),
       faults_column(r, "cv_dilate_square15")});
  std::vector<Column> dil;
  for (const Shape& sh : kShapes) {
    const std::string n = sh.name;
    dil.push_back(time("dilate_" + n));
    dil.push_back(time("bytes_dilate_" + n));
    dil.push_back(time("cv_dilate_reused_" + n));
    dil.push_back(time("cv_dilate_" + n));
    // Only the squares get a target; the disc's ratio against the reused destination is printed
    // without one.
    if (sh.disc)
      dil.push_back(ratio("runs/cv_reused " + n, "dilate_" + n, "cv_dilate_reused_" + n));
    else
      dil.push_back(
          target("runs/cv_reused " + n + " (<=0.5)", "dilate_" + n, "cv_dilate_reused_" + n, 0.5));
    dil.push_back(ratio("runs/cv " + n, "dilate_" + n, "cv_dilate_" + n));
  }
  print_table(out, "Dilation by an element: runs (conversion excluded), bytes, OpenCV", dil);
  std::vector<Column> fixed_ms, fixed_element, fixed_cv, fixed_cv_reused;
  for (const Fixed& f : kFixed) {
    const std::string n = f.name;
    fixed_ms.push_back(time(n));
    fixed_element.push_back(ratio(n, n, "element_" + n));
    // Only three fixed shapes carry a target; NaN marks the rest, which get a plain ratio.
    const double limit = n == "square1"           ? 0.5
                         : n == "rect_steps50_50" ? 0.2
                         : n == "diamond_steps25" ? 0.05
                                                  : NAN;
    if (std::isnan(limit))
      fixed_cv_reused.push_back(ratio(n, n, "cv_reused_" + n));
    else
      fixed_cv_reused.push_back(
          target(n + " (<=" + fixed(limit, 2) + " blobby)", n, "cv_reused_" + n, limit));
    fixed_cv.push_back(ratio(n, n, "cv_" + n));
  }
  print_table(out, "Fixed shapes on runs (conversion excluded), ms", fixed_ms);
  print_table(out, "Fixed shapes against the general run dilation by the same element (ratio)",
              fixed_element);
  print_table(out, "Fixed shapes against OpenCV dilate into a reused destination (ratio)",
              fixed_cv_reused);
  print_table(out, "Fixed shapes against OpenCV dilate into a new destination (ratio)", fixed_cv);
  out << "\nCPU time per call, the best of the repetitions; scipy's is the best CPU time of its "
         "own calls in a\nchild process. The run operations work in place on a copy of their "
         "operand made untimed, their\nheap keeping its pages: the headlines (with targets) are "
         "against OpenCV writing into the first\noperand (_inplace) or into one destination kept "
         "across calls (_reused), and scipy writing into\none output array (output=). Beside them "
         "cv_or, cv_and, cv_dilate_* and cv_* write a new image\neach call and scipy_new a new "
         "array, whose pages the C runtime maps afresh. scipy fills every\nbackground component "
         "that reaches no border; the run filler fills the components whose bounding\nbox misses "
         "both borders of an axis.\n";
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // These names, with those added below, are the keys the summary looks up; an unregistered name
  // would leave its column empty.
  std::vector<Op> ops{{"union", runs_union},
                      {"intersection", runs_intersection},
                      {"difference", runs_difference},
                      {"fill_holes", runs_fill_holes},
                      {"scipy_fill_holes", scipy_fill_holes}};
  add_dilations(ops, std::make_index_sequence<kShapeCount>{});
  add_fixed_shapes(ops, std::make_index_sequence<kFixedCount>{});
#ifdef TARNIC_BENCH_OPENCV
  ops.push_back({"cv_or", cv_bitwise<true, false>});
  ops.push_back({"cv_and", cv_bitwise<false, false>});
  ops.push_back({"cv_or_inplace", cv_bitwise<true, true>});
  ops.push_back({"cv_and_inplace", cv_bitwise<false, true>});
#endif
  return run_benchmarks(argc, argv, ops, summary);
}
