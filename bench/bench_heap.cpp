// tarnic's heap beside the C runtime's heap under the same random stream of allocations, resizes
// and frees: sizes from 1 byte to 8 MiB (spread evenly over their logarithm, so that most blocks
// are small and some are mapped directly) and from 1 to 1024 bytes. Each block gets its first and
// last bytes written and checked, as a user would touch it. A third stream takes 100000 blocks of
// 1 byte to 4 KiB and frees them last taken, first freed: every free merges into the top, which
// the heap trims as it grows. Time is per stream; peak resident memory is measured once per heap
// in a new process that runs the stream once.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "memory/mem.h"

namespace {

struct Heap {
  const char* name;
  void* (*alloc)(size_t);
  void* (*resize)(void*, size_t);
  void (*release)(void*);
};

const Heap kOwn{"tarnic", mem_malloc, mem_realloc, mem_free};
const Heap kCrt{"crt", std::malloc, std::realloc, std::free};

struct Workload {
  const char* name;
  size_t largest;  // sizes 1..largest
  int steps;
  int slots;                // blocks live at most
  bool last_first = false;  // steps blocks taken, then freed in the reverse order
};

Workload kMixed{"mixed_1B_8MiB", size_t(8) << 20, 1000000, 2000};
Workload kSmall{"small_1B_1KiB", 1024, 1000000, 20000};
Workload kLastFirst{"lifo_1B_4KiB", 4096, 100000, 0, true};

uint64_t next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// A size in 1..largest, uniform in its logarithm.
size_t draw_size(uint64_t& s, size_t largest) {
  const double u = double(next(s) >> 11) / double(uint64_t(1) << 53);
  const size_t n = size_t(std::exp(u * std::log(double(largest))));
  return n < 1 ? 1 : n > largest ? largest : n;
}

void touch(unsigned char* p, size_t n, unsigned char v) {
  p[0] = v;
  p[n - 1] = v;
}

// One pass of the stream: allocate into empty slots, else free or resize (keeping the first byte,
// checked), and free everything at the end. Returns the number of failed checks.
long run_last_first(const Heap& h, const Workload& w) {
  std::vector<unsigned char*> blocks(size_t(w.steps));
  uint64_t s = 0x9E3779B97F4A7C15ull;
  for (auto& b : blocks) {
    const size_t n = draw_size(s, w.largest);
    b = static_cast<unsigned char*>(h.alloc(n));
    touch(b, n, 1);
  }
  for (size_t i = blocks.size(); i-- > 0;) h.release(blocks[i]);
  return 0;
}

long run(const Heap& h, const Workload& w) {
  if (w.last_first) return run_last_first(h, w);
  struct Slot {
    unsigned char* p;
    size_t n;
  };
  std::vector<Slot> slots(size_t(w.slots), Slot{nullptr, 0});
  uint64_t s = 0x9E3779B97F4A7C15ull;
  long bad = 0;
  for (int i = 0; i < w.steps; ++i) {
    Slot& b = slots[next(s) % slots.size()];
    const unsigned char v = static_cast<unsigned char>(i);
    if (!b.p) {
      b.n = draw_size(s, w.largest);
      b.p = static_cast<unsigned char*>(h.alloc(b.n));
      touch(b.p, b.n, v);
    } else if (next(s) & 1) {
      h.release(b.p);
      b.p = nullptr;
    } else {
      const unsigned char first = b.p[0];
      b.n = draw_size(s, w.largest);
      b.p = static_cast<unsigned char*>(h.resize(b.p, b.n));
      bad += b.p[0] != first;
      touch(b.p, b.n, v);
    }
  }
  for (Slot& b : slots) h.release(b.p);
  return bad;
}

void time_stream(benchmark::State& state, const Heap* h, const Workload* w) {
  long bad = 0;
  for (auto _ : state) bad += run(*h, *w);
  if (bad) state.SkipWithError("a resize lost its contents");
}

long status_kib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Peak resident memory that one pass adds, in this process (a fresh child, see peak_mib).
double own_peak_mib(const Heap& h, const Workload& w) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from now
  const long before = status_kib("VmRSS:");
  run(h, w);
  return double(status_kib("VmHWM:") - before) / 1024.0;
}

