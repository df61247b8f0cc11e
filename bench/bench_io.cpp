// Reading a thresholded line-segment image from PNG (mode 2's read) and writing the statbig XML
// file of mode 0, on the benchmark images.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>

#include "bench_report.h"
#include "seg2d/label2d.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstatbig.h"
#include "seg2d/xml2d.h"

namespace bench {
namespace {

// Each call reads and thresholds the PNG into runs and frees them. png_path writes the file before
// the timing starts, and file_MB is 0 if stat fails.
void png_threshbyte_bin_2_ls(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const std::string& png = png_path(cls);
  timed(state, im, [&] {
    linesegmentation2d ls =
        linesegmentation2d_png_threshbyte_bin_2_ls(png.c_str(), cls.thresh_low, cls.thresh_high);
    linesegmentation2d_free(&ls);
  });
  struct stat st;
  state.counters["file_MB"] = stat(png.c_str(), &st) == 0 ? double(st.st_size) / 1e6 : 0;
}

// Holding the labelled image as a Keep frees it when the class changes.
struct Labelled : Keep {
  linesegmentation2dstatbig image = linesegmentation2dstatbig_init();
  ~Labelled() override { linesegmentation2dstatbig_free(&image); }
};

// The file is written where the temporary files go (a memory file system when there is one), so
// that the disk is not what is timed.
void statbig_write_xml(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  Keep*& slot = keep_slot("labelled");
  // Read and 8-labelled with the driver's capacity -2 once per class, output silenced; later
  // benchmarks of the class reuse it.
  if (!slot) {
    auto* l = new Labelled;
    l->image = linesegmentation2dstatbig_png_threshbyte_bin_2_ls(png_path(cls).c_str(),
                                                                 cls.thresh_low, cls.thresh_high);
    QuietStdout quiet;
    linesegmentation2dstatbig_cc8(&l->image, -2);
    slot = l;
  }
  const linesegmentation2dstatbig& sb = static_cast<Labelled*>(slot)->image;
  const std::string path = temp_path(cls.name + ".xml");
  {
    QuietStdout quiet;
    // Every call overwrites the same file, so the size measured below is that of one write.
    timed(state, im, [&] { linesegmentation2dstatbig_write_xml(&sb, path.c_str()); });
  }
  struct stat st;
  const double bytes = stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
  // Removed after measuring, so the temporary folder can be deleted at exit.
  std::remove(path.c_str());
  // Bytes processed is calls times file size, which gives the write throughput.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["output_MB"] = bytes / 1e6;
}

void summary(const Results& r, std::ostream& out) {
  print_table(out, "Reading and thresholding a PNG file into runs (mode 2's read)",
              {{"memset ms", [&r](const std::string& c) { return ms(r.seconds("memset", c)); }},
               {"png read ms",
                [&r](const std::string& c) { return ms(r.seconds("png_threshbyte_bin_2_ls", c)); }},
               {"file MB",
                [&r](const std::string& c) {
                  return fixed(r.counter("png_threshbyte_bin_2_ls", c, "file_MB"), 1);
                }},
               {"faults/call", [&r](const std::string& c) {
                  return fixed(r.counter("png_threshbyte_bin_2_ls", c, "faults"), 0);
                }}});
  print_table(
      out, "Writing the statbig XML file (mode 0)",
      {{"write ms", [&r](const std::string& c) { return ms(r.seconds("statbig_write_xml", c)); }},
       {"output MB",
        [&r](const std::string& c) {
          return fixed(r.counter("statbig_write_xml", c, "output_MB"), 1);
        }},
       {"MB/s (>=100)", [&r](const std::string& c) {
          // Output MB over seconds per call, compared with 100 MB/s.
          double mbs =
              r.counter("statbig_write_xml", c, "output_MB") / r.seconds("statbig_write_xml", c);
          return against(mbs, 100, false);
        }}});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // Registers both benchmarks and the summary printed from their results.
  return run_benchmarks(argc, argv,
                        {{"png_threshbyte_bin_2_ls", png_threshbyte_bin_2_ls},
                         {"statbig_write_xml", statbig_write_xml}},
                        summary);
}
