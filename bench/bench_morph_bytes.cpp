// Byte-image morphology on the blobby benchmark images: dilation by 3 x 3 and 21 x 21 squares
// (mask and offset forms) and hole filling, against scipy.ndimage (binary_dilation with the
// reflected element, binary_fill_holes; run in a Python child that times its own calls) and
// OpenCV's dilate, all in the same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "containers/containers.h"
#include "morphology/bytefill.h"
#include "morphology/bytemorph.h"

#ifdef TARNIC_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

// Declared so `posix_spawn` can pass the benchmark's own environment to the Python child.
extern char** environ;

namespace bench {
namespace {

// The benchmark image as a bytematrix of 255 / 0.
void load(bytematrix* m, const Image& im) { std::memcpy(m->data, im.binary.data(), im.pixels()); }

// Counts the nonzero bytes of `p[0..n)`. It is returned as a double because benchmark counters are
// doubles; `summary` compares these "fg" values across implementations.
double fg_count(const uint8_t* p, size_t n) {
  size_t c = 0;
  for (size_t i = 0; i < n; ++i) c += p[i] != 0;
  return double(c);
}

// Builds a k x k element of all ones with its origin at (k/2, k/2). For the odd sides used here
// the element is centred: k = 3 gives origin (1, 1), and k = 21 gives (10, 10).
structelem square(int k) {
  structelem e = structelem_alloc(k, k, k / 2, k / 2);
  for (int i = 0; i < k * k; ++i) e.data[i] = 1;
  return e;
}

// Restoring the input between calls is not timed: the operations work in place.
template <class Op>
void in_place(benchmark::State& state, const Image& im, Op op) {
  // Allocated once and reused by every iteration; `load` overwrites all `rows * cols` bytes each
  // time, so nothing from the previous call survives.
  bytematrix m = bytematrix_alloc(im.rows, im.cols);
  // Sampled after the allocation and before the first load, then handed to `finish` together with
  // the state.
  const long faults = page_faults();
  for (auto _ : state) {
    state.PauseTiming();
    // Each call must start from the original image because `op` rewrites `m`; without the reload,
    // successive dilations would compound and hole filling would run on an already filled image.
    load(&m, im);
    state.ResumeTiming();
    op(&m);
    // Keeps the compiler from treating the writes into `m` as dead.
    benchmark::ClobberMemory();
  }
  finish(state, im, faults);
  // Taken from the last iteration's result, after `finish`, so it only describes the output and is
  // not timed.
  state.counters["fg"] = fg_count(m.data, im.pixels());
  bytematrix_free(&m);
}

// `K` is the side of the square. `Offsets` selects the offset form of the dilation; it is a
// compile-time constant, so each instantiation times only one form.
template <int K, bool Offsets>
void dilate(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  structelem e = square(K);
  // Both the element and its offsets are built outside the timed loop, whichever form is timed,
  // and both are released after it.
  structoffsets o = structelem_2_structoffsets(&e);
  in_place(state, im, [&](bytematrix* m) {
    // 255 and 0 are the foreground and background values, matching the 255 / 0 bytes that `load`
    // copies in.
    if (Offsets)
      bytematrix_dilate_offsets(m, &o, 255, 0);
    else
      bytematrix_dilate(m, &e, 255, 0);
  });
  structoffsets_free(&o);
  structelem_free(&e);
}

void fill_holes(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  // Held for the whole function, so it spans every call of the fill, including the untimed
  // reloads.
  QuietStdout quiet;
  in_place(state, im, [&](bytematrix* m) { bytematrix_fill_holes(m, 255, 0, 0); });
}

#ifdef TARNIC_BENCH_OPENCV
template <int K>
void cv_dilate(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  // Limits OpenCV to one thread so it is measured single-threaded, like the in-place operations.
  cv::setNumThreads(1);
  // Wraps the image bytes without copying them. The `const_cast` is only there for the
  // constructor's signature; `src` is only read.
  const cv::Mat src(im.rows, im.cols, CV_8UC1, const_cast<uint8_t*>(im.binary.data()));
  // A K x K rectangle with the default anchor at its centre, which is the same element that
  // `square(K)` builds.
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(K, K));
  // One destination reused across calls, there before the timed ones as after a first image.
  cv::Mat dst;
  // This untimed first call allocates `dst`. Later calls with the same size and type write into
  // that buffer instead of allocating a new one.
  cv::dilate(src, dst, kernel);
  timed(state, im, [&] {
    cv::dilate(src, dst, kernel);
    benchmark::ClobberMemory();
  });
  // Computed from the last result, for the foreground agreement column in `summary`.
  state.counters["fg"] = double(cv::countNonZero(dst));
}
#endif

// The Python child, started on first use; its image is reloaded when the class changes.
class Scipy {
 public:
  // A function-local static: the child is spawned on the first `get()` and waited for when statics
  // are destroyed at exit.
  static Scipy& get() {
    static Scipy s;
    return s;
  }
  bool available() const { return ok_; }
  // One command timed by the child: the CPU seconds into a reused and into a new output, the page
  // faults of each (in that order, in times[4]) and the foreground count of its result.
  bool run(const ImageClass& cls, const std::string& command, double* times, double* fg) {
    // Once `ok_` is false it stays false, so every later scipy benchmark fails immediately and is
    // skipped with an error.
    if (!ok_) return false;
    // The image is shipped only when the class differs from the one the child holds. It is written
    // as a raw file and the child is told its path and its rows and cols.
    if (loaded_ != cls.name) {
      const Image& im = image(cls);
      const std::string path = temp_path("scipy_" + cls.name + ".raw");
      // Plain row-major bytes, exactly `rows * cols` of them, with no header; the dimensions
      // travel in the load command instead.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(im.binary.data()), std::streamsize(im.pixels()));
      // Any reply other than "ok" makes the child permanently unusable; this includes the empty
      // string that `ask` returns on a failed read.
      if (ask("load " + path + " " + std::to_string(im.rows) + " " + std::to_string(im.cols)) !=
          "ok")
        return ok_ = false;
      loaded_ = cls.name;
    }
    // The reply is parsed in the order: reused-output seconds, foreground count, new-output
    // seconds, reused-output faults, new-output faults. Anything short of five fields marks the
    // child unusable.
    const std::string answer = ask(command);
    return ok_ = std::sscanf(answer.c_str(), "%lf %lf %lf %lf %lf", &times[0], fg, &times[1],
                             &times[2], &times[3]) == 5;
  }

