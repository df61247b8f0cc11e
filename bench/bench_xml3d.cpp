// The 3D XML region writer on a labelled 256 x 512 x 512 noise volume (half the voxels set),
// against the floor of writing as many bytes to the same file system in the writer's blocks.
//
// The volume is labelled here (6-neighbourhood, union-find over the runs) and laid out as the
// statbig labellers leave it: records in creation order, each region's runs linked from `first`
// to `last` with the back link in `last`, statistics and totals set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <vector>

#include "bench_images.h"
#include "bench_report.h"
#include "seg3d/xml3d.h"

namespace bench {
namespace {

constexpr int32_t kSlices = 256, kRows = 512, kCols = 512;

struct Volume {
  std::vector<linesegment3dbig> runs;  // scan order
  std::vector<size_t> row_start;       // runs of row (s, r) from row_start[s*rows+r]
  std::vector<region3dstatbig> regions;
  linesegmentation3dstatbig v{};
};

size_t find(std::vector<uint32_t>& parent, size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Runs of a and b that share a column: joins them and counts the faces they share.
void contacts(Volume& vol, size_t a0, size_t a1, size_t b0, size_t b1,
              std::vector<uint32_t>& parent, std::vector<int64_t>& shared) {
  size_t j = b0;
  for (size_t i = a0; i < a1; ++i) {
    const linesegment3dbig& g = vol.runs[i];
    while (j < b1 && vol.runs[j].columnend < g.columnstart) ++j;
    for (size_t k = j; k < b1 && vol.runs[k].columnstart <= g.columnend; ++k) {
      const linesegment3dbig& n = vol.runs[k];
      shared[i] += std::min(g.columnend, n.columnend) - std::max(g.columnstart, n.columnstart) + 1;
      const size_t x = find(parent, i), y = find(parent, k);
      if (x != y) parent[std::max(x, y)] = static_cast<uint32_t>(std::min(x, y));
    }
  }
}

Volume& noise_volume() {
  static Volume* vol = [] {
    auto* v = new Volume;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<uint8_t> row(kCols);
    v->row_start.reserve(size_t(kSlices) * kRows + 1);
    for (int32_t s = 0; s < kSlices; ++s)
      for (int32_t r = 0; r < kRows; ++r) {
        v->row_start.push_back(v->runs.size());
        for (int32_t c = 0; c < kCols; c += 64) {
          state ^= state << 13, state ^= state >> 7, state ^= state << 17;
          for (int b = 0; b < 64; ++b) row[c + b] = (state >> b) & 1;
        }
        for (int32_t c = 0; c < kCols;) {
          if (!row[c]) {
            ++c;
            continue;
          }
          int32_t e = c;
          while (e + 1 < kCols && row[e + 1]) ++e;
          v->runs.push_back({s, r, c, e, nullptr});
          c = e + 1;
        }
      }
    v->row_start.push_back(v->runs.size());
    const size_t n = v->runs.size();
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    std::vector<int64_t> shared(n, 0);
    auto at = [&](int32_t s, int32_t r) { return size_t(s) * kRows + r; };
    for (int32_t s = 0; s < kSlices; ++s)
      for (int32_t r = 0; r < kRows; ++r) {
        const size_t a0 = v->row_start[at(s, r)], a1 = v->row_start[at(s, r) + 1];
        if (r > 0) contacts(*v, a0, a1, v->row_start[at(s, r - 1)], a0, parent, shared);
        if (s > 0)
          contacts(*v, a0, a1, v->row_start[at(s - 1, r)], v->row_start[at(s - 1, r) + 1], parent,
                   shared);
      }
    // Regions in the order of their first run, as a labelling creates them.
    std::vector<uint32_t> index(n, UINT32_MAX);
    std::vector<linesegment3dbig*> tail;
    for (size_t i = 0; i < n; ++i) {
      const size_t root = find(parent, i);
      linesegment3dbig& g = v->runs[i];
      const int64_t len = int64_t(g.columnend) - g.columnstart + 1;
      if (index[root] == UINT32_MAX) {
        index[root] = static_cast<uint32_t>(v->regions.size());
        region3dstatbig r{};
        r.first = r.last = &g;
        r.minslice = r.maxslice = g.slice, r.minrow = r.maxrow = g.row;
        r.mincol = g.columnstart, r.maxcol = g.columnend;
        v->regions.push_back(r);
      } else {
        region3dstatbig& r = v->regions[index[root]];
        r.last->next = &g;
        r.last = &g;
        r.maxslice = g.slice;
        r.minrow = std::min(r.minrow, g.row), r.maxrow = std::max(r.maxrow, g.row);
        r.mincol = std::min(r.mincol, g.columnstart), r.maxcol = std::max(r.maxcol, g.columnend);
      }
      region3dstatbig& r = v->regions[index[root]];
      r.linesegments += 1;
      r.volume += len;
      r.surface += 6 * len - 2 * (len - 1) - 2 * shared[i];
    }
    for (region3dstatbig& r : v->regions) {
      r.last->next = reinterpret_cast<linesegment3dbig*>(&r);
      v->v.nregions += 1;
      v->v.linesegments += r.linesegments;
      v->v.voxels += r.volume;
      v->v.surface += r.surface;
    }
    v->v.slices = kSlices, v->v.rows = kRows, v->v.cols = kCols;
    v->v.regions.count = static_cast<int32_t>(v->regions.size());
    v->v.regions.data = v->regions.data();
    return v;
  }();
  return *vol;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds of each call, in the order run: the writer and the floor alternate, so that a ratio
// compares two calls made under the same load.
std::vector<double> g_writer, g_floor;
double g_file_bytes = 0;

double write_floor(const std::string& path, const std::vector<char>& block) {
  const double t0 = now();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (double left = g_file_bytes; left > 0; left -= double(block.size()))
    if (write(fd, block.data(), size_t(std::min(left, double(block.size())))) < 0) break;
  close(fd);
  return now() - t0;
}

// Each call writes a fresh file: the previous one is removed outside the timed part, so that
// freeing its pages is not counted. After each call of the writer, the same number of bytes is
// written in the writer's 128 KiB blocks, untimed for the benchmark: what the file system alone
// costs.
void write_xml(benchmark::State& state) {
  const Volume& vol = noise_volume();
  const std::string path = temp_path("volume.xml"), floor = temp_path("floor.bin");
  const std::vector<char> block(size_t{128} << 10, 'x');
  for (auto _ : state) {
    QuietStdout quiet;
    const double t0 = now();
    linesegmentation3dstatbig_write_xml(&vol.v, path.c_str());
    const double t = now() - t0;
    state.SetIterationTime(t);
    state.PauseTiming();
    struct stat st;
    g_file_bytes = stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
    std::remove(path.c_str());
    g_writer.push_back(t);
    g_floor.push_back(write_floor(floor, block));
    std::remove(floor.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * g_file_bytes));
  state.counters["output_MB"] = g_file_bytes / 1e6;
  state.counters["floor_ms"] = g_floor.back() * 1e3;
  state.counters["runs_M"] = double(vol.v.linesegments) / 1e6;
  state.counters["regions_M"] = double(vol.v.nregions) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  benchmark::RegisterBenchmark("statbig3d_write_xml/noise0.5", write_xml)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_writer.empty()) return 0;
  std::vector<double> ratio;
  for (size_t i = 0; i < g_writer.size(); ++i) ratio.push_back(g_writer[i] / g_floor[i]);
  const double best = *std::min_element(g_writer.begin(), g_writer.end());
  std::cout << "\nWriting the 3D statbig XML file of a " << kSlices << " x " << kRows << " x "
            << kCols << " noise volume, " << g_writer.size() << " calls\n"
            << "output MB " << fixed(g_file_bytes / 1e6, 1) << "; best: write ms " << ms(best)
            << ", MB/s (>=1000) " << against(g_file_bytes / 1e6 / best, 1000, false)
            << "; median: write ms " << ms(median(g_writer)) << ", file-system floor ms "
            << ms(median(g_floor)) << ", writer / floor " << fixed(median(ratio), 2) << "\n";
  return 0;
}
