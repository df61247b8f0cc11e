/*
 * Reports a fatal error in the form error.h describes, then ends the process. The allocation
 * wrappers call it on a null block, so their callers can use the result without checking.
 */
#include "containers/error.h"

#include <cstdio>
#include <cstdlib>

#include "memory/mem.h"

void tarnic_fail(const char* function, const char* step, const char* reason, const char* path) {
  std::printf("ERROR: %s: %s", function, step);
  if (reason) std::printf(": %s", reason);
  if (path) std::printf(": %s", path);
  std::printf("\n");
  // Flushes stdout so the message is written before `exit` ends the process.
  std::fflush(stdout);
  std::exit(1);
}

void* tarnic_calloc(size_t n, size_t size, const char* function) {
  void* p = mem_calloc(n, size);
  if (!p) tarnic_fail(function, "mem_calloc", "out of memory", nullptr);
  return p;
}

void* tarnic_realloc(void* block, size_t size, const char* function) {
  void* p = mem_realloc(block, size);
  if (!p) tarnic_fail(function, "mem_realloc", "out of memory", nullptr);
  return p;
}
