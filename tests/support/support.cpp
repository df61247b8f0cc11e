/*
 * Implements the shared test helpers. run_child forks, sends the child's standard output and error
 * into files in a scratch folder, and runs the callback there. It then reports the exit status
 * together with both outputs, and the file-limit and process variants are callbacks handed to it.
 * TempDir creates and deletes that scratch folder, write_png packs samples row by row through
 * libpng, and the rest read, write and list files or capture printed output.
 */
#include "support/support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace tt {

ProcessResult run_child(const std::function<void()>& fn) {
  TempDir tmp;
  const std::string out = tmp.file("out"), err = tmp.file("err");
  // Unflushed output would be written again by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // A failed redirect ends the child with 127 before fn runs.
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
      _exit(127);
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips the atexit handlers and static destructors inherited from the parent, hence the
    // explicit flushes just before it.
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ProcessResult r;
  // A death by signal maps to 128 plus its number; e.g. SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

ProcessResult run_child_file_limit(size_t bytes, const std::function<void()>& fn,
                                   bool keep_sigxfsz) {
  return run_child([&] {
    // With SIGXFSZ ignored, a write past the limit returns an error; with keep_sigxfsz the default
    // action ends the child instead.
    if (!keep_sigxfsz) std::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{bytes, bytes};
    // Soft and hard limits are both set to bytes; failing to set them exits with 126, distinct
    // from run_child's 127.
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    fn();
  });
}

ProcessResult run_process(const std::vector<std::string>& argv) {
  return run_child([&] {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path; reaching the next line means the exec
    // failed.
    execv(args[0], args.data());
    _exit(127);
  });
}

std::string cli_path() { return TARNIC_CLI; }

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place with a unique suffix and creates the folder.
  char tmpl[] = "/tmp/tarnic-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path = tmpl;
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + path + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

void write_png(const std::string& path, const PngSpec& s, const std::vector<uint16_t>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("fopen " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on an error, which then becomes an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng write " + path);
  png_init_io(png, f);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s.trns) {
    png_color_16 c{};
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  // Grey and palette images fall through to one channel.
  int channels = s.color_type == PNG_COLOR_TYPE_RGB          ? 3
                 : s.color_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                 : s.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                             : 1;
  const size_t per_row = static_cast<size_t>(s.width) * channels;
  // Pack each row by hand into the file's bit depth.
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(s.height));
  for (int y = 0; y < s.height; ++y) {
    auto& row = rows[y];
    const uint16_t* in = samples.data() + y * per_row;
    // Depth 16 stores each sample high byte first, as PNG requires.
    if (s.bit_depth == 16) {
      for (size_t i = 0; i < per_row; ++i) {
        row.push_back(static_cast<uint8_t>(in[i] >> 8));
        row.push_back(static_cast<uint8_t>(in[i] & 255));
      }
    } else if (s.bit_depth == 8) {
      for (size_t i = 0; i < per_row; ++i) row.push_back(static_cast<uint8_t>(in[i]));
    } else {
      // Below depth 8, samples are packed most significant first; at depth 2, four per byte at
      // shifts 6, 4, 2 and 0, and a width of 5 rounds up to 2 bytes.
      const int per_byte = 8 / s.bit_depth;
      row.assign((per_row + per_byte - 1) / per_byte, 0);
      for (size_t i = 0; i < per_row; ++i) {
        int shift = 8 - s.bit_depth * static_cast<int>(i % per_byte + 1);
        row[i / per_byte] |= static_cast<uint8_t>(in[i] << shift);
      }
    }
  }
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void write_grey8(const std::string& path, int width, int height, const std::vector<uint8_t>& px) {
  PngSpec s;
  s.width = width;
  s.height = height;
  // Each byte is widened to a 16-bit sample; the default spec is grey at depth 8.
  write_png(path, s, std::vector<uint16_t>(px.begin(), px.end()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) throw std::runtime_error("opendir " + path);
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir returns names in no set order, so sorting gives the tests a stable list.
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string captured(const std::function<void()>& f) {
  // Flushing before capturing keeps earlier buffered output out of the result; flushing after f
  // makes sure its own buffered output lands in it.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace tt
