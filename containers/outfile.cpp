#include "containers/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "memory/mem.h"

namespace {

thread_local const char* g_step = "fopen";

char* dup_string(const char* s, size_t extra) {
  const size_t n = std::strlen(s);
  char* d = static_cast<char*>(mem_calloc(n + extra + 1, 1));
  if (d) std::memcpy(d, s, n + 1);
  return d;
}

void release(outfile* f) {
  mem_free(f->tmppath);
  mem_free(f->target);
  f->fp = nullptr;
  f->tmppath = nullptr;
  f->target = nullptr;
}

// Removes the new file and forgets everything, errno as the failure left it.
bool fail(outfile* f, const char* step) {
  const int e = errno;
  if (f->tmppath) unlink(f->tmppath);
  release(f);
  g_step = step;
  errno = e;
  return false;
}

// Fills the six X's at end with letters and digits and creates the file exclusively, mode
// 0666 as fopen would, so that the kernel applies the umask (and a folder's default ACL).
int create_unique(char* name, char* end) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local uint64_t seed = 0;
  if (!seed) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    seed = (uint64_t(getpid()) << 32) ^ uint64_t(ts.tv_nsec) ^ uint64_t(ts.tv_sec) ^
           reinterpret_cast<uintptr_t>(&seed) ^ 0x9E3779B97F4A7C15ull;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    uint64_t bits = seed;
    for (char* p = end - 6; p < end; ++p, bits /= 62) *p = kAlphabet[bits % 62];
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool outfile_open(outfile* f, const char* target) {
  f->fp = nullptr;
  f->tmppath = nullptr;
  f->target = nullptr;
  g_step = "fopen";
  struct stat st;
  const bool exists = lstat(target, &st) == 0;
  // fopen would refuse a directory at the start; so does this, before anything is written.
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  f->target = dup_string(target, 0);
  if (!f->target) {
    errno = ENOMEM;
    return fail(f, "fopen");
  }
  // A device, FIFO or socket (or a link to one) cannot be replaced: the name means it, and it
  // is written through as fopen would (/dev/full, /dev/null, a pipe).
  struct stat to;
  if (exists && !S_ISREG(st.st_mode) &&
      (!S_ISLNK(st.st_mode) ||
       (stat(target, &to) == 0 && !S_ISREG(to.st_mode) && !S_ISDIR(to.st_mode)))) {
    f->fp = std::fopen(target, "wb");
    return f->fp ? true : fail(f, "fopen");
  }
  static const char kSuffix[] = ".XXXXXX";
  static const char kShort[] = ".tarnic.XXXXXX";
  char* name = dup_string(target, sizeof kShort);
  if (!name) {
    errno = ENOMEM;
    return fail(f, "fopen");
  }
  std::strcat(name, kSuffix);
  int fd = create_unique(name, name + std::strlen(name));
  if (fd < 0 && errno == ENAMETOOLONG) {
    // A target name near the length limit: a short name in the same folder instead.
    char* slash = std::strrchr(name, '/');
    std::strcpy(slash ? slash + 1 : name, kShort);
    fd = create_unique(name, name + std::strlen(name));
  }
  if (fd < 0) {
    const int e = errno;
    mem_free(name);  // nothing was created
    errno = e;
    return fail(f, "fopen");
  }
  f->tmppath = name;
  if (!(f->fp = fdopen(fd, "wb"))) {
    const int e = errno;
    close(fd);
    errno = e;
    return fail(f, "fopen");
  }
  return true;
}

bool outfile_commit(outfile* f) {
  if (!f->fp) {
    errno = EBADF;
    return fail(f, "fclose");
  }
  FILE* fp = f->fp;
  f->fp = nullptr;
  errno = 0;
  if (std::fflush(fp) != 0 || std::ferror(fp)) {
    if (errno == 0) errno = EIO;
    const int e = errno;
    std::fclose(fp);
    errno = e;
    return fail(f, "fwrite");
  }
  if (std::fclose(fp) != 0) return fail(f, "fclose");
  if (f->tmppath && std::rename(f->tmppath, f->target) != 0) return fail(f, "rename");
  release(f);
  return true;
}

void outfile_discard(outfile* f) {
  const int e = errno;
  if (f->fp) std::fclose(f->fp);
  if (f->tmppath) unlink(f->tmppath);
  release(f);
  errno = e;
}

const char* outfile_error_step() { return g_step; }
