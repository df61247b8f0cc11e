// The 3D run labellers: 6- and 26-labelling of stored 256 x 512 x 512 volumes (uniform noise at
// densities 0.1, 0.5, 0.9 and smoothed-noise blobs), and slice-by-slice labelling of 512^3
// volumes made slice by slice, each against scipy.ndimage.label on the same bytes in the same run
// (bench/scipy_label3d.py, when /usr/bin/python3 has scipy), checking that the region counts
// agree.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_report.h"
#include "memory/mem.h"
#include "seg3d/label3d.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/linesegmentation3dstat.h"

namespace {

using bench::page_faults;

// Each stored volume is 256 * 512 * 512 = 67,108,864 voxels at one byte each, so 64 MiB of bytes
// before any runs are built.
constexpr int32_t kSlices = 256, kRows = 512, kCols = 512;
// 512^3 is 134,217,728 voxels. by_slices holds only one 512 x 512 slice (256 KiB) of it at a time.
constexpr int32_t kBig = 512;  // the slice-by-slice volumes: kBig^3
// TARNIC_SOURCE_DIR is a string macro, so the script path is joined at compile time. The script
// gets a raw byte file and its dimensions on the command line.
const char* const kScipy = TARNIC_SOURCE_DIR "/bench/scipy_label3d.py";

// The radius chooses the generator in make_volume: 0 gives thresholded uniform noise at the given
// density, anything else gives box-smoothed noise cut at its middle value.
struct VolumeClass {
  const char* name;
  double density;  // noise: foreground share
  int radius;      // blobs: box radius of the smoothing (0: noise)
  uint64_t seed;
};
// Every class has its own fixed seed, so its bytes are the same in every run. The scipy script
// therefore always reads exactly what tarnic labelled.
const VolumeClass kClasses[] = {{"noise0.1", 0.1, 0, 11},
                                {"noise0.5", 0.5, 0, 12},
                                {"noise0.9", 0.9, 0, 13},
                                {"blobs", 0, 4, 14}};

// The state x is passed by reference and advanced on every call. A given seed always yields the
// same sequence, which is what makes the volumes reproducible.
uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One box pass of radius k along the axis of the given stride (n cells per line, lines apart).
void box_pass(std::vector<uint32_t>& f, size_t n, size_t stride, size_t lines_outer,
              size_t outer_stride, size_t lines_inner, int k) {
  // The scratch buffers are reused for every line. Copying a line out first lets the sliding sum
  // read unsmoothed values while results go to out.
  std::vector<uint32_t> line(n), out(n);
  for (size_t o = 0; o < lines_outer; ++o)
    for (size_t i = 0; i < lines_inner; ++i) {
      // base is the first cell of the line and later cells step by stride. For the row pass, o is
      // the slice, i is the column and stride is kCols.
      const size_t base = o * outer_stride + i;
      for (size_t j = 0; j < n; ++j) line[j] = f[base + j * stride];
      uint64_t sum = 0;
      // The sum is primed with cells 0..k-1. At step j, adding cell j+k makes the window [j-k,
      // j+k], clipped at both ends. With k = 4, out[0] sums 5 cells and interior cells sum 9.
      for (size_t j = 0; j < std::min(n, size_t(k)); ++j) sum += line[j];
      for (size_t j = 0; j < n; ++j) {
        // Near the far end no cell enters the window, so the window shrinks there instead of
        // wrapping around.
        if (j + k < n) sum += line[j + k];
        // Each pass multiplies the largest value by at most 2k+1. For k = 4, three passes give at
        // most 255 * 729 = 185,895, which fits in uint32.
        out[j] = uint32_t(sum);
        // This drops the cell leaving the window before moving on to j+1, but only once j has a
        // full left half.
        if (j >= size_t(k)) sum -= line[j - k];
      }
      // The line is written back in place, so the next axis smooths values that are already
      // smoothed.
      for (size_t j = 0; j < n; ++j) f[base + j * stride] = out[j];
    }
}

// The 0/1 bytes of a stored-volume class.
std::vector<uint8_t> make_volume(const VolumeClass& c) {
  const size_t n = size_t(kSlices) * kRows * kCols;
  std::vector<uint8_t> v(n);
  uint64_t x = c.seed;
  if (c.radius == 0) {
    // cut scales the density across the whole uint64 range, so splitmix(x) < cut holds for about
    // that share of draws. At density 0.5, about half the bytes become 1.
    const uint64_t cut = uint64_t(c.density * 18446744073709551616.0);
    // The comparison gives a bool, which stores as 0 or 1.
    for (auto& b : v) b = splitmix(x) < cut;
    return v;
  }
  // Noise smoothed by a box of radius k along each axis, cut at its middle value.
  std::vector<uint32_t> f(n);
  // Each starting value is in 0..255, taken from the low 8 bits of one draw.
  for (auto& u : f) u = uint32_t(splitmix(x) & 255);
  const int k = c.radius;
  // Column pass: stride 1, with every row a separate line, kSlices * kRows lines each kCols apart.
  box_pass(f, kCols, 1, size_t(kSlices) * kRows, kCols, 1, k);
  // Row pass: stride kCols, with kCols lines (one per column) in each slice and slices kRows *
  // kCols apart.
  box_pass(f, kRows, kCols, kSlices, size_t(kRows) * kCols, kCols, k);
  // Slice pass: stride kRows * kCols, as a single outer group of kRows * kCols lines.
  box_pass(f, kSlices, size_t(kRows) * kCols, 1, 0, size_t(kRows) * kCols, k);
  const uint64_t w = 2 * uint64_t(k) + 1;
  // mid is half the largest full-window sum. For k = 4 that is 185,895 / 2 = 92,947 by integer
  // division. Border cells have shorter windows and smaller sums, so they turn foreground less
  // often.
  const uint64_t mid = 255 * w * w * w / 2;
  for (size_t i = 0; i < n; ++i) v[i] = f[i] > mid;
  return v;
}

// Blobs of a 512^3 volume made one slice at a time: value noise (random values on a lattice of
// spacing 8, interpolated trilinearly) cut at its middle, about half the voxels.
struct SliceMaker {
  // kCells = 512 / 8 + 2 = 66 lattice points per axis. At r = 511 the code reads i + 1 = 64, which
  // stays inside.
  static constexpr int kStep = 8, kCells = kBig / kStep + 2;
  uint64_t seed;
  explicit SliceMaker(uint64_t s) : seed(s) {}
  // The value depends only on the seed and (k, i, j). Slices s and s + 1 therefore interpolate
  // between the same lattice layers, and blobs stay continuous across slices.
  double lattice(int k, int i, int j) const {
    uint64_t x = seed ^ (uint64_t(k) * 0x100000001B3ull + uint64_t(i) * 0x9E3779B1ull +
                         uint64_t(j) * 0x85EBCA77ull);
    // This turns the high bits of one splitmix output into a double.
    return double(splitmix(x) >> 11) * (1.0 / 9007199254740992.0);
  }
  void slice(int32_t s, uint8_t* out) const {
    // k is the lattice layer below the slice and fs is how far the slice lies towards layer k + 1.
    // For s = 13, k = 1 and fs = 0.625.
    const int k = s / kStep;
    const double fs = double(s % kStep) / kStep;
    // The slice-axis interpolation is done once per lattice point here, so the per-voxel loop
    // below only does bilinear work in the plane.
    std::vector<double> plane(size_t(kCells) * kCells);
    for (int i = 0; i < kCells; ++i)
      for (int j = 0; j < kCells; ++j)
        plane[size_t(i) * kCells + size_t(j)] =
            lattice(k, i, j) * (1 - fs) + lattice(k + 1, i, j) * fs;
    for (int32_t r = 0; r < kBig; ++r) {
      const int i = r / kStep;
      const double fr = double(r % kStep) / kStep;
      for (int32_t c = 0; c < kBig; ++c) {
        const int j = c / kStep;
        const double fc = double(c % kStep) / kStep;
        // p is the lattice corner above and left of the voxel. p[kCells] is the same column one
        // lattice row down.
        const double* p = &plane[size_t(i) * kCells + size_t(j)];
        const double top = p[0] * (1 - fc) + p[1] * fc;
        const double bottom = p[kCells] * (1 - fc) + p[kCells + 1] * fc;
        out[size_t(r) * kBig + size_t(c)] = top * (1 - fr) + bottom * fr > 0.5;
      }
    }
  }
};

// What the summary needs, by "<op>/<class>": the best call in seconds and the regions found.
struct Measured {
  // NAN marks a value that was never measured. cell prints it as "-" in the summary.
  double seconds = NAN;
  double regions = NAN;
  double faults = NAN;
  double extra_mb = NAN;
  // scipy: into a new label array per call (the headline reuses one).
  double new_seconds = NAN;
  double new_faults = NAN;
};
// timed, scipy_label and by_slices all write this map, keyed as "<op>/<class>", and summary reads
// it afterwards.
std::map<std::string, Measured> measured;

// Seconds keep the smallest value over all calls, while regions is overwritten by the latest call.
void note(const std::string& key, double seconds, double regions) {
  Measured& m = measured[key];
  if (std::isnan(m.seconds) || seconds < m.seconds) m.seconds = seconds;
  m.regions = regions;
}

template <class Body>
void timed(benchmark::State& state, const std::string& key, size_t voxels, Body body) {
  // Faults are counted over the whole loop and then divided by the iteration count to give faults
  // per call.
  const long before = page_faults();
  double regions = 0;
  for (auto _ : state) {
    // The body is timed with its own clock, separate from the benchmark's timer, so note can keep
    // the single fastest call.
    const auto t0 = std::chrono::steady_clock::now();
    regions = body();
    note(key, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
         regions);
  }
  const double faults = double(page_faults() - before) / double(state.iterations());
  measured[key].faults = faults;
  state.counters["faults"] = faults;
  state.counters["regions"] = regions;
  // Reporting voxels as items makes the library print voxels per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(voxels));
}

// The volumes of the class being measured, made on first use.
struct Kept {
  // The class is recognised by its address in kClasses. use rebuilds only when a different entry
  // is requested.
  const VolumeClass* cls = nullptr;
  std::vector<uint8_t> bytes;
  // The runs are built once per class, and every cc call labels these same structures in place.
  linesegmentation3d plain{};
  linesegmentation3dstat stat{};
  std::string path;  // the bytes in a file, for scipy
  ~Kept() { drop(); }
  void drop() {
    linesegmentation3d_free(&plain);
    linesegmentation3dstat_free(&stat);
    // Clearing path afterwards keeps a second drop from removing the file again.
    if (!path.empty()) std::remove(path.c_str());
    path.clear();
    bytes.clear();
    // shrink_to_fit returns the 64 MiB buffer, so the next class's volume is not allocated on top
    // of it.
    bytes.shrink_to_fit();
  }
  void use(const VolumeClass& c) {
    // main registers cc, stat_cc and scipy_cc for one class before moving to the next. Each volume
    // is therefore built once per class while the runs are in that order.
    if (cls == &c) return;
    drop();
    cls = &c;
    bytes = make_volume(c);
    plain = linesegmentation3d_bin_2_ls(bytes.data(), kSlices, kRows, kCols, 1, 0);
    stat = linesegmentation3dstat_bin_2_ls(bytes.data(), kSlices, kRows, kCols, 1, 0);
    path = bench::temp_path(std::string("volume-") + c.name);
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before scipy reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};
Kept kept;

// A region slot counts only when its first pointer is not null. The result can be smaller than
// regions.count.
double live(const linesegmentation3d& v) {
  double n = 0;
  for (int32_t i = 0; i < v.regions.count; ++i) n += v.regions.data[i].first != nullptr;
  return n;
}

void stored_plain(benchmark::State& state, const VolumeClass& c, int n) {
  kept.use(c);
  bench::QuietStdout quiet;
  // The key looks like "cc6/noise0.1". QuietStdout keeps the labeller's printing out of the timed
  // calls.
  timed(state, std::string("cc") + std::to_string(n) + "/" + c.name, kept.bytes.size(), [&] {
    n == 6 ? linesegmentation3d_cc6(&kept.plain, 0) : linesegmentation3d_cc26(&kept.plain, 0);
    return live(kept.plain);
  });
}

void stored_stat(benchmark::State& state, const VolumeClass& c, int n) {
  kept.use(c);
  bench::QuietStdout quiet;
  timed(state, std::string("stat_cc") + std::to_string(n) + "/" + c.name, kept.bytes.size(), [&] {
    n == 6 ? linesegmentation3dstat_cc6(&kept.stat, 0) : linesegmentation3dstat_cc26(&kept.stat, 0);
    // The stat structure reports its region count directly, so no scan is needed as in live.
    return double(kept.stat.nregions);
  });
}

// The function-local static means the two checks run only once per process. Both an executable
// python3 and an importable scipy.ndimage are required.
bool have_scipy() {
  static const bool yes =
      access("/usr/bin/python3", X_OK) == 0 &&
      std::system("/usr/bin/python3 -c 'import scipy.ndimage' >/dev/null 2>&1") == 0;
  return yes;
}

// scipy.ndimage.label on the bytes in path; its own best of a few calls, timed by the script,
// into one label array made before (the time of the benchmark) and into a new one per call.
void scipy_label(benchmark::State& state, const std::string& key, const std::string& path,
                 int32_t slices, int32_t rows, int32_t cols, int n) {
  std::ostringstream cmd;
  cmd << "/usr/bin/python3 " << kScipy << " " << path << " " << slices << " " << rows << " " << cols
      << " " << n << " 2";
  for (auto _ : state) {
    // Every iteration starts one child process. main gives the scipy benchmarks Iterations(1).
    FILE* p = popen(cmd.str().c_str(), "r");
    double seconds = NAN, regions = NAN, new_seconds = NAN, faults = NAN, new_faults = NAN;
    // The script must print five numbers, in this order: seconds, regions, new_seconds, faults,
    // new_faults. Anything less counts as a failure.
    if (!p || std::fscanf(p, "%lf %lf %lf %lf %lf", &seconds, &regions, &new_seconds, &faults,
                          &new_faults) != 5) {
      // On failure the run is marked skipped and the loop is left early; the pipe is still closed.
      state.SkipWithError("scipy_label3d.py failed");
      if (p) pclose(p);
      return;
    }
    pclose(p);
    // With manual time, the script's reported seconds replace the wall time of starting Python and
    // loading the file.
    state.SetIterationTime(seconds);
    note(key, seconds, regions);
    Measured& m = measured[key];
    // new_seconds keeps its best value, like seconds, but both fault counts come from the latest
    // call.
    if (std::isnan(m.new_seconds) || new_seconds < m.new_seconds) m.new_seconds = new_seconds;
    m.faults = faults;
    m.new_faults = new_faults;
    state.counters["regions"] = regions;
    state.counters["new_ms"] = new_seconds * 1e3;
    state.counters["faults"] = faults;
    state.counters["new_faults"] = new_faults;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * slices * rows * cols);
}

void scipy_stored(benchmark::State& state, const VolumeClass& c, int n) {
  kept.use(c);
  scipy_label(state, std::string("scipy_cc") + std::to_string(n) + "/" + c.name, kept.path, kSlices,
              kRows, kCols, n);
}

// ---- slice by slice, 512^3 ----------------------------------------------------------------

struct BigClass {
  const char* name;
  bool blobs;
  double density;
  uint64_t seed;
};
const BigClass kBigClasses[] = {{"blobs512", true, 0, 21}, {"noise0.5_512", false, 0.5, 22}};

void make_slice(const BigClass& c, const SliceMaker& maker, int32_t s, uint8_t* out) {
  // Blob slices come from the lattice maker, and the class seed is not used for them.
  if (c.blobs) return maker.slice(s, out);
  // The noise stream depends only on the class seed and the slice index. Slice s is therefore the
  // same bytes whether big_file or by_slices makes it.
  uint64_t x = c.seed * 1000003 + uint64_t(s);
  const uint64_t cut = uint64_t(c.density * 18446744073709551616.0);
  for (size_t i = 0; i < size_t(kBig) * kBig; ++i) out[i] = splitmix(x) < cut;
}

// This returns the kB value of a /proc/self/status line such as "VmHWM:", or -1 if the line is
// absent.
long rss_kb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  return -1;
}

// The slices of a class written to a file once (for scipy), one slice at a time.
std::map<std::string, std::string> big_files;
const std::string& big_file(const BigClass& c) {
  // An empty path means the file is not written yet, so each class's 128 MiB file is written once
  // and reused by both of its scipy runs.
  std::string& path = big_files[c.name];
  if (path.empty()) {
    path = bench::temp_path(std::string("volume-") + c.name);
    const SliceMaker maker(c.seed);
    std::vector<uint8_t> slice(size_t(kBig) * kBig);
    std::ofstream out(path, std::ios::binary);
    for (int32_t s = 0; s < kBig; ++s) {
      make_slice(c, maker, s, slice.data());
      out.write(reinterpret_cast<const char*>(slice.data()), std::streamsize(slice.size()));
    }
  }
  return path;
}

// first, next for every slice, end; the slices are made between the calls (not timed) and never
// held together. Peak resident memory beyond the runs and the regions is noted once.
void by_slices(benchmark::State& state, const BigClass& c, int n) {
  const SliceMaker maker(c.seed);
  std::vector<uint8_t> slice(size_t(kBig) * kBig);
  const std::string key = std::string("slices_cc") + std::to_string(n) + "/" + c.name;
  bench::QuietStdout quiet;
  // Faults are read before the loop and later divided per iteration, so slice making, which is
  // untimed, is included in them.
  const long before = page_faults();
  double regions = 0;
  int calls = 0;
  for (auto _ : state) {
    // Peak from here on (Linux: 5 resets the high-water mark), measured on the first call only,
    // while the heap holds nothing of an earlier one.
    const bool measure = calls++ == 0;
    mem_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    double seconds = 0;
    auto t = std::chrono::steady_clock::now();
    // lap adds the time since t. t is reset after each ResumeTiming, so making slices never enters
    // seconds.
    auto lap = [&] {
      const auto now = std::chrono::steady_clock::now();
      seconds += std::chrono::duration<double>(now - t).count();
    };
    // PauseTiming keeps slice generation out of the library's own timer too.
    state.PauseTiming();
    make_slice(c, maker, 0, slice.data());
    state.ResumeTiming();
    t = std::chrono::steady_clock::now();
    // The first call builds the volume from slice 0. The next calls below add slices 1..511 in
    // order.
    linesegmentation3dstat v =
        n == 6
            ? linesegmentation3dstat_bin_2_ls_cc6_first(slice.data(), kBig, kBig, 1, 0, kBig, 0)
            : linesegmentation3dstat_bin_2_ls_cc26_first(slice.data(), kBig, kBig, 1, 0, kBig, 0);
    lap();
    for (int32_t s = 1; s < kBig; ++s) {
      state.PauseTiming();
      make_slice(c, maker, s, slice.data());
      state.ResumeTiming();
      t = std::chrono::steady_clock::now();
      n == 6 ? linesegmentation3dstat_bin_2_ls_cc6_next(&v, slice.data(), kBig, kBig, 1, 0, s, 0)
             : linesegmentation3dstat_bin_2_ls_cc26_next(&v, slice.data(), kBig, kBig, 1, 0, s, 0);
      lap();
    }
    t = std::chrono::steady_clock::now();
    linesegmentation3dstat_bin_2_ls_cc6_end(&v);
    lap();
    // The region count is read after end, before the structure is freed.
    regions = double(v.nregions);
    note(key, seconds, regions);
    state.PauseTiming();
    // Beyond what the finished volume holds (its runs and regions): the peak over the resident
    // memory after end.
    if (measure) measured[key].extra_mb = double(rss_kb("VmHWM:") - rss_kb("VmRSS:")) / 1024.0;
    // The free happens while timing is paused, so releasing the volume is not counted.
    linesegmentation3dstat_free(&v);
    state.ResumeTiming();
  }
  measured[key].faults = double(page_faults() - before) / double(state.iterations());
  state.counters["regions"] = regions;
  state.counters["extra_MB"] = measured[key].extra_mb;
  state.SetItemsProcessed(int64_t(state.iterations()) * kBig * kBig * kBig);
}

void scipy_big(benchmark::State& state, const BigClass& c, int n) {
  scipy_label(state, std::string("scipy_cc") + std::to_string(n) + "/" + c.name, big_file(c), kBig,
              kBig, kBig, n);
}

// cell gives "-" for NaN, so a missing scipy value also turns the derived ratios into "-".
std::string cell(double v, int decimals) {
  if (std::isnan(v)) return "-";
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(decimals);
  o << v;
  return o.str();
}

void summary(std::ostream& out) {
  // A missing key returns a default Measured that is all NaN, rather than adding an entry to
  // measured.
  auto get = [](const std::string& k) {
    auto it = measured.find(k);
    return it == measured.end() ? Measured{} : it->second;
  };
  out << "\nStored volumes " << kSlices << " x " << kRows << " x " << kCols
      << " (ms, Mvoxels/s, page faults per call; ratio = tarnic / scipy into a label array kept "
         "across calls, target <= 0.5 on noise, <= 0.2 on blobs; new: scipy into a new label "
         "array per call)\n";
  out << "class        n  plain_ms  Mvox/s  faults  stat_ms  scipy_ms  ratio  target  sp_faults  "
         "new_ms  ratio_new  new_faults  regions\n";
  const double voxels = double(kSlices) * kRows * kCols;
  for (const VolumeClass& c : kClasses)
    for (int n : {6, 26}) {
      const std::string suffix = std::to_string(n) + "/" + c.name;
      const Measured p = get("cc" + suffix), s = get("stat_cc" + suffix),
                     q = get("scipy_cc" + suffix);
      // Rows whose tarnic run did not happen, for example because it was filtered out, are left
      // out.
      if (std::isnan(p.seconds)) continue;
      // Blob classes (non-zero radius) have a target of 0.2 and noise classes 0.5. ratio is NaN
      // when scipy did not run.
      const double ratio = p.seconds / q.seconds, target = c.radius ? 0.2 : 0.5;
      // "same" requires the plain and stat counts both to equal scipy's. Without scipy only the
      // count is shown.
      std::string same = std::isnan(q.regions) ? cell(p.regions, 0)
                         : p.regions == q.regions && s.regions == p.regions
                             ? cell(p.regions, 0) + " same"
                             : cell(p.regions, 0) + " DIFFER (scipy " + cell(q.regions, 0) + ")";
      // snprintf truncates at 320 bytes rather than overflowing the buffer.
      char line[320];
      std::snprintf(
          line, sizeof line, "%-12s %-2d %9s %7s %7s %8s %9s %6s %7s %10s %7s %10s %11s  %s\n",
          c.name, n, cell(p.seconds * 1e3, 1).c_str(), cell(voxels / p.seconds / 1e6, 0).c_str(),
          cell(p.faults, 0).c_str(), cell(s.seconds * 1e3, 1).c_str(),
          cell(q.seconds * 1e3, 1).c_str(), cell(ratio, 3).c_str(),
          std::isnan(ratio) ? "-"
          : ratio <= target ? "ok"
                            : "MISSED",
          cell(q.faults, 0).c_str(), cell(q.new_seconds * 1e3, 1).c_str(),
          cell(p.seconds / q.new_seconds, 3).c_str(), cell(q.new_faults, 0).c_str(), same.c_str());
      out << line;
    }
  out << "\nSlice by slice, stat from binary slices, " << kBig << "^3 made slice by slice (ms "
      << "labelling only; extra_MB: peak resident memory beyond the runs and regions; one slice "
      << "is " << cell(double(kBig) * kBig / 1048576.0, 2)
      << " MB; scipy as above, on the whole volume)\n";
  out << "class          n  ms       Mvox/s  extra_MB  faults  scipy_ms  ratio  target  sp_faults  "
         "new_ms  ratio_new  new_faults  regions\n";
  const double big = double(kBig) * kBig * kBig;
  for (const BigClass& c : kBigClasses)
    for (int n : {6, 26}) {
      const std::string suffix = std::to_string(n) + "/" + c.name;
      const Measured p = get("slices_cc" + suffix), q = get("scipy_cc" + suffix);
      if (std::isnan(p.seconds)) continue;
      // Only the blob class has a target here (0.5). Noise rows show "-" in the target column.
      const double ratio = p.seconds / q.seconds;
      const std::string same = std::isnan(q.regions)    ? cell(p.regions, 0)
                               : p.regions == q.regions ? cell(p.regions, 0) + " same"
                                                        : cell(p.regions, 0) + " DIFFER (scipy " +
                                                              cell(q.regions, 0) + ")";
      char line[320];
      std::snprintf(
          line, sizeof line, "%-14s %-2d %8s %7s %9s %7s %9s %6s %7s %10s %7s %10s %11s  %s\n",
          c.name, n, cell(p.seconds * 1e3, 1).c_str(), cell(big / p.seconds / 1e6, 0).c_str(),
          cell(p.extra_mb, 1).c_str(), cell(p.faults, 0).c_str(), cell(q.seconds * 1e3, 1).c_str(),
          cell(ratio, 3).c_str(),
          std::isnan(ratio) ? "-"
          : !c.blobs        ? "-"
          : ratio <= 0.5    ? "ok"
                            : "MISSED",
          cell(q.faults, 0).c_str(), cell(q.new_seconds * 1e3, 1).c_str(),
          cell(p.seconds / q.new_seconds, 3).c_str(), cell(q.new_faults, 0).c_str(), same.c_str());
      out << line;
    }
}

}  // namespace

