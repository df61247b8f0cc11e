/*
 * Runs the registered benchmark operations under Google Benchmark and keeps what they measure for
 * the summary tables. run_benchmarks strips --keep_memory and tunes the C heap, registers a memset
 * floor and each op per image class, and puts default flags ahead of the user's. It then runs
 * everything through Capture, which forwards reports to the chosen reporter and feeds each run's
 * per-iteration CPU time and counters into Results. The summary reads Results, where a missing
 * entry is NaN, and the cell formatters turn NaN into "-" so that print_table can drop rows with
 * nothing measured.
 */
#include "bench_report.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace bench {
namespace {

// Hands every report to the reporter the flags ask for and keeps the times for the summary.
class Capture : public benchmark::BenchmarkReporter {
 public:
  Capture(std::unique_ptr<benchmark::BenchmarkReporter> inner, bool console, Results& results)
      : inner_(std::move(inner)), console_(console), results_(results) {}
  bool ReportContext(const Context& context) override { return inner_->ReportContext(context); }
  // Both plain iteration runs and the "min" aggregate feed Results, and add keeps the smaller
  // time, so the best repetition wins either way.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Single runs, or the "min" statistic when only aggregates are shown.
      const bool best = r.run_type == Run::RT_Iteration ||
                        (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min");
      // A zero iteration count would make the per-call division below infinite or NaN.
      if (!best || r.error_occurred || r.iterations == 0) continue;
      std::map<std::string, double> counters;
      for (const auto& [name, c] : r.counters) counters[name] = c.value;
      // cpu_accumulated_time is summed over all iterations: for example 0.25 s over 500 iterations
      // stores 0.0005 s per call.
      results_.add(r.run_name.str(), r.cpu_accumulated_time / double(r.iterations), counters);
    }
    // json and csv output receive every run unchanged, so their files keep all repetitions and
    // aggregates.
    if (!console_) return inner_->ReportRuns(runs);
    // On the console the best repetition stands for all of them.
    std::vector<Run> shown;
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "min") shown.push_back(r);
    if (!shown.empty()) inner_->ReportRuns(shown);
  }
  void Finalize() override { inner_->Finalize(); }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> inner_;
  bool console_;
  Results& results_;
};

// Reads argv before benchmark::Initialize consumes the flags; a later occurrence overrides an
// earlier one, and without the flag the result is "console".
std::string format_flag(int argc, char** argv) {
  const char* prefix = "--benchmark_format=";
  std::string format = "console";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
      format = argv[i] + std::strlen(prefix);
  return format;
}

std::string key(const std::string& op, const std::string& cls) { return op + "/" + cls; }

void register_op(const std::string& op, const ImageClass& cls,
                 void (*fn)(benchmark::State&, const ImageClass&)) {
  // The name has the same "<op>/<class>" form as key(), so Results lookups match what Capture
  // stores. The min statistic over repetitions is the aggregate that Capture keeps.
  benchmark::RegisterBenchmark((op + "/" + cls.name).c_str(), fn, std::cref(cls))
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

// dst is filled once before timing, so its pages are already present. Each iteration writes a new
// byte value, and ClobberMemory keeps the stores from being dropped.
void memset_floor(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  std::vector<uint8_t> dst(im.pixels(), 1);
  int value = 0;
  timed(state, im, [&] {
    std::memset(dst.data(), ++value, dst.size());
    benchmark::ClobberMemory();
  });
}

}  // namespace

// The counters are replaced only together with the time, so they always come from the fastest run
// under that name; a slower duplicate is ignored.
void Results::add(const std::string& name, double seconds,
                  const std::map<std::string, double>& counters) {
  auto it = seconds_.find(name);
  if (it == seconds_.end() || seconds < it->second) {
    seconds_[name] = seconds;
    counters_[name] = counters;
  }
}

double Results::seconds(const std::string& op, const std::string& cls) const {
  auto it = seconds_.find(key(op, cls));
  return it == seconds_.end() ? NAN : it->second;
}

