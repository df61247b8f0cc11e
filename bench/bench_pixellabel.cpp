// The 2D pixel labellers into label images on the benchmark images, against OpenCV's
// connectedComponents in the same neighbourhood where OpenCV is available. Every call takes a
// new label image and releases it, on both sides, as a caller that labels one image after
// another does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "bench_report.h"
#include "containers/containers.h"
#include "pixellabel/pixellabel.h"
#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2d.h"

#ifdef TARNIC_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace bench {
namespace {

// A fixed capacity that holds every provisional label: the plain run labeller keeps one record
// per run that starts a region, which is the rule by which runs start labels.
int32_t capacity(const Image& im, int nb) {
  QuietStdout quiet;
  linesegmentation2d ls =
      (nb == 8 ? linesegmentation2d_bin_2_ls_cc8 : linesegmentation2d_bin_2_ls_cc4)(
          im.binary.data(), im.rows, im.cols, 255, 0, 0);
  const int32_t n = ls.regions.count + 1;
  linesegmentation2d_free(&ls);
  return n;
}

template <int NB, bool Grey>
void pixel_cc(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const int32_t cap = capacity(im, NB);
  auto label = [&] {
    if constexpr (Grey)
      return (NB == 8 ? threshbyte_2_intmatrix_cc8 : threshbyte_2_intmatrix_cc4)(
          im.grey.data(), im.rows, im.cols, cls.thresh_low, cls.thresh_high, cap);
    else
      return (NB == 8 ? bin_2_intmatrix_cc8 : bin_2_intmatrix_cc4)(im.binary.data(), im.rows,
                                                                   im.cols, 255, 0, cap);
  };
  intmatrix first = label();
  state.counters["regions"] = intmatrix_relabel(&first, -1);
  intmatrix_free(&first);
  timed(state, im, [&] {
    intmatrix m = label();
    benchmark::DoNotOptimize(m.data);
    intmatrix_free(&m);
  });
}

#ifdef TARNIC_BENCH_OPENCV
template <int NB>
void cv_cc(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  cv::setNumThreads(1);
  const cv::Mat bin(im.rows, im.cols, CV_8UC1, const_cast<uint8_t*>(im.binary.data()));
  int n = 0;
  timed(state, im, [&] {
    cv::Mat labels;
    n = cv::connectedComponents(bin, labels, NB, CV_32S);
    benchmark::DoNotOptimize(labels.data);
  });
  state.counters["regions"] = n - 1;  // label 0 is the background
}
#endif

void summary(const Results& r, std::ostream& out) {
  auto time = [&](const std::string& op) {
    return Column{op + " ms", [&r, op](const std::string& c) { return ms(r.seconds(op, c)); }};
  };
  auto target = [&](const std::string& header, const std::string& a, const std::string& b,
                    double limit) {
    return Column{header, [&r, a, b, limit](const std::string& c) {
                    return against(r.seconds(a, c) / r.seconds(b, c), limit, true);
                  }};
  };
  auto agree = [&r](const std::string& header, const std::string& a, const std::string& b,
                    const std::string& cv) {
    return Column{header, [&r, a, b, cv](const std::string& c) {
                    const double n = r.counter(a, c, "regions");
                    for (const std::string& op : {b, cv}) {
                      const double m = r.counter(op, c, "regions");
                      if (!std::isnan(m) && m != n)
                        return fixed(n, 0) + " DIFFERS (" + op + " " + fixed(m, 0) + ")";
                    }
                    return fixed(n, 0);
                  }};
  };
  print_table(out, "Pixel labelling into label images against cv::connectedComponents, 4",
              {time("memset"), time("bin_cc4"), time("threshbyte_cc4"), time("cv_cc4"),
               target("bin_cc4/cv (<=1.0)", "bin_cc4", "cv_cc4", 1.0),
               target("threshbyte_cc4/cv", "threshbyte_cc4", "cv_cc4", 1.0),
               agree("regions", "bin_cc4", "threshbyte_cc4", "cv_cc4")});
  print_table(out, "Pixel labelling into label images against cv::connectedComponents, 8",
              {time("memset"), time("bin_cc8"), time("threshbyte_cc8"), time("cv_cc8"),
               target("bin_cc8/cv (<=1.3)", "bin_cc8", "cv_cc8", 1.3),
               target("threshbyte_cc8/cv", "threshbyte_cc8", "cv_cc8", 1.3),
               agree("regions", "bin_cc8", "threshbyte_cc8", "cv_cc8")});
  out << "\nCPU time per call, the best of the repetitions; a new label image per call on both "
         "sides.\nThe tarnic labellers get a fixed capacity that holds every provisional label; "
         "regions are counted after intmatrix_relabel.\n";
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  std::vector<Op> ops{{"bin_cc4", pixel_cc<4, false>},
                      {"bin_cc8", pixel_cc<8, false>},
                      {"threshbyte_cc4", pixel_cc<4, true>},
                      {"threshbyte_cc8", pixel_cc<8, true>}};
#ifdef TARNIC_BENCH_OPENCV
  ops.push_back({"cv_cc4", cv_cc<4>});
  ops.push_back({"cv_cc8", cv_cc<8>});
#endif
  return run_benchmarks(argc, argv, ops, summary);
}
