// The 2D run labellers on the benchmark images: mode 2's labelling of stored runs, mode 1's
// building and labelling from bytes, mode 0's statbig labelling, the stat builder from bytes, and
// OpenCV's connected components on the same binary images where OpenCV is available.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "bench_report.h"
#include "memory/mem.h"
#include "seg2d/label2d.h"
#include "seg2d/label2d_core.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstat.h"
#include "seg2d/linesegmentation2dstatbig.h"

#ifdef TARNIC_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace bench {
namespace {

template <class T, void (*Free)(T*)>
struct Owned : Keep {
  T value{};
  ~Owned() override { Free(&value); }
};
void no_free(int32_t*) {}

// The value kept under key for the current class, made on first use.
template <class T, void (*Free)(T*), class Make>
T& kept(const std::string& key, Make make) {
  Keep*& slot = keep_slot(key);
  if (!slot) {
    auto* owned = new Owned<T, Free>;
    owned->value = make();
    slot = owned;
  }
  return static_cast<Owned<T, Free>*>(slot)->value;
}

// The runs of the thresholded image, as mode 2 labels them.
linesegmentation2d& stored_runs(const ImageClass& cls) {
  return kept<linesegmentation2d, linesegmentation2d_free>("runs", [&] {
    const Image& im = image(cls);
    return linesegmentation2d_bin_2_ls(im.binary.data(), im.rows, im.cols, 255, 0);
  });
}

int32_t live_regions(const linesegmentation2d& ls) {
  int32_t n = 0;
  for (int32_t i = 0; i < ls.regions.count; ++i) n += ls.regions.data[i].first != nullptr;
  return n;
}

// A region_capacity in the driver's form (1 - auto_realloc) whose first block already holds
// every record the labelling uses, so that no growth (and no "|") falls into the timed loop.
// All labellers of one neighbourhood use the same records, so the plain labelling tells.
int32_t capacity(const ImageClass& cls, int nb) {
  return kept<int32_t, no_free>("capacity" + std::to_string(nb), [&] {
    linesegmentation2d ls = linesegmentation2d_copy(&stored_runs(cls));
    int64_t runs = 0;
    for (int32_t r = 0; r < ls.rows; ++r) runs += ls.rowtable[r].count;
    (nb == 8 ? linesegmentation2d_cc8 : linesegmentation2d_cc4)(&ls, int32_t(runs + 1));
    int64_t used = ls.regions.count;
    int64_t blocks = (used + (ls.cols + 1) / 2) / ls.rows + 1;
    linesegmentation2d_free(&ls);
    return int32_t(1 - blocks);
  });
}

// Capacity 0 asks for the calibrated capacity; the driver's default is -2 (auto_realloc 3), which
// grows the region array in blocks of 3 x rows records.
template <int NB, int32_t Capacity = 0>
void ls_cc(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  linesegmentation2d& ls = stored_runs(cls);
  const int32_t cap = Capacity ? Capacity : capacity(cls, NB);
  auto label = NB == 8 ? linesegmentation2d_cc8 : linesegmentation2d_cc4;
  {
    QuietStdout quiet;
    timed(state, im, [&] { label(&ls, cap); });
  }
  state.counters["regions"] = live_regions(ls);
}

// The driver's default region_capacity: auto_realloc 3, blocks of 3 x rows records.
constexpr int32_t kDriverDefault = -2;

template <int NB, bool Grow = false>
void bin_2_ls_cc(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const int32_t cap = Grow ? kDriverDefault : capacity(cls, NB);
  auto build = NB == 8 ? linesegmentation2d_bin_2_ls_cc8 : linesegmentation2d_bin_2_ls_cc4;
  QuietStdout quiet;
  linesegmentation2d first = build(im.binary.data(), im.rows, im.cols, 255, 0, cap);
  state.counters["regions"] = live_regions(first);
  linesegmentation2d_free(&first);
  timed(state, im, [&] {
    linesegmentation2d ls = build(im.binary.data(), im.rows, im.cols, 255, 0, cap);
    linesegmentation2d_free(&ls);
  });
}

// The runs of the thresholded image as mode 0 reads them.
linesegmentation2dstatbig& stored_statbig(const ImageClass& cls) {
  return kept<linesegmentation2dstatbig, linesegmentation2dstatbig_free>("statbig", [&] {
    const std::string& png = png_path(cls);
    return linesegmentation2dstatbig_png_threshbyte_bin_2_ls(png.c_str(), cls.thresh_low,
                                                             cls.thresh_high);
  });
}

template <int NB = 8, bool Grow = false>
void statbig_cc(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const int32_t cap = Grow ? kDriverDefault : capacity(cls, NB);
  linesegmentation2dstatbig& sb = stored_statbig(cls);
  auto label = NB == 8 ? linesegmentation2dstatbig_cc8 : linesegmentation2dstatbig_cc4;
  {
    QuietStdout quiet;
    timed(state, im, [&] { label(&sb, cap); });
  }
  state.counters["regions"] = double(sb.nregions);
}

// The statbig labelling without its statistics: the same engine on the same runs and records,
// which tells the statistics' own cost apart from that of the wider runs and records.
void statbig_nostats_cc8(benchmark::State& state, const ImageClass& cls) {
  using namespace tarnic::label2d;
  const Image& im = image(cls);
  const int32_t cap = capacity(cls, 8);
  linesegmentation2dstatbig& sb = stored_statbig(cls);
  region2dstatbigarray out{};
  {
    QuietStdout quiet;
    timed(state, im, [&] {
      Labeller<region2dstatbig, NoStats, 8> lab("statbig_nostats_cc8", cap, sb.rows, sb.cols,
                                                most_runs(&sb), out.data);
      label_rows(lab, &sb);
      lab.finish_plain(&out);
    });
  }
  mem_free(out.data);
}

void stat_bin_2_ls_cc8(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const int32_t cap = capacity(cls, 8);
  int32_t regions = 0;
  {
    QuietStdout quiet;
    timed(state, im, [&] {
      linesegmentation2dstat ls =
          linesegmentation2dstat_bin_2_ls_cc8(im.binary.data(), im.rows, im.cols, 255, 0, cap);
      regions = ls.nregions;
      linesegmentation2dstat_free(&ls);
    });
  }
  state.counters["regions"] = regions;
}

#ifdef TARNIC_BENCH_OPENCV
// Whether the stat labeller's regions have the pixel counts, bounding boxes and perimeters of
// OpenCV's components (perimeter: the pixel edges between a component and anything else, counted
// on the label image), compared as sorted lists since the orders differ: 1 or 0.
double same_stats(const Image& im, const cv::Mat& labels, const cv::Mat& stats) {
  using Region = std::array<int64_t, 6>;  // top, left, bottom, right, pixels, perimeter
  std::vector<int64_t> perimeter(size_t(stats.rows), 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    const int* up = y > 0 ? labels.ptr<int>(y - 1) : nullptr;
    const int* down = y + 1 < labels.rows ? labels.ptr<int>(y + 1) : nullptr;
    for (int x = 0; x < labels.cols; ++x) {
      const int l = row[x];
      if (l == 0) continue;
      perimeter[size_t(l)] += (x == 0 || row[x - 1] != l) +
                              (x + 1 == labels.cols || row[x + 1] != l) + (!up || up[x] != l) +
                              (!down || down[x] != l);
    }
  }
  std::vector<Region> theirs, ours;
  for (int i = 1; i < stats.rows; ++i) {
    const int top = stats.at<int>(i, cv::CC_STAT_TOP), left = stats.at<int>(i, cv::CC_STAT_LEFT);
    theirs.push_back({top, left, top + stats.at<int>(i, cv::CC_STAT_HEIGHT) - 1,
                      left + stats.at<int>(i, cv::CC_STAT_WIDTH) - 1,
                      stats.at<int>(i, cv::CC_STAT_AREA), perimeter[size_t(i)]});
  }
  QuietStdout quiet;
  linesegmentation2dstat ls =
      linesegmentation2dstat_bin_2_ls_cc8(im.binary.data(), im.rows, im.cols, 255, 0, -2);
  for (int32_t i = 0; i < ls.regions.count; ++i) {
    const region2dstat& r = ls.regions.data[i];
    ours.push_back({r.minrow, r.mincol, r.maxrow, r.maxcol, r.surface, r.perimeter});
  }
  linesegmentation2dstat_free(&ls);
  std::sort(theirs.begin(), theirs.end());
  std::sort(ours.begin(), ours.end());
  return theirs == ours ? 1 : 0;
}

// The label image (and the statistics) are reused from call to call, as a caller would, there
// before the timed calls as after a first image; or (Reuse false) a new label image per call.
template <bool Stats, bool Reuse = true>
void cv_cc8(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  cv::setNumThreads(1);
  const cv::Mat bin(im.rows, im.cols, CV_8UC1, const_cast<uint8_t*>(im.binary.data()));
  cv::Mat labels, stats, centroids;
  auto label = [&](cv::Mat& out) {
    if (Stats) return cv::connectedComponentsWithStats(bin, out, stats, centroids, 8, CV_32S);
    return cv::connectedComponents(bin, out, 8, CV_32S);
  };
  int n = Reuse ? label(labels) : 0;
  timed(state, im, [&] {
    cv::Mat fresh;
    n = label(Reuse ? labels : fresh);
    benchmark::DoNotOptimize(n);
  });
  state.counters["regions"] = n - 1;  // label 0 is the background
  if (Stats && Reuse) state.counters["same_stats"] = same_stats(im, labels, stats);
}
#endif

double ratio(const Results& r, const std::string& a, const std::string& b, const std::string& cls) {
  return r.seconds(a, cls) / r.seconds(b, cls);
}

void summary(const Results& r, std::ostream& out) {
  auto time = [&](const std::string& op) {
    return Column{op + " ms", [&r, op](const std::string& c) { return ms(r.seconds(op, c)); }};
  };
  auto target = [&](const std::string& header, const std::string& a, const std::string& b,
                    auto limit) {
    return Column{header, [&r, a, b, limit](const std::string& c) {
                    return against(ratio(r, a, b, c), limit(c), true);
                  }};
  };
  auto blobby_or_sample = [](const std::string& c) { return c.rfind("noise", 0) == 0 ? 0.5 : 0.2; };
  auto flat = [](double v) { return [v](const std::string&) { return v; }; };
  // Every labeller (and OpenCV) of a neighbourhood must find the same number of regions.
  auto agree = [&r](const std::string& header, const std::string& base,
                    std::vector<std::string> others) {
    return Column{header, [&r, base, others](const std::string& c) {
                    double n = r.counter(base, c, "regions");
                    for (const std::string& op : others) {
                      double m = r.counter(op, c, "regions");
                      if (!std::isnan(m) && !std::isnan(n) && m != n)
                        return fixed(n, 0) + " DIFFERS (" + op + " " + fixed(m, 0) + ")";
                    }
                    return fixed(n, 0);
                  }};
  };
  print_table(
      out, "Labelling stored runs (mode 2) against cv::connectedComponents, one thread",
      {time("memset"),
       time("ls_cc4"),
       time("ls_cc8"),
       time("ls_cc8_auto3"),
       time("cv_cc8"),
       target("cc8/cv (<=0.2 blobby, sample; <=0.5 noise)", "ls_cc8", "cv_cc8", blobby_or_sample),
       target("auto3/cv", "ls_cc8_auto3", "cv_cc8", blobby_or_sample),
       time("cv_cc8_new"),
       {"cc8/cv_new",
        [&r](const std::string& c) { return fixed(ratio(r, "ls_cc8", "cv_cc8_new", c), 3); }},
       agree("regions (8)", "ls_cc8",
             {"ls_cc8_auto3", "bin_2_ls_cc8", "statbig_cc8", "stat_bin_2_ls_cc8", "cv_cc8",
              "cv_cc8_stats", "cv_cc8_new"})});
  auto noise_or_else = [](double noise, double other) {
    return
        [noise, other](const std::string& c) { return c.rfind("noise", 0) == 0 ? noise : other; };
  };
  print_table(
      out, "Building and labelling from bytes (mode 1) against cv::connectedComponents",
      {time("memset"),
       time("bin_2_ls_cc4"),
       time("bin_2_ls_cc8"),
       time("bin_2_ls_cc8_auto3"),
       time("cv_cc8"),
       target("bin_cc8/cv (<=0.6 noise; <=0.5)", "bin_2_ls_cc8", "cv_cc8", noise_or_else(0.6, 0.5)),
       target("auto3/cv", "bin_2_ls_cc8_auto3", "cv_cc8", noise_or_else(0.6, 0.5)),
       {"bin_cc8/cv_new",
        [&r](const std::string& c) { return fixed(ratio(r, "bin_2_ls_cc8", "cv_cc8_new", c), 3); }},
       agree("regions (4)", "ls_cc4", {"bin_2_ls_cc4", "statbig_cc4"})});
  // The driver's default lets the region array grow; its cost against a capacity that never
  // grows, labeller by labeller.
  std::vector<Column> growth;
  for (const char* op :
       {"ls_cc4", "ls_cc8", "bin_2_ls_cc4", "bin_2_ls_cc8", "statbig_cc4", "statbig_cc8"})
    growth.push_back(
        target(std::string(op) + " (<=1.15)", std::string(op) + "_auto3", op, flat(1.15)));
  print_table(out, "Growing region array (auto_realloc 3) against one that never grows", growth);
  print_table(out, "Statbig labelling (mode 0) against the plain labelling of the same runs",
              {time("ls_cc8"),
               time("statbig_cc8"),
               target("statbig/plain (<=1.30)", "statbig_cc8", "ls_cc8", flat(1.30)),
               time("statbig_nostats_cc8"),
               {"statbig/nostats", [&r](const std::string& c) {
                  return fixed(ratio(r, "statbig_cc8", "statbig_nostats_cc8", c), 3);
                }}});
  print_table(out, "Stat image from bytes against cv::connectedComponentsWithStats",
              {time("stat_bin_2_ls_cc8"),
               time("cv_cc8_stats"),
               target("stat/cv (<=0.3)", "stat_bin_2_ls_cc8", "cv_cc8_stats", flat(0.3)),
               {"pixels, boxes, perimeters", [&r](const std::string& c) {
                  double same = r.counter("cv_cc8_stats", c, "same_stats");
                  return std::isnan(same) ? "-" : same == 1 ? "as OpenCV" : "DIFFER from OpenCV";
                }}});
  std::vector<Column> faults;
  for (const char* op : {"ls_cc8", "ls_cc8_auto3", "bin_2_ls_cc8", "statbig_cc8",
                         "stat_bin_2_ls_cc8", "cv_cc8", "cv_cc8_stats", "cv_cc8_new"})
    faults.push_back(counter_column(r, op, op, "faults"));
  print_table(out, "Page faults per call", faults);
  out << "\nCPU time per call, the best of the repetitions. The tarnic labellers get a "
         "region_capacity whose "
         "first block holds\nevery record they use (no growth); ls_cc8_auto3 has the driver's "
         "default (auto_realloc 3).\nOpenCV writes into one label image kept across calls (the "
         "headline, as tarnic's heap keeps\nits pages); cv_cc8_new takes a new one per call.\n";
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  std::vector<Op> ops{{"ls_cc4", ls_cc<4>},
                      {"ls_cc4_auto3", ls_cc<4, kDriverDefault>},
                      {"ls_cc8", ls_cc<8>},
                      {"ls_cc8_auto3", ls_cc<8, kDriverDefault>},
                      {"bin_2_ls_cc4", bin_2_ls_cc<4>},
                      {"bin_2_ls_cc4_auto3", bin_2_ls_cc<4, true>},
                      {"bin_2_ls_cc8", bin_2_ls_cc<8>},
                      {"bin_2_ls_cc8_auto3", bin_2_ls_cc<8, true>},
                      {"statbig_cc4", statbig_cc<4>},
                      {"statbig_cc4_auto3", statbig_cc<4, true>},
                      {"statbig_cc8", statbig_cc<8>},
                      {"statbig_cc8_auto3", statbig_cc<8, true>},
                      {"statbig_nostats_cc8", statbig_nostats_cc8},
                      {"stat_bin_2_ls_cc8", stat_bin_2_ls_cc8}};
#ifdef TARNIC_BENCH_OPENCV
  ops.push_back({"cv_cc8", cv_cc8<false>});
  ops.push_back({"cv_cc8_stats", cv_cc8<true>});
  ops.push_back({"cv_cc8_new", cv_cc8<false, false>});
#endif
  return run_benchmarks(argc, argv, ops, summary);
}
