#include "containers/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

thread_local const char* g_step = "fopen";

char* dup_string(const char* s, size_t extra) {
  const size_t n = std::strlen(s);
  char* d = static_cast<char*>(std::malloc(n + extra + 1));
  if (d) std::memcpy(d, s, n + 1);
  return d;
}

void release(outfile* f) {
  std::free(f->tmppath);
  std::free(f->target);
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

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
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
  // A device, FIFO or socket (or a link to one) cannot be replaced: the name means it, and it
  // is written through as fopen would (/dev/full, /dev/null, a pipe).
  struct stat to;
  if (exists && !S_ISREG(st.st_mode) &&
      (!S_ISLNK(st.st_mode) ||
       (stat(target, &to) == 0 && !S_ISREG(to.st_mode) && !S_ISDIR(to.st_mode)))) {
    f->target = dup_string(target, 0);
    if (!f->target) {
      errno = ENOMEM;
      return fail(f, "fopen");
    }
    f->fp = std::fopen(target, "wb");
    if (!f->fp) return fail(f, "fopen");
    return true;
  }
  static const char kSuffix[] = ".XXXXXX";
  static const char kShort[] = ".tarnic.XXXXXX";
  f->target = dup_string(target, 0);
  f->tmppath = dup_string(target, sizeof kShort);
  if (!f->target || !f->tmppath) {
    errno = ENOMEM;
    return fail(f, "fopen");
  }
  std::strcat(f->tmppath, kSuffix);
  int fd = mkostemp(f->tmppath, O_CLOEXEC);
  if (fd < 0 && errno == ENAMETOOLONG) {
    // A target name near the length limit: a short name in the same folder instead.
    char* slash = std::strrchr(f->tmppath, '/');
    std::strcpy(slash ? slash + 1 : f->tmppath, kShort);
    fd = mkostemp(f->tmppath, O_CLOEXEC);
  }
  if (fd < 0) {
    std::free(f->tmppath);
    f->tmppath = nullptr;  // nothing was created
    return fail(f, "fopen");
  }
  if (fchmod(fd, new_file_mode()) != 0 || !(f->fp = fdopen(fd, "wb"))) {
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