 private:
  Scipy() {
    // `to` carries commands from parent to child, and `from` carries replies back.
    int to[2], from[2];
    if (pipe(to) || pipe(from)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, stdin becomes `to[0]` and stdout becomes `from[1]`. The parent's ends are
    // closed there so that closing `to[1]` in the parent ends the child's input.
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addclose(&fa, to[1]);
    posix_spawn_file_actions_addclose(&fa, from[0]);
    const std::string script = std::string(TARNIC_SOURCE_DIR) + "/bench/bench_morph_bytes_scipy.py";
    // A writable array because `posix_spawn` takes `char* const argv[]`.
    char python[] = "/usr/bin/python3";
    char* argv[] = {python, const_cast<char*>(script.c_str()), nullptr};
    // `posix_spawn` uses this exact path and does no PATH search.
    const int rc = posix_spawn(&pid_, python, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. While `from[1]` stays open in the parent, a read on
    // `from[0]` could never see end of file after the child exits.
    close(to[0]);
    close(from[1]);
    // On a spawn failure `ok_` stays false and the streams stay null.
    if (rc != 0) return;
    in_ = fdopen(to[1], "w");
    out_ = fdopen(from[0], "r");
    // Requires both streams. A probe reply of "unavailable" leaves the child unused; other
    // failures are caught later by `run`.
    ok_ = in_ && out_ && ask("probe") != "unavailable";
  }
  // The command stream is closed before waiting, so the child's stdin reaches end of file before
  // `waitpid` blocks for its exit.
  ~Scipy() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // One command line out, one reply line back. The flush is needed because stdio buffers pipe
  // output; without it the child would not see the command and `fgets` would wait forever. At most
  // 255 characters of the reply are read.
  std::string ask(const std::string& command) {
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    char line[256];
    if (!std::fgets(line, sizeof line, out_)) return "";
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  bool ok_ = false;
  std::string loaded_;
};

// The child's own CPU time per call, as the counter "call_ms" (into an output array it reuses)
// and "new_ms" (into a new array), their page faults as "faults" and "new_faults"; the
// benchmark's own time is only the waiting.
void scipy_op(benchmark::State& state, const ImageClass& cls, const std::string& command) {
  // Each iteration is one round trip to the child. The child's times are summed over iterations
  // and averaged below, while `fg` keeps the last reply's count.
  Scipy& py = Scipy::get();
  double sum[4] = {0, 0, 0, 0}, fg = 0;
  for (auto _ : state) {
    double got[4];
    if (!py.run(cls, command, got, &fg)) {
      state.SkipWithError("scipy unavailable");
      return;
    }
    for (int i = 0; i < 4; ++i) sum[i] += got[i];
  }
  // Averages per iteration and converts seconds to milliseconds. For example, 10 iterations
  // summing 0.02 s give `call_ms` = 0.02 * 1e3 / 10 = 2.
  const double n = double(state.iterations());
  state.counters["call_ms"] = sum[0] * 1e3 / n;
  state.counters["new_ms"] = sum[1] * 1e3 / n;
  state.counters["faults"] = sum[2] / n;
  state.counters["new_faults"] = sum[3] / n;
  state.counters["fg"] = fg;
}
// These command strings are the child's protocol words; the size argument selects the square's
// side.
void scipy_dilate3(benchmark::State& s, const ImageClass& c) { scipy_op(s, c, "dilate 3"); }
void scipy_dilate21(benchmark::State& s, const ImageClass& c) { scipy_op(s, c, "dilate 21"); }
void scipy_fill(benchmark::State& s, const ImageClass& c) { scipy_op(s, c, "fill"); }

void summary(const Results& r, std::ostream& out) {
  // "<scipy op>_new": the same child's calls into a new array each.
  auto seconds = [&r](const std::string& op, const std::string& c) {
    // When `base_of_new` yields a name, the column's time comes from that benchmark's `new_ms`
    // counter. Scipy ops use `call_ms`, and both are converted back to seconds so every op
    // compares in seconds.
    const std::string base = base_of_new(op);
    if (!base.empty()) return r.counter(base, c, "new_ms") * 1e-3;
    // `rfind` at position 0 is a prefix test for "scipy".
    if (op.rfind("scipy", 0) == 0) return r.counter(op, c, "call_ms") * 1e-3;
    return r.seconds(op, c);
  };
  auto time = [&](const std::string& op) {
    return Column{op + " ms", [=](const std::string& c) { return ms(seconds(op, c)); }};
  };
  auto ratio = [&](const std::string& header, const std::string& a, const std::string& b,
                   double target) {
    return Column{header, [=](const std::string& c) {
                    // A target above zero is graded with `against`; 0 means no target and prints
                    // the plain ratio to three places. For example, 1 ms ours against 4 ms scipy
                    // gives 0.25, compared with 0.5.
                    const double q = seconds(a, c) / seconds(b, c);
                    return target > 0 ? against(q, target, true) : fixed(q, 3);
                  }};
  };
  auto agree = [&r](std::vector<std::string> ops) {
    // `ops` is copied into the closure, but `r` is captured by reference, so the returned column
    // must not outlive `r`.
    return Column{"foreground", [&r, ops](const std::string& c) {
                    const double n = r.counter(ops[0], c, "fg");
                    for (const std::string& op : ops) {
                      const double m = r.counter(op, c, "fg");
                      // Missing results (NaN) are ignored; only the first mismatch with `ops[0]`
                      // is reported.
                      if (!std::isnan(m) && !std::isnan(n) && m != n)
                        return fixed(n, 0) + " DIFFERS (" + op + " " + fixed(m, 0) + ")";
                    }
                    return fixed(n, 0);
                  }};
  };
  for (const int k : {3, 21}) {
    // These names must equal the ones registered in `main` for the lookups to find results.
    const std::string K = std::to_string(k), ours = "dilate" + K, sp = "scipy_dilate" + K,
                      cv = "cv_dilate" + K;
    print_table(out, "Dilation by a " + K + " x " + K + " square against scipy and OpenCV",
                {time("memset"), time(ours), time(ours + "_offsets"), time(sp), time(cv),
                 ratio("dilate/scipy (<=0.5)", ours, sp, 0.5),
                 ratio("offsets/scipy (<=0.5)", ours + "_offsets", sp, 0.5),
                 ratio("dilate/cv", ours, cv, 0), time(sp + "_new"),
                 ratio("dilate/scipy_new", ours, sp + "_new", 0),
                 agree({ours, ours + "_offsets", sp, cv})});
  }
  print_table(out, "Hole filling (keep 0) against scipy's binary_fill_holes",
              {time("memset"), time("fill_holes"), time("scipy_fill"),
               ratio("fill/scipy (<=0.2)", "fill_holes", "scipy_fill", 0.2), time("scipy_fill_new"),
               ratio("fill/scipy_new", "fill_holes", "scipy_fill_new", 0),
               Column{"foreground (ours, scipy)", [&r](const std::string& c) -> std::string {
                        const double a = r.counter("fill_holes", c, "fg"),
                                     b = r.counter("scipy_fill", c, "fg");
                        // A dash only when both counts are missing; one missing count prints as
                        // NaN beside the other.
                        if (std::isnan(a) && std::isnan(b)) return "-";
                        return fixed(a, 0) + ", " + fixed(b, 0);
                      }}});
  std::vector<Column> faults;
  for (const char* op : {"dilate21", "cv_dilate21", "scipy_dilate21", "fill_holes", "scipy_fill"})
    faults.push_back(faults_column(r, op));
  for (const char* op : {"scipy_dilate21", "scipy_fill"})
    faults.push_back(counter_column(r, std::string(op) + "_new faults", op, "new_faults"));
  print_table(out, "Page faults per call", faults);
  out << "\nCPU time per call, the best of the repetitions; scipy's is the Python child's own CPU\n"
         "time of the call (process_time). Ours work in place and restore their input untimed\n"
         "before each call; OpenCV writes into one destination kept across calls and scipy into\n"
         "one output array (output=), the headlines; scipy_*_new is scipy into a new array.\n"
         "Hole filling fills every background component whose bounding box misses a border\n"
         "pair, scipy only those that touch no border, so their foreground counts may differ.\n";
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // The names here are the keys that `summary` looks results up by.
  std::vector<Op> ops{{"dilate3", dilate<3, false>},      {"dilate3_offsets", dilate<3, true>},
                      {"dilate21", dilate<21, false>},    {"dilate21_offsets", dilate<21, true>},
                      {"fill_holes", fill_holes},         {"scipy_dilate3", scipy_dilate3},
                      {"scipy_dilate21", scipy_dilate21}, {"scipy_fill", scipy_fill}};
#ifdef TARNIC_BENCH_OPENCV
  ops.push_back({"cv_dilate3", cv_dilate<3>});
  ops.push_back({"cv_dilate21", cv_dilate<21>});
#endif
  // The blobby images only, unless a filter is given (a later flag overrides this one).
  std::vector<char*> args(argv, argv + argc);
  // A writable static array, because `argv` entries are `char*` and the pointer must stay valid
  // while `args` is used.
  static char filter[] = "--benchmark_filter=blobby";
  // Inserted right after the program name, so any user filter that follows takes precedence.
  args.insert(args.begin() + 1, filter);
  // Keeps the argument vector null-terminated; the count passed below excludes this entry.
  args.push_back(nullptr);
  return run_benchmarks(int(args.size()) - 1, args.data(), ops, summary);
}
