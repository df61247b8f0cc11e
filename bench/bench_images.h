// The benchmark inputs: seeded noise and blobby images of 4096 x 4096 pixels and the sample
// images, each a grey byte image with the thresholds that pick its foreground, made once and kept
// while its benchmarks run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ImageClass {
  std::string name;  // benchmark name suffix
  std::string kind;  // "noise", "blobby" or "sample"
  double density;    // noise: foreground share
  int radius;        // blobby: box radius of the smoothing
  std::string path;  // sample: PNG file
  uint8_t thresh_low, thresh_high;
};

struct Image {
  const ImageClass* cls = nullptr;
  int32_t rows = 0, cols = 0;
  std::vector<uint8_t> grey;    // rows x cols grey bytes
  std::vector<uint8_t> binary;  // 255 where thresh_low <= grey <= thresh_high, else 0
  double memset_seconds = 0;    // one memset of rows x cols bytes, best of several
  size_t pixels() const { return size_t(rows) * size_t(cols); }
};

// Every class that can be made here: noise 0.1/0.5/0.9, blobby r3/r12, and the sample images
// whose files exist.
const std::vector<ImageClass>& image_classes();

// The image of a class, made on first use. Asking for another class releases the previous one
// (benchmarks are registered class by class), together with everything kept for it.
const Image& image(const ImageClass& cls);

// Something kept beside the current image (runs, labelled images, files); released when the
// current class changes.
struct Keep {
  virtual ~Keep() = default;
};
Keep*& keep_slot(const std::string& key);

// A greyscale PNG of the class's grey bytes (the sample's own file for a sample), in a temporary
// folder removed at exit.
const std::string& png_path(const ImageClass& cls);
// A file name in the temporary folder (on a memory file system when there is one).
std::string temp_path(const std::string& name);

// Redirects standard output to /dev/null while alive (labellers print "|" and writers counts).
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();

 private:
  int saved_;
};

}  // namespace bench
