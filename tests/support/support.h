// Helpers shared by the tests: running a command as a child process, scratch
// folders, and PNG files written directly with libpng (including bad ones).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tt {

struct ProcessResult {
  int status;       // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs fn in a forked child (for the paths that end the process) and collects its output;
// a child that returns from fn exits with status 0.
ProcessResult run_child(const std::function<void()>& fn);
// run_child with a file-size limit of bytes on the child (setrlimit RLIMIT_FSIZE, SIGXFSZ
// ignored unless keep_sigxfsz): writes past the limit fail with EFBIG instead of killing the
// child. The limit holds for the captured output too, so keep it above what the child prints.
ProcessResult run_child_file_limit(size_t bytes, const std::function<void()>& fn,
                                   bool keep_sigxfsz = false);
// Runs argv[0] with the arguments (no shell) and collects its output.
ProcessResult run_process(const std::vector<std::string>& argv);
// The command-line program under test.
std::string cli_path();

// A fresh folder below the system's temporary folder, removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

struct PngSpec {
  int width = 0, height = 0;
  int bit_depth = 8;
  int color_type = 0;  // PNG_COLOR_TYPE_GRAY
  bool interlaced = false;
  bool trns = false;  // add a transparency chunk
};
// Writes a PNG; samples are one value per channel per pixel (bytes, or
// 16-bit values for depth 16), before packing to the bit depth.
void write_png(const std::string& path, const PngSpec& spec, const std::vector<uint16_t>& samples);
// Writes an 8-bit grey PNG from width x height bytes.
void write_grey8(const std::string& path, int width, int height, const std::vector<uint8_t>& px);

// Runs f with standard output captured (gtest's capture); returns what it printed.
std::string captured(const std::function<void()>& f);

// The first n records of a region array hold nothing but zero bytes.
template <class R>
bool zeroed(const R* data, int64_t n) {
  if (n <= 0) return true;
  if (!data) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  return std::all_of(b, b + size_t(n) * sizeof(R), [](unsigned char x) { return x == 0; });
}

std::string read_file(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> folder_entries(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace tt