double Results::counter(const std::string& op, const std::string& cls,
                        const std::string& name) const {
  auto it = counters_.find(key(op, cls));
  if (it == counters_.end()) return NAN;
  auto c = it->second.find(name);
  return c == it->second.end() ? NAN : c->second;
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string ms(double seconds) {
  if (std::isnan(seconds)) return "-";
  double v = seconds * 1e3;
  // The precision follows the size: 0.5 ms gives "0.5000", 12.3456 ms gives "12.35", and 250 ms
  // gives "250.0".
  return fixed(v, v < 1 ? 4 : v < 100 ? 2 : 1);
}

std::string against(double ratio, double target, bool at_most) {
  if (std::isnan(ratio)) return "-";
  bool ok = at_most ? ratio <= target : ratio >= target;
  // " ok    " is padded to the width of " MISSED" so the column stays aligned; for example, 1.25
  // against 1.3 at most gives "1.250 ok    ".
  return fixed(ratio, 3) + (ok ? " ok    " : " MISSED");
}

Column counter_column(const Results& r, const std::string& header, const std::string& op,
                      const std::string& counter) {
  return {header,
          [&r, op, counter](const std::string& c) { return fixed(r.counter(op, c, counter), 0); }};
}

Column faults_column(const Results& r, const std::string& op) {
  return counter_column(r, op + " faults", op, "faults");
}

std::string base_of_new(const std::string& name) {
  const size_t n = name.size();
  // "cv_new" gives "cv"; the name must be longer than four characters, so "_new" alone gives an
  // empty string.
  return n > 4 && name.compare(n - 4, 4, "_new") == 0 ? name.substr(0, n - 4) : std::string();
}

void print_table(std::ostream& out, const std::string& title, const std::vector<Column>& columns) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header{"class"};
  for (const Column& c : columns) header.push_back(c.header);
  rows.push_back(header);
  for (const ImageClass& cls : image_classes()) {
    std::vector<std::string> row{cls.name};
    bool any = false;
    for (const Column& c : columns) {
      row.push_back(c.cell(cls.name));
      any = any || row.back() != "-";
    }
    // A class whose cells are all "-" gets no row; if no class has a row, only the header is left
    // and nothing is printed.
    if (any) rows.push_back(row);
  }
  if (rows.size() == 1) return;
  std::vector<size_t> width(header.size(), 0);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  out << "\n" << title << "\n";
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) {
      std::string cell = r[i];
      // The class column is left-aligned and every measured column is right-aligned, with two
      // spaces between columns.
      if (i == 0)
        cell += std::string(width[i] - cell.size(), ' ');
      else
        cell = std::string(width[i] - cell.size(), ' ') + cell;
      out << (i ? "  " : "") << cell;
    }
    out << "\n";
  }
}

// The cost of touching memory fresh from the system, per 4 KiB page: what every call pays that
// gets its blocks newly mapped, as the C runtime heap does for large blocks and after trimming.
double fresh_page_us() {
  // 32 MiB is mapped, written and unmapped, and the best of three rounds is divided over 8192
  // pages. For example, 8 ms gives about 0.98 us per page, including the cost of mmap and munmap.
  const size_t bytes = size_t(32) << 20;
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return NAN;
    std::memset(p, 1, bytes);
    munmap(p, bytes);
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best * 1e6 / double(bytes / 4096);
}

// --keep_memory: the C runtime heap keeps what is freed (no trimming, no direct mappings), so that
// repeated calls reuse their pages; tarnic's own heap is not affected.
bool keep_memory_flag(int& argc, char** argv) {
  bool keep = false;
  // The flag is removed from argv in place, because benchmark::Initialize would otherwise report
  // it as unrecognized.
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep_memory") == 0)
      keep = true;
    else
      argv[out++] = argv[i];
  }
  argc = out;
  if (keep) {
    // No block gets its own mapping, freed memory at the top is never returned to the system, and
    // the heap grows in 64 MiB steps.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_TOP_PAD, 64 << 20);
  }
  return keep;
}

int run_benchmarks(int argc, char** argv, const std::vector<Op>& ops,
                   const std::function<void(const Results&, std::ostream&)>& summary) {
  const bool keep = keep_memory_flag(argc, argv);
  for (const ImageClass& cls : image_classes()) {
    register_op("memset", cls, memset_floor);
    for (const Op& op : ops) register_op(op.name, cls, op.fn);
  }
  const std::string format = format_flag(argc, argv);
  // Three repetitions of a quarter second each keep a full run within minutes, and the best of
  // them is little disturbed by other work on the machine. Flags given later override these.
  std::vector<char*> args(argv, argv + argc);
  static char min_time[] = "--benchmark_min_time=0.25";
  static char repetitions[] = "--benchmark_repetitions=3";
  static char aggregates[] = "--benchmark_display_aggregates_only=true";
  // The defaults go right after the program name, so user flags, which come later, override them.
  // The static char arrays give the non-const char* that argv needs.
  args.insert(args.begin() + 1, {min_time, repetitions, aggregates});
  argc = int(args.size());
  // The null entry is added after argc is taken, so argv[argc] is null as Initialize expects.
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<benchmark::BenchmarkReporter> inner;
  if (format == "json")
    inner = std::make_unique<benchmark::JSONReporter>();
  else if (format == "csv") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    inner = std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
  } else
    inner = std::make_unique<benchmark::ConsoleReporter>(
        isatty(1) ? benchmark::ConsoleReporter::OO_ColorTabular
                  : benchmark::ConsoleReporter::OO_Tabular);
  Results results;
  Capture capture(std::move(inner), format == "console", results);
  benchmark::RunSpecifiedBenchmarks(&capture);
  benchmark::Shutdown();
  std::ostream& out = format == "console" ? std::cout : std::cerr;
  out << "\nA fresh page of memory costs " << fixed(fresh_page_us(), 2)
      << " us to touch on this machine; "
      << (keep ? "the C runtime heap keeps freed memory (--keep_memory)."
               : "the C runtime heap runs with its defaults (see --keep_memory).")
      << "\n";
  summary(results, out);
  out.flush();
  return 0;
}

long page_faults() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

void finish(benchmark::State& state, const Image& im, long faults_before) {
  // The items counter is iterations times pixels, which the library reports as pixels per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(im.pixels()));
  state.counters["memset_us"] = im.memset_seconds * 1e6;
  // kAvgIterations divides the total by the iteration count: 4000 faults over 1000 iterations
  // shows 4 per call. The total covers everything run since faults_before.
  state.counters["faults"] =
      benchmark::Counter(double(page_faults() - faults_before), benchmark::Counter::kAvgIterations);
}

}  // namespace bench
