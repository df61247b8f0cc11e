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
#include <vector>

#include "bench_report.h"
#include "containers/containers.h"
#include "morphology/bytemorph.h"
#include "morphology/rundilate.h"
#include "morphology/runelem.h"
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
  stat_image a{}, b{};
  std::vector<uint8_t> mirror;
  ~Inputs() override {
    linesegmentation2dstat_free(&a);
    linesegmentation2dstat_free(&b);
  }
};

Inputs& inputs(const ImageClass& cls) {
  Keep*& slot = keep_slot("morph_runs");
  if (!slot) {
    const Image& im = image(cls);
    auto* in = new Inputs;
    in->mirror.resize(im.pixels());
    for (int32_t r = 0; r < im.rows; ++r)
      for (int32_t c = 0; c < im.cols; ++c)
        in->mirror[size_t(r) * im.cols + size_t(c)] =
            im.binary[size_t(r) * im.cols + size_t(im.cols - 1 - c)];
    in->a = linesegmentation2dstat_bin_2_ls(im.binary.data(), im.rows, im.cols, 255, 0);
    in->b = linesegmentation2dstat_bin_2_ls(in->mirror.data(), im.rows, im.cols, 255, 0);
    slot = in;
  }
  return *static_cast<Inputs*>(slot);
}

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
    stat_image a = linesegmentation2dstat_copy(&in.a), b = linesegmentation2dstat_copy(&in.b);
    state.ResumeTiming();
    body(&a, &b);
    state.PauseTiming();
    runs = run_count(a);
    linesegmentation2dstat_free(&a);
    linesegmentation2dstat_free(&b);
    state.ResumeTiming();
  }
  finish(state, im, faults);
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
  on_copies(state, cls,
            [](stat_image* a, stat_image*) { linesegmentation2dstat_fill_holes(a, 0); });
}

// scipy in a child process on the same bytes; the child times its own calls (CPU time, best of
// three) and the benchmark reports that time as the counter "seconds".
void scipy_fill_holes(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const std::string raw = temp_path(cls.name + ".raw");
  if (FILE* f = std::fopen(raw.c_str(), "wb")) {
    std::fwrite(im.binary.data(), 1, im.binary.size(), f);
    std::fclose(f);
  }
  const std::string script = std::string(TARNIC_SOURCE_DIR) + "/bench/fill_holes_scipy.py";
  const std::string cmd = "/usr/bin/python3 " + script + " " + raw + " " + std::to_string(im.rows) +
                          " " + std::to_string(im.cols) + " 3 2>&1";
  double seconds = NAN, filled = NAN;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p || std::fscanf(p, "%lf %lf", &seconds, &filled) != 2) seconds = NAN;
    if (p) pclose(p);
  }
  std::remove(raw.c_str());
  if (std::isnan(seconds)) {
    state.SkipWithError("scipy not available through /usr/bin/python3");
    return;
  }
  state.counters["seconds"] = seconds;
  state.counters["filled"] = filled;
}

// The elements of the dilation benchmarks: squares of side 3, 15 and 51 and the disc of radius 10,
// centred.
struct Shape {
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
      e.rowtable[r][c] = !s.disc || dr * dr + dc * dc <= s.radius * s.radius;
    }
  return e;
}

template <int S>
void runs_dilate(benchmark::State& state, const ImageClass& cls) {
  structelem e = make_element(kShapes[S]);
  structsegments se = structelem_2_structsegments(&e);
  on_copies(state, cls, [&](stat_image* a, stat_image*) { linesegmentation2dstat_dilate(a, &se); });
  structsegments_free(&se);
  structelem_free(&e);
}

