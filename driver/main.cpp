// tarnic image.png mode thresh_low thresh_high cc_neighborhood time_iterations auto_realloc
//
// Mode 0 writes the XML list of the regions of the image; modes 1 and 2 time the labelling that
// builds the runs from a thresholded byte image and the labelling of a stored line-segment image.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "containers/containers.h"
#include "pngio/pngio.h"
#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstatbig.h"
#include "seg2d/xml2d.h"

namespace {

struct Settings {
  const char* path;
  int32_t mode = 0;
  uint8_t thresh_low = 128;
  uint8_t thresh_high = 255;
  int32_t cc_neighborhood = 8;
  int32_t time_iterations = 100;
  int32_t auto_realloc = 3;

  // Always 0 or less: the region array starts at auto_realloc x rows records and grows by that.
  int32_t region_capacity() const { return 1 - auto_realloc; }
};

constexpr uint8_t kFg = 255, kBg = 0;

void print_usage() {
  std::puts(
      "\ntarnic image.png mode thresh_low thresh_high cc_neighborhood time_iterations "
      "auto_realloc");
  std::puts("\nimage.png : a greyscale png image");
  std::puts("\nmode : 0 : creates an xml file that lists the regions");
  std::puts("\n       1 : times connected components on binary image");
  std::puts("\n       2 : times connected components on line segments");
  std::puts(
      "\nthresh_low thresh_high : pixels with thresh_low <= intensity <= thresh_high are "
      "selected");
  std::puts("\ncc_neighborhood : neighborhood used for connected components, 4 or 8");
  std::puts(
      "\ntime_iterations : number of iterations connected components is run (to get accurate "
      "timing results)");
  std::puts(
      "\nauto_realloc : array for regions is reallocated in blocks of auto_realloc*rows "
      "cells\n");
}

// Decimal conversion as atoi reads it (blanks, sign, digits up to the first other character),
// but saturating at the 32-bit range instead of leaving overflow undefined.
int64_t to_int(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
}

int32_t clamp_byte(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int32_t>(v); }

// |v| of a 32-bit value; |INT32_MIN| saturates to INT32_MAX.
int32_t magnitude(int64_t v) {
  const int64_t m = v < 0 ? -v : v;
  return m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
}

// Reads the positional arguments (missing trailing ones keep their defaults, extra ones are
// ignored), echoing each value as it is settled.
Settings parse_and_echo(int argc, char** argv) {
  Settings s;
  s.path = argv[1];
  std::printf("\narguments: %s", s.path);
  auto arg = [&](int i, int64_t fallback) { return i < argc ? to_int(argv[i]) : fallback; };

  const int64_t mode = arg(2, s.mode);
  s.mode = static_cast<uint64_t>(mode) <= 2 ? static_cast<int32_t>(mode) : 0;
  std::printf(" %i", s.mode);
  s.thresh_low = static_cast<uint8_t>(clamp_byte(arg(3, s.thresh_low)));
  std::printf(" %i", s.thresh_low);
  s.thresh_high = static_cast<uint8_t>(clamp_byte(arg(4, s.thresh_high)));
  std::printf(" %i", s.thresh_high);
  s.cc_neighborhood = arg(5, s.cc_neighborhood) == 4 ? 4 : 8;
  std::printf(" %i", s.cc_neighborhood);
  s.time_iterations = magnitude(arg(6, s.time_iterations));
  std::printf(" %i", s.time_iterations);
  s.auto_realloc = magnitude(arg(7, s.auto_realloc));
  if (s.auto_realloc == 0) s.auto_realloc = 1;
  std::printf(" %i\n", s.auto_realloc);
  return s;
}

// A reader may end the process (refusal, or the PNG library on a damaged file): what was
// printed so far must reach the output first.
void before_reader() { std::fflush(stdout); }

double ms_since(clock_t start) {
  // The clock difference stays in clock_t: no wrap however long the phase runs.
  const clock_t ticks = std::clock() - start;
  return static_cast<double>(ticks) / CLOCKS_PER_SEC * 1000;
}

// Runs one phase between two clock readings; ms receives its elapsed milliseconds.
template <class Phase>
auto timed(double* ms, Phase&& phase) {
  const clock_t start = std::clock();
  if constexpr (std::is_void_v<decltype(phase())>) {
    phase();
    *ms = ms_since(start);
  } else {
    auto result = phase();
    *ms = ms_since(start);
    return result;
  }
}

// The mean milliseconds of iterations runs of body; with no iteration nothing ran and the mean
// is 0.
template <class Body>
double mean_ms(int32_t iterations, Body&& body) {
  const clock_t start = std::clock();
  for (int32_t i = 0; i < iterations; ++i) body();
  const clock_t end = std::clock();
  if (iterations == 0) return 0.0;
  return static_cast<double>(end - start) / iterations / CLOCKS_PER_SEC * 1000;
}

std::string output_name(const Settings& s) {
  return std::string(s.path) + "-" + std::to_string(s.thresh_low) + "-" +
         std::to_string(s.thresh_high) + "-" + std::to_string(s.cc_neighborhood) + ".xml";
}

// Mode 0: label with 64-bit statistics and write the XML list of regions.
void run_xml_listing(const Settings& s) {
  std::puts("\nthresholding png to line segments");
  before_reader();
  linesegmentation2dstatbig image =
      linesegmentation2dstatbig_png_threshbyte_bin_2_ls(s.path, s.thresh_low, s.thresh_high);
  std::puts("\ncalculating connected components on line segments");
  if (s.cc_neighborhood == 4) {
    linesegmentation2dstatbig_cc4(&image, s.region_capacity());
  } else {
    linesegmentation2dstatbig_cc8(&image, s.region_capacity());
  }
  std::puts("\ncreating an xml file that lists the regions");
  const std::string name = output_name(s);
  linesegmentation2dstatbig_write_xml(&image, name.c_str());
  std::putchar('\n');
  linesegmentation2dstatbig_free(&image);
}

// Every cell v becomes fg when thresh_low <= v <= thresh_high, else bg.
void threshold_in_place(bytematrix* m, uint8_t thresh_low, uint8_t thresh_high) {
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) table[v] = thresh_low <= v && v <= thresh_high ? kFg : kBg;
  const size_t cells = static_cast<size_t>(m->rows) * static_cast<size_t>(m->cols);
  for (size_t i = 0; i < cells; ++i) m->data[i] = table[m->data[i]];
}

