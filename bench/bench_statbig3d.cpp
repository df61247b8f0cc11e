// The 3D statbig labellers against the stat labellers on the same stored volumes (what the wider
// runs and 64-bit records cost), and the VTK export of a region where VTK is available. Each call
// releases the region array of the call before and takes a new one, as a user's relabelling does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "memory/mem.h"
#include "seg3d/label3d.h"
#include "seg3d/linesegmentation3dstat.h"
#include "seg3d/linesegmentation3dstatbig.h"

#ifdef TARNIC_BENCH_VTK
#include <vtkImageData.h>

#include "seg3d/vtk/region_vtk.h"
#endif

namespace {

constexpr int32_t kSlices = 64, kRows = 512, kCols = 512;

struct VolumeClass {
  std::string name;
  double density;  // of the noise
  int radius;      // box smoothing radius, 0 for plain noise (then cut at its median)
};
const VolumeClass kClasses[] = {
    {"noise0.1", 0.1, 0}, {"noise0.5", 0.5, 0}, {"noise0.9", 0.9, 0}, {"blobs_r2", 0.5, 2}};

// Seeded noise, optionally box-smoothed along each axis and cut at one half: blobs.
std::vector<uint8_t> make_bytes(const VolumeClass& c) {
  const size_t n = size_t(kSlices) * kRows * kCols;
  std::mt19937 gen(20261216);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  std::vector<float> v(n);
  for (float& x : v) x = c.radius ? u(gen) : float(u(gen) < c.density);
  if (c.radius) {
    const size_t strides[3] = {1, size_t(kCols), size_t(kRows) * kCols};
    const int32_t lens[3] = {kCols, kRows, kSlices};
    std::vector<float> tmp(n);
    for (int axis = 0; axis < 3; ++axis) {
      const size_t st = strides[axis];
      const int32_t len = lens[axis];
      for (size_t i = 0; i < n; ++i) {
        const int32_t p = int32_t(i / st % size_t(len));
        float s = 0;
        int k = 0;
        for (int d = -c.radius; d <= c.radius; ++d)
          if (p + d >= 0 && p + d < len) s += v[size_t(int64_t(i) + int64_t(d) * int64_t(st))], ++k;
        tmp[i] = s / float(k);
      }
      v.swap(tmp);
    }
    for (float& x : v) x = float(x > 0.5f);
  }
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = v[i] > 0.5f ? 255 : 0;
  return b;
}

// The statbig volume of a stat volume's runs (the statbig family has no builder from bytes).
linesegmentation3dstatbig widen(const linesegmentation3dstat& s) {
  linesegmentation3dstatbig b = linesegmentation3dstatbig_init();
  b.slices = s.slices;
  b.rows = s.rows;
  b.cols = s.cols;
  const size_t n = size_t(s.slices) * size_t(s.rows);
  b.rowtable = static_cast<linesegment3dbigarray*>(mem_calloc(n, sizeof(linesegment3dbigarray)));
  b.slicetable = static_cast<linesegment3dbigarray**>(
      mem_calloc(size_t(s.slices), sizeof(linesegment3dbigarray*)));
  for (int32_t k = 0; k < s.slices; ++k) b.slicetable[k] = b.rowtable + size_t(k) * s.rows;
  for (size_t k = 0; k < n; ++k) {
    const linesegment3darray& r = s.rowtable[k];
    b.rowtable[k].count = r.count;
    b.rowtable[k].data =
        static_cast<linesegment3dbig*>(mem_calloc(size_t(r.count) + 1, sizeof(linesegment3dbig)));
    for (int32_t i = 0; i < r.count; ++i)
      b.rowtable[k].data[i] = {0, 0, r.data[i].columnstart, r.data[i].columnend, nullptr};
  }
  return b;
}

struct Volumes {
  linesegmentation3dstat stat = linesegmentation3dstat_init();
  linesegmentation3dstatbig big = linesegmentation3dstatbig_init();
  const VolumeClass* cls = nullptr;
  ~Volumes() { release(); }
  void release() {
    linesegmentation3dstat_free(&stat);
    linesegmentation3dstatbig_free(&big);
  }
  // The volumes of one class at a time, made on first use.
  void take(const VolumeClass& c) {
    if (cls == &c) return;
    release();
    const auto bytes = make_bytes(c);
    stat = linesegmentation3dstat_bin_2_ls(bytes.data(), kSlices, kRows, kCols, 255, 0);
    big = widen(stat);
    cls = &c;
  }
} volumes;

std::map<std::string, int64_t> regions_found;

// Standard output to /dev/null while alive: the labellers print one "|" per growth.
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_;
};  // "<op>/<class>": nregions after the labelling