// The byte dilation of the same element, in place on a copy of the bytes.
template <int S>
void bytes_dilate(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  structelem e = make_element(kShapes[S]);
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

#ifdef TARNIC_BENCH_OPENCV
template <int S>
void cv_dilate(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  cv::setNumThreads(1);
  structelem e = make_element(kShapes[S]);
  cv::Mat kernel(e.rows, e.cols, CV_8UC1, e.data);
  const cv::Mat src(im.rows, im.cols, CV_8UC1, const_cast<uint8_t*>(im.binary.data()));
  const long faults = page_faults();
  for (auto _ : state) {
    cv::Mat dst;
    cv::dilate(src, dst, kernel);
    benchmark::DoNotOptimize(dst.data);
  }
  finish(state, im, faults);
  structelem_free(&e);
}

// Into a new destination each call (released after it), as `dst = a | b` gives it, and in place
// into the first operand.
template <bool Or, bool InPlace>
void cv_bitwise(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  Inputs& in = inputs(cls);
  cv::setNumThreads(1);
  const cv::Mat b(im.rows, im.cols, CV_8UC1, in.mirror.data());
  cv::Mat a(im.rows, im.cols, CV_8UC1, const_cast<uint8_t*>(im.binary.data()));
  a = a.clone();
  const long faults = page_faults();
  for (auto _ : state) {
    cv::Mat dst;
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

double seconds_of(const Results& r, const std::string& op, const std::string& cls) {
  return op == "scipy_fill_holes" ? r.counter(op, cls, "seconds") : r.seconds(op, cls);
}

void summary(const Results& r, std::ostream& out) {
  auto time = [&](const std::string& op) {
    return Column{op + " ms", [&r, op](const std::string& c) { return ms(seconds_of(r, op, c)); }};
  };
  auto target = [&](const std::string& header, const std::string& a, const std::string& b,
                    double limit) {
    return Column{header, [&r, a, b, limit](const std::string& c) {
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
              {time("union"), time("intersection"), time("difference"), time("cv_or"),
               time("cv_and"), time("cv_or_inplace"), time("cv_and_inplace"),
               target("union/cv_or (<=0.3)", "union", "cv_or", 0.3),
               target("intersection/cv_and (<=0.3)", "intersection", "cv_and", 0.3),
               target("difference/cv_and (<=0.3)", "difference", "cv_and", 0.3),
               ratio("union/cv_or_inplace", "union", "cv_or_inplace"),
               ratio("intersection/cv_and_inplace", "intersection", "cv_and_inplace")});
  print_table(out, "Hole filling on runs (conversion excluded) against scipy on bytes",
              {time("fill_holes"), time("scipy_fill_holes"),
               target("fill_holes/scipy (<=0.1)", "fill_holes", "scipy_fill_holes", 0.1)});
  std::vector<Column> dil;
  for (const Shape& sh : kShapes) {
    const std::string n = sh.name;
    dil.push_back(time("dilate_" + n));
    dil.push_back(time("bytes_dilate_" + n));
    dil.push_back(time("cv_dilate_" + n));
    if (sh.disc)
      dil.push_back(ratio("runs/cv " + n, "dilate_" + n, "cv_dilate_" + n));
    else
      dil.push_back(target("runs/cv " + n + " (<=0.5)", "dilate_" + n, "cv_dilate_" + n, 0.5));
  }
  print_table(out, "Dilation by an element: runs (conversion excluded), bytes, OpenCV", dil);
  out << "\nCPU time per call, the best of the repetitions; scipy's is the best CPU time of its "
         "own calls in a\nchild process. OpenCV's cv_or and cv_and write a new image each call; "
         "the _inplace ones write\ninto the first operand. scipy fills every background "
         "component that reaches no border; the\nrun filler fills the components whose bounding "
         "box misses both borders of an axis.\n";
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  std::vector<Op> ops{{"union", runs_union},
                      {"intersection", runs_intersection},
                      {"difference", runs_difference},
                      {"fill_holes", runs_fill_holes},
                      {"scipy_fill_holes", scipy_fill_holes}};
  auto dilations = [&ops](auto s) {
    constexpr int S = decltype(s)::value;
    const std::string n = kShapes[S].name;
    ops.push_back({"dilate_" + n, runs_dilate<S>});
    ops.push_back({"bytes_dilate_" + n, bytes_dilate<S>});
#ifdef TARNIC_BENCH_OPENCV
    ops.push_back({"cv_dilate_" + n, cv_dilate<S>});
#endif
  };
  dilations(std::integral_constant<int, 0>{});
  dilations(std::integral_constant<int, 1>{});
  dilations(std::integral_constant<int, 2>{});
  dilations(std::integral_constant<int, 3>{});
#ifdef TARNIC_BENCH_OPENCV
  ops.push_back({"cv_or", cv_bitwise<true, false>});
  ops.push_back({"cv_and", cv_bitwise<false, false>});
  ops.push_back({"cv_or_inplace", cv_bitwise<true, true>});
  ops.push_back({"cv_and_inplace", cv_bitwise<false, true>});
#endif
  return run_benchmarks(argc, argv, ops, summary);
}
