// The main of every benchmark program: runs the registered benchmarks with the usual flags and,
// after them, prints a summary table built from the times measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench_images.h"

namespace bench {

// Times per iteration (CPU seconds, the best repetition) and counters of the runs, by benchmark
// name "<operation>/<class>".
class Results {
 public:
  // NaN when the benchmark did not run.
  double seconds(const std::string& op, const std::string& cls) const;
  double counter(const std::string& op, const std::string& cls, const std::string& name) const;
  void add(const std::string& name, double seconds, const std::map<std::string, double>& counters);

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// One column of a summary table: its header and its cell for a class.
struct Column {
  std::string header;
  std::function<std::string(const std::string& cls)> cell;
};

// Prints a table with a row per image class that has at least one measured cell.
void print_table(std::ostream& out, const std::string& title, const std::vector<Column>& columns);

// Cell texts: milliseconds, a ratio, and a ratio against its target ("ok" or "MISSED").
std::string ms(double seconds);
std::string fixed(double value, int decimals);
std::string against(double ratio, double target, bool at_most);

// The column of a counter of op, whole numbers; faults_column: the page faults per call of op,
// headed "<op> faults".
Column counter_column(const Results& r, const std::string& header, const std::string& op,
                      const std::string& counter);
Column faults_column(const Results& r, const std::string& op);

// The operation of a name "<op>_new" (a peer's call into a new output, beside the headline call
// of op into a kept one); empty for other names.
std::string base_of_new(const std::string& name);

}  // namespace bench

namespace bench {

// Minor page faults of the process so far.
long page_faults();
// Sets pixels per second, the image's memset floor (microseconds) and the page faults per
// iteration since faults_before on a finished benchmark.
void finish(benchmark::State& state, const Image& im, long faults_before);

// The timed loop of a benchmark on im: body() once per iteration, then finish.
template <class Body>
void timed(benchmark::State& state, const Image& im, Body body) {
  const long faults = page_faults();
  for (auto _ : state) body();
  finish(state, im, faults);
}

// A benchmark of one operation on an image class, registered as "<op>/<class>".
struct Op {
  std::string name;
  void (*fn)(benchmark::State&, const ImageClass&);
};

// Registers, class by class, "memset/<class>" (one memset of the image's bytes, the memory floor)
// and every op; parses the flags, runs the benchmarks and calls summary with what they measured.
// The summary goes to standard output after a console run and to standard error after a json or
// csv run, so that those stay machine readable.
int run_benchmarks(int argc, char** argv, const std::vector<Op>& ops,
                   const std::function<void(const Results&, std::ostream&)>& summary);

}  // namespace bench