// Capacity -1: blocks of 2 x rows x slices records, the first enough for these volumes.
template <bool Big, int N>
void label(benchmark::State& state, const VolumeClass* c) {
  volumes.take(*c);
  Quiet quiet;
  int64_t n = 0;
  for (auto _ : state) {
    if constexpr (Big) {
      (N == 6 ? linesegmentation3dstatbig_cc6 : linesegmentation3dstatbig_cc26)(&volumes.big, -1);
      n = volumes.big.nregions;
    } else {
      (N == 6 ? linesegmentation3dstat_cc6 : linesegmentation3dstat_cc26)(&volumes.stat, -1);
      n = volumes.stat.nregions;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSlices * kRows * kCols);
  state.counters["regions"] = double(n);
}

#ifdef TARNIC_BENCH_VTK
// The largest region of the 26-labelled stat volume as a VTK image, created and released.
void vtk_export(benchmark::State& state, const VolumeClass* c) {
  volumes.take(*c);
  {
    Quiet quiet;
    linesegmentation3dstat_cc26(&volumes.stat, -1);
  }
  const region3dstat* best = volumes.stat.regions.data;
  for (int32_t i = 0; i < volumes.stat.regions.count; ++i)
    if (volumes.stat.regions.data[i].volume > best->volume) best = &volumes.stat.regions.data[i];
  for (auto _ : state) {
    vtkImageData* im = linesegmentation3d_region_2_vtkimagedata(&volumes.stat, best);
    benchmark::DoNotOptimize(im->GetScalarPointer());
    im->Delete();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSlices * kRows * kCols);
  state.counters["region_voxels"] = double(best->volume);
}
#endif

// Keeps the best time per benchmark for the summary.
class Capture : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        const double t = r.cpu_accumulated_time / double(r.iterations);
        auto [it, fresh] = seconds.emplace(r.run_name.function_name, t);
        if (!fresh && t < it->second) it->second = t;
        regions_found[r.run_name.function_name] =
            int64_t(r.counters.count("regions") ? r.counters.at("regions").value : -1);
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const VolumeClass& c : kClasses) {
    // Stat and statbig interleaved, class by class.
    benchmark::RegisterBenchmark(("stat_cc6/" + c.name).c_str(), label<false, 6>, &c);
    benchmark::RegisterBenchmark(("statbig_cc6/" + c.name).c_str(), label<true, 6>, &c);
    benchmark::RegisterBenchmark(("stat_cc26/" + c.name).c_str(), label<false, 26>, &c);
    benchmark::RegisterBenchmark(("statbig_cc26/" + c.name).c_str(), label<true, 26>, &c);
#ifdef TARNIC_BENCH_VTK
    benchmark::RegisterBenchmark(("vtk_export/" + c.name).c_str(), vtk_export, &c);
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  benchmark::Shutdown();
  std::printf("\n%-10s %10s %10s %7s %10s %10s %7s %s\n", "volume", "stat_cc6", "statbig", "ratio",
              "stat_cc26", "statbig", "ratio", "same regions");
  for (const VolumeClass& c : kClasses) {
    const auto t = [&](const char* op) {
      auto it = capture.seconds.find(std::string(op) + "/" + c.name);
      return it == capture.seconds.end() ? -1.0 : it->second;
    };
    const auto same = [&](const char* a, const char* b) {
      return regions_found[std::string(a) + "/" + c.name] ==
             regions_found[std::string(b) + "/" + c.name];
    };
    if (t("stat_cc6") < 0) continue;
    std::printf(
        "%-10s %8.1fms %8.1fms %7.2f %8.1fms %8.1fms %7.2f %s\n", c.name.c_str(),
        t("stat_cc6") * 1e3, t("statbig_cc6") * 1e3, t("statbig_cc6") / t("stat_cc6"),
        t("stat_cc26") * 1e3, t("statbig_cc26") * 1e3, t("statbig_cc26") / t("stat_cc26"),
        same("stat_cc6", "statbig_cc6") && same("stat_cc26", "statbig_cc26") ? "yes" : "NO");
  }
  for (const VolumeClass& c : kClasses) {
    auto it = capture.seconds.find("vtk_export/" + c.name);
    if (it != capture.seconds.end())
      std::printf("vtk_export/%s: %.1f ms, %.0f Mvoxels/s of image\n", c.name.c_str(),
                  it->second * 1e3, double(kSlices) * kRows * kCols / it->second / 1e6);
  }
  return 0;
}