int main(int argc, char** argv) {
  using benchmark::RegisterBenchmark;
  // The slice-by-slice runs first, while the heap holds nothing else.
  for (const BigClass& c : kBigClasses)
    for (int n : {6, 26}) {
      RegisterBenchmark((std::string("slices_cc") + std::to_string(n) + "/" + c.name).c_str(),
                        [&c, n](benchmark::State& s) { by_slices(s, c, n); })
          ->Unit(benchmark::kMillisecond)
          ->Iterations(2)
          ->UseRealTime();
      if (have_scipy())
        RegisterBenchmark((std::string("scipy_cc") + std::to_string(n) + "/" + c.name).c_str(),
                          [&c, n](benchmark::State& s) { scipy_big(s, c, n); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
  for (const VolumeClass& c : kClasses)
    for (int n : {6, 26}) {
      const std::string suffix = std::to_string(n) + "/" + c.name;
      RegisterBenchmark(("cc" + suffix).c_str(),
                        [&c, n](benchmark::State& s) { stored_plain(s, c, n); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
      RegisterBenchmark(("stat_cc" + suffix).c_str(),
                        [&c, n](benchmark::State& s) { stored_stat(s, c, n); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0)
          ->UseRealTime();
      if (have_scipy())
        RegisterBenchmark(("scipy_cc" + suffix).c_str(),
                          [&c, n](benchmark::State& s) { scipy_stored(s, c, n); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
  // Initialize comes after registration so that flags such as --benchmark_filter apply to the
  // registered runs.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The summary is printed once every run has filled measured.
  summary(std::cout);
  kept.drop();
  // The 512^3 files are removed here, because nothing else deletes them.
  for (const auto& [name, path] : big_files) std::remove(path.c_str());
  return 0;
}
