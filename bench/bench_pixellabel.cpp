// The 2D pixel labellers into label images on the benchmark images, against OpenCV's
// connectedComponents in the same neighbourhood where OpenCV is available. Every tarnic call takes
// a new label image and releases it, as a caller that labels one image after another does; its
// heap keeps the pages, so OpenCV's like case reuses its label image (cv_cc*_reused) and the
// other takes a new one per call (cv_cc*), faulting its pages in afresh.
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
// Into one label image reused from call to call, or into a new one each call.
template <int NB, bool Reuse>
void cv_cc(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  cv::setNumThreads(1);
  const cv::Mat bin(im.rows, im.cols, CV_8UC1, const_cast<uint8_t*>(im.binary.data()));
  cv::Mat kept;
  // The reused label image exists before the timed calls, as after a caller's first image.
  int n = Reuse ? cv::connectedComponents(bin, kept, NB, CV_32S) : 0;
  timed(state, im, [&] {
    cv::Mat fresh;
    cv::Mat& labels = Reuse ? kept : fresh;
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
  auto ratio = [&](const std::string& header, const std::string& a, const std::string& b) {
    return Column{header, [&r, a, b](const std::string& c) {
                    return fixed(r.seconds(a, c) / r.seconds(b, c), 3);
                  }};
  };
  for (const int nb : {4, 8}) {
    const std::string n = std::to_string(nb), bin = "bin_cc" + n, grey = "threshbyte_cc" + n,
                      cv = "cv_cc" + n, limit = nb == 4 ? "1.0" : "1.3";
    const double target_value = nb == 4 ? 1.0 : 1.3;
    print_table(out, "Pixel labelling into label images against cv::connectedComponents, " + n,
                {time("memset"), time(bin), time(grey), time(cv + "_reused"),
                 target(bin + "/cv_reused (<=" + limit + ")", bin, cv + "_reused", target_value),
                 target(grey + "/cv_reused", grey, cv + "_reused", target_value), time(cv),
                 ratio(bin + "/cv_new", bin, cv), agree("regions", bin, grey, cv)});
    print_table(out, "Page faults per call, " + n,
                {faults_column(r, bin), faults_column(r, grey), faults_column(r, cv + "_reused"),
                 faults_column(r, cv)});
  }
  out << "\nCPU time per call, the best of the repetitions. The tarnic labellers take a new label "
         "image per call\nfrom their heap, which keeps its pages (no faults): the headline is "
         "against OpenCV writing into\none label image reused across calls (cv_cc*_reused). "
         "Beside it, /cv_new is against cv_cc*, a new\ncv::Mat per call, whose pages the C "
         "runtime maps afresh each time. The tarnic labellers get a fixed\ncapacity that holds "
         "every provisional label; regions are counted after intmatrix_relabel.\n";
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
  ops.push_back({"cv_cc4_reused", cv_cc<4, true>});
  ops.push_back({"cv_cc8_reused", cv_cc<8, true>});
  ops.push_back({"cv_cc4", cv_cc<4, false>});
  ops.push_back({"cv_cc8", cv_cc<8, false>});
#endif
  return run_benchmarks(argc, argv, ops, summary);
}
