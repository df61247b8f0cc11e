// The 3D volumes: building from bytes, rasterising, reading a PNG slice stack and writing one,
// on volumes made of the benchmark images' bytes (slices of 512 x 512 where the image divides
// into them, else slices of 64 of its rows); beside them the 2D image of the same bytes
// rasterised. OpenCV, when found, reads and thresholds or writes
// the same slices with imread + inRange and imwrite, as a user of it would, in the same run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "bench_report.h"
#include "pngio/pngio.h"
#include "seg2d/linesegmentation2d.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/slicewriter.h"

#ifdef TARNIC_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace bench {
namespace {

// The cut of a benchmark image's bytes into a volume; `slice_bytes` is the step from one slice's
// start to the next in the flat buffer.
struct Shape {
  int32_t slices, rows, cols;
  size_t slice_bytes() const { return size_t(rows) * size_t(cols); }
};

// For example, 1024 x 2048 pixels (2,097,152) gives 8 slices of 512 x 512. 1000 rows of 700 gives
// 15 slices of 64 rows, and the last 40 rows are left out of the volume.
Shape shape(const Image& im) {
  if (im.cols % 512 == 0 && im.pixels() % (512 * 512) == 0)
    return {int32_t(im.pixels() / (512 * 512)), 512, 512};
  return {im.rows / 64, 64, im.cols};
}

// Building and freeing both happen inside the timed call; DoNotOptimize on the row table keeps the
// result from being discarded.
void bin_2_ls(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const Shape sh = shape(im);
  timed(state, im, [&] {
    linesegmentation3d v =
        linesegmentation3d_bin_2_ls(im.binary.data(), sh.slices, sh.rows, sh.cols, 255, 0);
    benchmark::DoNotOptimize(v.rowtable);
    linesegmentation3d_free(&v);
  });
}

// A volume kept in a Keep slot; its destructor frees it when the Keep is destroyed.
struct KeptVolume : Keep {
  linesegmentation3d volume = linesegmentation3d_init();
  ~KeptVolume() override { linesegmentation3d_free(&volume); }
};

// Builds the volume on the first call and returns the stored one afterwards, so ls_2_bin and
// png_write share it untimed. The unchecked cast assumes the "volume3d" slot holds only a
// KeptVolume.
const linesegmentation3d& kept_volume(const Image& im) {
  Keep*& slot = keep_slot("volume3d");
  if (!slot) {
    auto* k = new KeptVolume;
    const Shape sh = shape(im);
    k->volume = linesegmentation3d_bin_2_ls(im.binary.data(), sh.slices, sh.rows, sh.cols, 255, 0);
    slot = k;
  }
  return static_cast<KeptVolume*>(slot)->volume;
}

void ls_2_bin(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const linesegmentation3d& v = kept_volume(im);
  std::vector<uint8_t> out(im.pixels());
  timed(state, im, [&] { linesegmentation3d_ls_2_bin(&v, 255, 0, out.data()); });
  // Only `slices*rows*cols` bytes are compared, which in the 64-row cut can be fewer than
  // `im.pixels()`.
  if (std::memcmp(out.data(), im.binary.data(), size_t(v.slices) * v.rows * v.cols) != 0)
    state.SkipWithError("the bytes do not come back");
}

struct KeptImage : Keep {
  linesegmentation2d image = linesegmentation2d_init();
  ~KeptImage() override { linesegmentation2d_free(&image); }
};

// The same round trip in 2D, over every row of the image, built once in the "image2d" slot; the
// whole output vector is compared.
void ls_2_bin2d(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  Keep*& slot = keep_slot("image2d");
  if (!slot) {
    auto* k = new KeptImage;
    k->image = linesegmentation2d_bin_2_ls(im.binary.data(), im.rows, im.cols, 255, 0);
    slot = k;
  }
  const linesegmentation2d& img = static_cast<KeptImage*>(slot)->image;
  std::vector<uint8_t> out(im.pixels());
  timed(state, im, [&] { linesegmentation2d_ls_2_bin(&img, 255, 0, out.data()); });
  if (out != im.binary) state.SkipWithError("the bytes do not come back");
}

// The grey slices as "<prefix>%06i.png", written once per class.
struct Stack : Keep {
  // Path prefix to which the six-digit slice number and ".png" are appended.
  std::string prefix;
  int32_t slices = 0;
  // Removes each of the `slices` files the stack wrote.
  ~Stack() override {
    for (int32_t s = 0; s < slices; ++s) std::remove(name(s).c_str());
  }
  // For example, slice 7 gives prefix + "000007.png"; 16 bytes hold six digits, ".png" and the
  // terminator.
  std::string name(int32_t s) const {
    char n[16];
    std::snprintf(n, sizeof n, "%06d.png", s);
    return prefix + n;
  }
};

// The first call writes slice `s` from the grey bytes starting `s*slice_bytes` in; later calls
// return the same stack. This way png_read and cv_read read identical files, and the writing is
// never timed.
const Stack& stack(const Image& im) {
  Keep*& slot = keep_slot("stack3d");
  if (!slot) {
    auto* st = new Stack;
    const Shape sh = shape(im);
    st->prefix = temp_path(im.cls->name + "_slice");
    st->slices = sh.slices;
    for (int32_t s = 0; s < sh.slices; ++s)
      bytes_2_greyscale_png(im.grey.data() + size_t(s) * sh.slice_bytes(), sh.rows, sh.cols,
                            st->name(s).c_str());
    slot = st;
  }
  return *static_cast<Stack*>(slot);
}

// Each timed call reads every slice, keeps the bytes within the class's low and high thresholds,
// and frees the volume.
void png_read(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const Stack& st = stack(im);
  timed(state, im, [&] {
    linesegmentation3d v = linesegmentation3d_png_threshbyte_bin_2_ls(
        st.prefix.c_str(), st.slices, cls.thresh_low, cls.thresh_high);
    linesegmentation3d_free(&v);
  });
}

// Each timed call writes the kept volume into one folder. Afterwards the files data0000.png,
// data0001.png and so on are removed, then the folder.
void png_write(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const linesegmentation3d& v = kept_volume(im);
  const std::string dir = temp_path(cls.name + "_out");
  mkdir(dir.c_str(), 0700);
  timed(state, im, [&] { linesegmentation3d_2_png_slices(&v, dir.c_str()); });
  for (int32_t s = 0; s < v.slices; ++s) {
    char n[32];
    std::snprintf(n, sizeof n, "/data%04d.png", s);
    std::remove((dir + n).c_str());
  }
  rmdir(dir.c_str());
}

#ifdef TARNIC_BENCH_OPENCV
// The OpenCV counterpart of png_read: inRange gives 255 where the grey value lies within
// [thresh_low, thresh_high], inclusive, and 0 elsewhere.
void cv_read(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const Stack& st = stack(im);
  timed(state, im, [&] {
    std::vector<cv::Mat> slices(size_t(st.slices));
    for (int32_t s = 0; s < st.slices; ++s) {
      const cv::Mat grey = cv::imread(st.name(s), cv::IMREAD_GRAYSCALE);
      cv::inRange(grey, cv::Scalar(cls.thresh_low), cv::Scalar(cls.thresh_high), slices[size_t(s)]);
    }
    benchmark::DoNotOptimize(slices.data());
  });
}

// Uses the same file names as png_write, and PNG compression level 1. Each Mat wraps a slice of
// the binary bytes without copying; the const_cast only satisfies the constructor's signature.
void cv_write(benchmark::State& state, const ImageClass& cls) {
  const Image& im = image(cls);
  const Shape sh = shape(im);
  const std::string dir = temp_path(cls.name + "_cvout");
  mkdir(dir.c_str(), 0700);
  const std::vector<int> params{cv::IMWRITE_PNG_COMPRESSION, 1};
  timed(state, im, [&] {
    for (int32_t s = 0; s < sh.slices; ++s) {
      const cv::Mat slice(sh.rows, sh.cols, CV_8U,
                          const_cast<uint8_t*>(im.binary.data()) + size_t(s) * sh.slice_bytes());
      char n[32];
      std::snprintf(n, sizeof n, "/data%04d.png", s);
      cv::imwrite(dir + n, slice, params);
    }
  });
  for (int32_t s = 0; s < sh.slices; ++s) {
    char n[32];
    std::snprintf(n, sizeof n, "/data%04d.png", s);
    std::remove((dir + n).c_str());
  }
  rmdir(dir.c_str());
}
#endif

// Seconds of op `a` over op `b` for class `c`, to two decimals; for example, 0.30 s against 0.60 s
// gives 0.50.
std::string ratio_cell(const Results& r, const std::string& a, const std::string& b,
                       const std::string& c) {
  return fixed(r.seconds(a, c) / r.seconds(b, c), 2);
}

void summary(const Results& r, std::ostream& out) {
  // `t(op)` makes a column that shows op's time for each class in milliseconds.
  const auto t = [&r](const char* op) {
    return [&r, op](const std::string& c) { return ms(r.seconds(op, c)); };
  };
  print_table(out, "3D volume from bytes and back (the same bytes as the image)",
              {{"memset ms", t("memset")},
               {"bin_2_ls ms", t("bin_2_ls3d")},
               {"ls_2_bin ms", t("ls_2_bin3d")},
               {"2D ls_2_bin ms", t("ls_2_bin2d")},
               {"bin_2_ls/memset",
                [&r](const std::string& c) { return ratio_cell(r, "bin_2_ls3d", "memset", c); }}});
  print_table(out, "PNG slice stacks (tarnic / OpenCV: below 1 is faster)",
              {{"read ms", t("png_slices_read")},
               {"cv read ms", t("cv_slices_read")},
               {"read ratio",
                [&r](const std::string& c) {
                  return ratio_cell(r, "png_slices_read", "cv_slices_read", c);
                }},
               {"write ms", t("png_slices_write")},
               {"cv write ms", t("cv_slices_write")},
               {"write ratio", [&r](const std::string& c) {
                  return ratio_cell(r, "png_slices_write", "cv_slices_write", c);
                }}});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // Pairs each op name shown in the summary tables with its benchmark function; the OpenCV ops are
  // added only when built with it.
  std::vector<Op> ops{{"bin_2_ls3d", bin_2_ls},
                      {"ls_2_bin3d", ls_2_bin},
                      {"ls_2_bin2d", ls_2_bin2d},
                      {"png_slices_read", png_read},
                      {"png_slices_write", png_write}};
#ifdef TARNIC_BENCH_OPENCV
  ops.push_back({"cv_slices_read", cv_read});
  ops.push_back({"cv_slices_write", cv_write});
#endif
  return run_benchmarks(argc, argv, ops, summary);
}
