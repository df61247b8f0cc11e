// 3D run morphology on a blobby volume of 256 x 512 x 512 voxels (seeded noise smoothed in 3D
// with the class's box radius, cut at its median): dilation by the 3 x 3 x 3 cube and hole
// filling on the runs, against scipy.ndimage's binary_dilation and binary_fill_holes on the same
// voxels (a Python child that times its own call), in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "morphology/rundilate3d.h"
#include "morphology/runelem3d.h"
#include "morphology/runfill3d.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/linesegmentation3dstat.h"

namespace bench {
namespace {

constexpr int32_t kSlices = 256, kRows = 512, kCols = 512;
constexpr size_t kVoxels = size_t(kSlices) * kRows * kCols;

// Three box passes of radius r along one axis (stride between neighbours, n along it, count
// lines of it), the window cut at the volume's faces.
void box_axis(std::vector<float>& v, size_t stride, size_t n, int r) {
  std::vector<float> line(n), sum(n + 1);
  for (size_t base = 0; base < v.size(); ++base) {
    // The first voxel of each line: its index has no component along this axis.
    if ((base / stride) % n != 0) continue;
    for (int pass = 0; pass < 3; ++pass) {
      for (size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + v[base + i * stride];
      for (size_t i = 0; i < n; ++i) {
        const size_t lo = i >= size_t(r) ? i - size_t(r) : 0, hi = std::min(n, i + size_t(r) + 1);
        line[i] = (sum[hi] - sum[lo]) / float(hi - lo);
      }
      for (size_t i = 0; i < n; ++i) v[base + i * stride] = line[i];
    }
  }
}

struct Blobby : Keep {
  std::vector<uint8_t> bytes;  // 1 foreground, 0 background
  linesegmentation3d plain = linesegmentation3d_init();
  linesegmentation3dstat stat = linesegmentation3dstat_init();
  std::string raw;
  ~Blobby() override {
    linesegmentation3d_free(&plain);
    linesegmentation3dstat_free(&stat);
    if (!raw.empty()) std::remove(raw.c_str());
  }
};

const Blobby& blobby(const ImageClass& cls) {
  image(cls);  // makes cls the current class, which releases what was kept for another
  Keep*& slot = keep_slot("blobby3d");
  if (!slot) {
    auto* b = new Blobby;
    std::vector<float> v(kVoxels);
    std::mt19937 rng(20261216);
    for (float& x : v) x = float(rng() & 255);
    box_axis(v, 1, kCols, cls.radius);
    box_axis(v, kCols, kRows, cls.radius);
    box_axis(v, size_t(kCols) * kRows, kSlices, cls.radius);
    std::vector<float> sample;
    for (size_t i = 0; i < v.size(); i += 61) sample.push_back(v[i]);
    std::nth_element(sample.begin(), sample.begin() + sample.size() / 2, sample.end());
    const float median = sample[sample.size() / 2];
    b->bytes.resize(kVoxels);
    for (size_t i = 0; i < kVoxels; ++i) b->bytes[i] = v[i] >= median;
    b->plain = linesegmentation3d_bin_2_ls(b->bytes.data(), kSlices, kRows, kCols, 1, 0);
    b->stat = linesegmentation3dstat_bin_2_ls(b->bytes.data(), kSlices, kRows, kCols, 1, 0);
    b->raw = temp_path("blobby3d_" + cls.name + ".raw");
    if (FILE* f = std::fopen(b->raw.c_str(), "wb")) {
      std::fwrite(b->bytes.data(), 1, kVoxels, f);
      std::fclose(f);
    }
    slot = b;
  }
  return *static_cast<Blobby*>(slot);
}

template <class Volume>
double voxels(const Volume& v) {
  double n = 0;
  for (int64_t k = 0; k < int64_t(v.slices) * v.rows; ++k)
    for (int32_t i = 0; i < v.rowtable[k].count; ++i)
      n += double(v.rowtable[k].data[i].columnend) - double(v.rowtable[k].data[i].columnstart) + 1;
  return n;
}

// Items are voxels; the copy that each in-place call works on is made and released untimed, so
// every call takes its memory afresh.
template <class Volume, class Copy, class Free, class Op>
void on_copies(benchmark::State& state, const Volume& src, Copy copy, Free release, Op op) {
  double fg = 0;
  const long faults = page_faults();
  for (auto _ : state) {
    state.PauseTiming();
    Volume v = copy(&src);
    state.ResumeTiming();
    op(&v);
    benchmark::ClobberMemory();
    state.PauseTiming();
    fg = voxels(v);
    release(&v);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kVoxels));
  state.counters["faults"] =
      benchmark::Counter(double(page_faults() - faults), benchmark::Counter::kAvgIterations);
  state.counters["fg"] = fg;
}

structsegments3d cube() {
  structelem3d e = structelem3d_alloc(3, 3, 3, 1, 1, 1);
  std::memset(e.data, 1, 27);
  structsegments3d se = structelem3d_2_structsegments3d(&e);
  structelem3d_free(&e);
  return se;
}

void dilate_cube(benchmark::State& state, const ImageClass& cls) {
  const Blobby& b = blobby(cls);
  structsegments3d se = cube();
  on_copies(state, b.plain, linesegmentation3d_copy, linesegmentation3d_free,
            [&](linesegmentation3d* v) { linesegmentation3d_dilate(v, &se); });
  structsegments3d_free(&se);
}

// The whole road of a user who holds bytes: runs built, dilated, rasterised back.
void dilate_cube_bytes(benchmark::State& state, const ImageClass& cls) {
  const Blobby& b = blobby(cls);
  structsegments3d se = cube();
  std::vector<uint8_t> out(kVoxels);
  for (auto _ : state) {
    linesegmentation3d v = linesegmentation3d_bin_2_ls(b.bytes.data(), kSlices, kRows, kCols, 1, 0);
    linesegmentation3d_dilate(&v, &se);
    linesegmentation3d_ls_2_bin(&v, 1, 0, out.data());
    linesegmentation3d_free(&v);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kVoxels));
  state.counters["fg"] = double(std::count(out.begin(), out.end(), 1));
  structsegments3d_free(&se);
}

void fill_holes(benchmark::State& state, const ImageClass& cls) {
  const Blobby& b = blobby(cls);
  QuietStdout quiet;  // the labelling of the background prints "|" per growth
  on_copies(state, b.stat, linesegmentation3dstat_copy, linesegmentation3dstat_free,
            [](linesegmentation3dstat* v) { linesegmentation3dstat_fill_holes(v, 0); });
}

// The child's own CPU seconds of its call into an output array made before, as the counter
// "seconds", and into a new array, "new_seconds"; their page faults as "faults", "new_faults".
void scipy_op(benchmark::State& state, const ImageClass& cls, const char* op) {
  const Blobby& b = blobby(cls);
  const std::string script = std::string(TARNIC_SOURCE_DIR) + "/bench/bench_morph3d_scipy.py";
  const std::string cmd = "/usr/bin/python3 " + script + " " + op + " " + b.raw + " " +
                          std::to_string(kSlices) + " " + std::to_string(kRows) + " " +
                          std::to_string(kCols) + " 2>&1";
  // The call of the best time, reused output first.
  double got[4], best[4] = {NAN, NAN, NAN, NAN}, fg = NAN;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p || std::fscanf(p, "%lf %lf %lf %lf %lf", &got[0], &fg, &got[1], &got[2], &got[3]) != 5)
      got[0] = NAN;
    if (p) pclose(p);
    for (int i = 0; i < 2 && !std::isnan(got[0]); ++i)
      if (std::isnan(best[i]) || got[i] < best[i]) best[i] = got[i], best[i + 2] = got[i + 2];
  }
  if (std::isnan(best[0])) {
    state.SkipWithError("scipy not available through /usr/bin/python3");
    return;
  }
  state.counters["seconds"] = best[0];
  state.counters["new_seconds"] = best[1];
  state.counters["faults"] = best[2];
  state.counters["new_faults"] = best[3];
  state.counters["fg"] = fg;
}
void scipy_dilate(benchmark::State& s, const ImageClass& c) { scipy_op(s, c, "dilate"); }
void scipy_fill(benchmark::State& s, const ImageClass& c) { scipy_op(s, c, "fill"); }