// The same in a new process running this program (its heaps as the program starts, not as the
// timed passes left them): it is told the stream, the heap and the steps, and writes the MiB.
double peak_mib(const Workload& w, const Heap& h) {
  int fd[2];
  if (pipe(fd) != 0) return NAN;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    dup2(fd[1], STDOUT_FILENO);
    std::string peak = std::string("--peak=") + w.name + "/" + h.name;
    std::string steps = "--steps=" + std::to_string(w.steps);
    char* args[] = {const_cast<char*>("bench_heap"), peak.data(), steps.data(), nullptr};
    execv("/proc/self/exe", args);
    _exit(127);
  }
  close(fd[1]);
  char text[64] = {};
  size_t got = 0;
  for (ssize_t r;
       got < sizeof text - 1 && (r = read(fd[0], text + got, sizeof text - 1 - got)) > 0;)
    got += size_t(r);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(text) : NAN;
}

// The best time of each benchmark, for the summary.
class Capture : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> best;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      const double t = r.real_accumulated_time / double(r.iterations);
      auto [it, fresh] = best.emplace(r.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // --repetitions=N: passes per heap and stream (default 3); --steps=N: steps per stream.
  // --peak=<stream>/<heap>: the child of peak_mib.
  int repetitions = 3;
  int out = 1;
  const char* peak = nullptr;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--repetitions=", 14) == 0)
      repetitions = std::atoi(argv[i] + 14);
    else if (std::strncmp(argv[i], "--steps=", 8) == 0)
      kMixed.steps = kSmall.steps = std::atoi(argv[i] + 8);
    else if (std::strncmp(argv[i], "--peak=", 7) == 0)
      peak = argv[i] + 7;
    else
      argv[out++] = argv[i];
  argc = out;
  const Workload* workloads[] = {&kMixed, &kSmall, &kLastFirst};
  const Heap* heaps[] = {&kOwn, &kCrt};
  if (peak) {
    for (const Workload* w : workloads)
      for (const Heap* h : heaps)
        if (std::string(w->name) + "/" + h->name == peak) {
          std::printf("%.3f\n", own_peak_mib(*h, *w));
          return 0;
        }
    return 1;
  }
  for (const Workload* w : workloads)
    for (const Heap* h : heaps)
      benchmark::RegisterBenchmark((std::string(w->name) + "/" + h->name).c_str(), time_stream, h,
                                   w)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1)
          ->Repetitions(repetitions);
  // The heaps take turns, so that a slow spell of the machine does not fall on one of them only.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  benchmark::Shutdown();

  std::printf("\n%-16s %10s %10s %8s %8s %12s %12s %8s %8s\n", "stream", "tarnic ms", "crt ms",
              "ratio", "target", "tarnic MiB", "crt MiB", "ratio", "target");
  for (const Workload* w : workloads) {
    const double own = capture.best[std::string(w->name) + "/tarnic"] * 1e3;
    const double crt = capture.best[std::string(w->name) + "/crt"] * 1e3;
    const double own_peak = peak_mib(*w, kOwn), crt_peak = peak_mib(*w, kCrt);
    const bool small = w == &kSmall;
    const double time_target = small ? 1.1 : 2.0;
    auto verdict = [](double r, double t) { return r <= t ? "ok" : "MISSED"; };
    std::printf("%-16s %10.1f %10.1f %8.3f", w->name, own, crt, own / crt);
    if (w->last_first)
      std::printf("        -");
    else
      std::printf(" %4.2f %-3s", time_target, verdict(own / crt, time_target));
    std::printf(" %12.1f %12.1f %8.3f", own_peak, crt_peak, own_peak / crt_peak);
    if (small || w->last_first)
      std::printf("        -\n");
    else
      std::printf(" %4.2f %s\n", 1.3, verdict(own_peak / crt_peak, 1.3));
  }
  std::printf(
      "\nTime: the best of the passes, wall clock (system time included: mapping, unmapping and "
      "first-touch faults).\nMemory: the peak resident memory one pass adds, in a new process "
      "per heap.\n");
  return 0;
}