// Mode 1: time building and labelling the runs straight from the thresholded bytes.
void time_binary_labelling(const Settings& s) {
  std::puts("\nreading png");
  before_reader();
  double ms = 0;
  bytematrix m = timed(&ms, [&] { return greyscale_png_2_bytematrix(s.path); });
  std::printf("\nread png in %f ms\n", ms);

  timed(&ms, [&] { threshold_in_place(&m, s.thresh_low, s.thresh_high); });
  std::printf("\nthresholded image to binary image in %f ms\n", ms);

  auto* build_and_label =
      s.cc_neighborhood == 4 ? linesegmentation2d_bin_2_ls_cc4 : linesegmentation2d_bin_2_ls_cc8;
  const int32_t capacity = s.region_capacity();
  ms = mean_ms(s.time_iterations, [&] {
    linesegmentation2d image = build_and_label(m.data, m.rows, m.cols, kFg, kBg, capacity);
    linesegmentation2d_free(&image);
  });
  std::printf(
      "\ncalculated connected components on binary image in %f ms (averaged over %i "
      "iterations)\n\n",
      ms, s.time_iterations);
  bytematrix_free(&m);
}

// Mode 2: time relabelling a line-segment image read from the file.
void time_run_labelling(const Settings& s) {
  std::puts("\nthresholding png to line segments");
  before_reader();
  double ms = 0;
  linesegmentation2d image = timed(&ms, [&] {
    return linesegmentation2d_png_threshbyte_bin_2_ls(s.path, s.thresh_low, s.thresh_high);
  });
  std::printf("\nthresholded png to line segments in %f ms\n", ms);

  auto* label = s.cc_neighborhood == 4 ? linesegmentation2d_cc4 : linesegmentation2d_cc8;
  const int32_t capacity = s.region_capacity();
  ms = mean_ms(s.time_iterations, [&] { label(&image, capacity); });
  std::printf(
      "\ncalculated connected components on line segments in %f ms (averaged over %i "
      "iterations)\n\n",
      ms, s.time_iterations);
  linesegmentation2d_free(&image);
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write then fails, and is handled as any failed write:
  // the half-written file goes and the earlier one stays, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) {
    print_usage();
    std::exit(1);
  }
  const Settings s = parse_and_echo(argc, argv);
  switch (s.mode) {
    case 1:
      time_binary_labelling(s);
      break;
    case 2:
      time_run_labelling(s);
      break;
    default:
      run_xml_listing(s);
      break;
  }
  // Standard output carries the results: a write to it that failed (a full disk, a file-size
  // limit) is a failed run, not a silent success. A pipe whose reader went before the output was
  // written ends the process by SIGPIPE.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int e = errno;
    std::fprintf(stderr, "ERROR: main: fflush: %s: standard output\n",
                 e ? std::strerror(e) : "write error");
    return 1;
  }
  return 0;
}