void summary(const Results& r, std::ostream& out) {
  // "<scipy op>_new": the same child's call into a new array.
  auto seconds = [&r](const std::string& op, const std::string& c) {
    const std::string base = base_of_new(op);
    if (!base.empty()) return r.counter(base, c, "new_seconds");
    return op.rfind("scipy", 0) == 0 ? r.counter(op, c, "seconds") : r.seconds(op, c);
  };
  auto time = [&](const std::string& op) {
    return Column{op + " ms", [=](const std::string& c) { return ms(seconds(op, c)); }};
  };
  auto ratio = [&](const std::string& header, const std::string& a, const std::string& b) {
    return Column{header, [=](const std::string& c) {
                    return against(seconds(a, c) / seconds(b, c), 0.1, true);
                  }};
  };
  auto plain = [&](const std::string& header, const std::string& a, const std::string& b) {
    return Column{header,
                  [=](const std::string& c) { return fixed(seconds(a, c) / seconds(b, c), 3); }};
  };
  auto fg = [&r](const std::vector<std::string>& ops) {
    return Column{"foreground", [&r, ops](const std::string& c) {
                    std::string s;
                    bool any = false;
                    for (const std::string& op : ops) any |= !std::isnan(r.counter(op, c, "fg"));
                    if (!any) return std::string("-");
                    for (const std::string& op : ops)
                      s += (s.empty() ? "" : ", ") + fixed(r.counter(op, c, "fg"), 0);
                    return s;
                  }};
  };
  print_table(out, "3D dilation by the 3 x 3 x 3 cube, 256 x 512 x 512 voxels, against scipy",
              {time("dilate_cube"), time("dilate_cube_bytes"), time("scipy_dilate"),
               ratio("runs/scipy (<=0.1)", "dilate_cube", "scipy_dilate"),
               ratio("bytes-runs-bytes/scipy (<=0.1)", "dilate_cube_bytes", "scipy_dilate"),
               time("scipy_dilate_new"), plain("runs/scipy_new", "dilate_cube", "scipy_dilate_new"),
               fg({"dilate_cube", "dilate_cube_bytes", "scipy_dilate"})});
  print_table(
      out, "3D hole filling (keep 0), 256 x 512 x 512 voxels, against scipy",
      {time("fill_holes"), time("scipy_fill"),
       ratio("runs/scipy (<=0.1)", "fill_holes", "scipy_fill"), time("scipy_fill_new"),
       plain("runs/scipy_new", "fill_holes", "scipy_fill_new"), fg({"fill_holes", "scipy_fill"})});
  print_table(out, "Page faults per call",
              {faults_column(r, "dilate_cube"), faults_column(r, "scipy_dilate"),
               counter_column(r, "scipy_dilate_new faults", "scipy_dilate", "new_faults"),
               faults_column(r, "fill_holes"), faults_column(r, "scipy_fill"),
               counter_column(r, "scipy_fill_new faults", "scipy_fill", "new_faults")});
  out << "\nCPU time per call, the best of the repetitions; scipy's is the Python child's own CPU\n"
         "time of the call (process_time) on the same voxels as bytes, into an output array made\n"
         "and touched before the call (output=, the headline) and into a new one (scipy_*_new).\n"
         "Ours work on runs; their copy is made and released untimed around each call, and\n"
         "dilate_cube_bytes also builds the runs from the bytes and rasterises the result. Hole\n"
         "filling fills every background component whose bounding box misses a border pair,\n"
         "scipy only those that touch no border, so their foreground counts may differ.\n";
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  const std::vector<Op> ops{{"dilate_cube", dilate_cube},
                            {"dilate_cube_bytes", dilate_cube_bytes},
                            {"scipy_dilate", scipy_dilate},
                            {"fill_holes", fill_holes},
                            {"scipy_fill", scipy_fill}};
  // The blobby classes only, unless a filter is given (a later flag overrides this one).
  std::vector<char*> args(argv, argv + argc);
  static char filter[] = "--benchmark_filter=blobby";
  args.insert(args.begin() + 1, filter);
  args.push_back(nullptr);
  return run_benchmarks(int(args.size()) - 1, args.data(), ops, summary);
}
