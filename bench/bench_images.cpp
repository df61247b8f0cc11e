/*
 * Builds and caches the benchmark images one class at a time. select makes the current class's
 * grey bytes: uniform noise, noise smoothed by three box passes and stretched around its median,
 * or a PNG sample. It then thresholds them into a 0/255 binary image and times a memset of the
 * same size as a baseline. One State, reached through state(), holds that image, the Keep objects
 * benchmarks put beside it and the PNG files written for it, and switching class releases all
 * three. Temporary files go in a folder made on first use, which an exit handler empties and
 * removes.
 */
#include "bench_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "containers/containers.h"
#include "pngio/pngio.h"

namespace bench {
namespace {

// Side of the noise and blobby images: 4096 x 4096 gives 16777216 grey bytes.
constexpr int32_t kSide = 4096;

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

void fill_random(std::vector<uint8_t>& bytes, uint64_t seed) {
  uint64_t state = seed;
  size_t i = 0;
  // Eight bytes per draw; the remaining 0..7 bytes take one draw each, so 19 bytes use 2 full
  // draws and then 3 single ones, and the same seed always gives the same bytes.
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t r = splitmix64(state);
    std::memcpy(&bytes[i], &r, 8);
  }
  for (; i < bytes.size(); ++i) bytes[i] = uint8_t(splitmix64(state));
}

// One pass of a running-sum box filter of width 2r+1 along rows, then along columns, with the
// border pixels repeated; three passes come close to a Gaussian of sigma about 1.15 r.
void box_pass(std::vector<float>& v, int32_t rows, int32_t cols, int r) {
  std::vector<float> line(size_t(std::max(rows, cols)) + 2 * size_t(r));
  const float scale = 1.0f / float(2 * r + 1);
  for (int32_t y = 0; y < rows; ++y) {
    float* row = &v[size_t(y) * cols];
    // The row padded with r repeated border pixels on each side: r = 2, cols = 5 gives p0 p0 p0 p1
    // p2 p3 p4 p4 p4.
    for (int32_t x = -r; x < cols + r; ++x) line[x + r] = row[std::clamp(x, 0, cols - 1)];
    float sum = 0;
    for (int i = 0; i < 2 * r + 1; ++i) sum += line[i];
    for (int32_t x = 0; x < cols; ++x) {
      row[x] = sum * scale;
      // Slides the window one pixel right; on the last pixel the index would reach cols + 2r, so
      // it is held inside line, and that sum is never read.
      sum += line[x + 2 * r + 1 < cols + 2 * r ? x + 2 * r + 1 : cols + 2 * r - 1] - line[x];
    }
  }
  // Columns: a sum row slides down over the rows, so every access runs along a row.
  std::vector<float> out(v.size());
  std::vector<float> sum(size_t(cols), 0.0f);
  auto src = [&](int32_t y) { return &v[size_t(std::clamp(y, 0, rows - 1)) * cols]; };
  // Primes each column sum with rows -r..r, clamped, which is the window of output row 0.
  for (int32_t y = -r; y <= r; ++y) {
    const float* s = src(y);
    for (int32_t x = 0; x < cols; ++x) sum[x] += s[x];
  }
  for (int32_t y = 0; y < rows; ++y) {
    float* o = &out[size_t(y) * cols];
    // After row y is written, adding row y+r+1 and dropping row y-r gives the window of row y+1.
    const float* add = src(y + r + 1);
    const float* sub = src(y - r);
    for (int32_t x = 0; x < cols; ++x) {
      o[x] = sum[x] * scale;
      sum[x] += add[x] - sub[x];
    }
  }
  v.swap(out);
}

void make_noise(Image& im, uint64_t seed) {
  im.rows = im.cols = kSide;
  im.grey.resize(im.pixels());
  fill_random(im.grey, seed);
}

// Smoothed noise stretched around its median, so that grey >= 128 exactly where the smoothed
// value is at least the median.
void make_blobby(Image& im, const ImageClass& cls, uint64_t seed) {
  make_noise(im, seed);
  std::vector<float> v(im.grey.begin(), im.grey.end());
  for (int pass = 0; pass < 3; ++pass) box_pass(v, im.rows, im.cols, cls.radius);
  std::vector<float> tmp(v);
  // Sorts a copy so that v keeps its pixel order; the element at size/2 is the upper median when
  // the count is even.
  std::nth_element(tmp.begin(), tmp.begin() + tmp.size() / 2, tmp.end());
  const float median = tmp[tmp.size() / 2];
  double sq = 0;
  for (float x : v) sq += double(x - median) * double(x - median);
  // Makes the root mean square deviation from the median 40 grey levels; the 1e-12 keeps a
  // constant image from dividing by zero.
  const float scale = float(40.0 / std::sqrt(sq / double(v.size()) + 1e-12));
  for (size_t i = 0; i < v.size(); ++i) {
    // Floor keeps the split exact: with scale 10, median + 0.05 gives 128 and median - 0.05 gives
    // floor(-0.5) = -1, so 127.
    float g = 128.0f + std::floor((v[i] - median) * scale);
    im.grey[i] = uint8_t(std::clamp(g, 0.0f, 255.0f));
  }
}

void make_sample(Image& im, const ImageClass& cls) {
  bytematrix m = greyscale_png_2_bytematrix(cls.path.c_str());
  im.rows = m.rows;
  im.cols = m.cols;
  im.grey.assign(m.data, m.data + im.pixels());
  bytematrix_free(&m);
}

double time_memset(size_t n) {
  std::vector<uint8_t> dst(n, 1);
  double best = 1e30;
  for (int k = 0; k < 12; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    std::memset(dst.data(), k, n);
    // The empty asm with a memory clobber keeps the compiler from dropping or moving the stores
    // out of the timed span.
    asm volatile("" : : "r"(dst.data()) : "memory");
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

struct State {
  const ImageClass* current = nullptr;
  std::unique_ptr<Image> img;
  std::map<std::string, Keep*> kept;
  std::map<std::string, std::string> pngs;
  void release() {
    for (auto& [k, v] : kept) delete v;
    kept.clear();
    for (auto& [name, path] : pngs)
      if (path.rfind(temp_path(""), 0) == 0) std::remove(path.c_str());
    pngs.clear();
    img.reset();
    current = nullptr;
  }
};

// Never destroyed: the exit handler below still needs it.
State& state() {
  static State* s = new State;
  return *s;
}

std::string& temp_dir() {
  static std::string dir = [] {
    // mkdtemp fills in the six X's with a unique name, and the program exits if it fails.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/tarnic-bench-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    // Registered once, inside the static initialiser; rmdir removes the folder only once release
    // has emptied it.
    std::atexit([] {
      state().release();
      rmdir(temp_dir().c_str());
    });
    return std::string(buf.data());
  }();
  return dir;
}

void select(const ImageClass& cls) {
  State& s = state();
  // Classes are compared by address, so cls must be the element of image_classes() itself.
  if (s.current == &cls) return;
  s.release();
  s.current = &cls;
  s.img = std::make_unique<Image>();
  Image& im = *s.img;
  im.cls = &cls;
  // The seed is the class's index in image_classes(), so each class gets its own image and the
  // same one on every run.
  const uint64_t seed = 0x7a4e1c00ull + uint64_t(&cls - image_classes().data());
  if (cls.kind == "noise")
    make_noise(im, seed);
  else if (cls.kind == "blobby")
    make_blobby(im, cls, seed);
  else
    make_sample(im, cls);
  im.binary.resize(im.pixels());
  for (size_t i = 0; i < im.binary.size(); ++i)
    im.binary[i] = (im.grey[i] >= cls.thresh_low && im.grey[i] <= cls.thresh_high) ? 255 : 0;
  im.memset_seconds = time_memset(im.pixels());
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

const std::vector<ImageClass>& image_classes() {
  static const std::vector<ImageClass> classes = [] {
    std::vector<ImageClass> c;
    // Noise: grey bytes uniform over 0..255, foreground 0..(256 x density - 1).
    for (double d : {0.1, 0.5, 0.9}) {
      char name[32];
      std::snprintf(name, sizeof name, "noise%.1f", d);
      // Foreground is grey 0..lround(256d)-1: d = 0.1 gives 0..25, that is 26 of 256 values, about
      // 10.2%.
      c.push_back({name, "noise", d, 0, "", 0, uint8_t(std::lround(256 * d) - 1)});
    }
    for (int r : {3, 12})
      c.push_back({"blobby_r" + std::to_string(r), "blobby", 0.5, r, "", 128, 255});
    const std::string src = TARNIC_SOURCE_DIR;
    const std::string coins = src + "/examples/coins.png";
    const std::string cell = src + "/../shared/data/cell.png";
    if (exists(coins)) c.push_back({"coins", "sample", 0, 0, coins, 108, 255});
    if (exists(cell)) c.push_back({"cell", "sample", 0, 0, cell, 123, 255});
    return c;
  }();
  return classes;
}

const Image& image(const ImageClass& cls) {
  select(cls);
  return *state().img;
}

// The map entry starts null; the caller stores a new Keep in it, and release deletes it.
Keep*& keep_slot(const std::string& key) {
  State& s = state();
  return s.kept[key];
}

std::string temp_path(const std::string& name) { return temp_dir() + "/" + name; }

// Writes each class's PNG once; the returned reference stays valid until the class changes.
const std::string& png_path(const ImageClass& cls) {
  const Image& im = image(cls);
  State& s = state();
  auto it = s.pngs.find(cls.name);
  if (it != s.pngs.end()) return it->second;
  std::string path = cls.path;
  if (cls.kind != "sample") {
    path = temp_path(cls.name + ".png");
    bytes_2_greyscale_png(im.grey.data(), im.rows, im.cols, path.c_str());
  }
  return s.pngs[cls.name] = path;
}

QuietStdout::QuietStdout() {
  // Flushes first so that output buffered earlier still reaches the real standard output.
  std::fflush(stdout);
  saved_ = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
}

QuietStdout::~QuietStdout() {
  // Flushes so that text printed while quiet goes to /dev/null and not to the restored output.
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
}

}  // namespace bench
