// The storage entry points on the C runtime's heap, for builds whose tools
// (sanitizers, valgrind) must see every allocation.
#include <malloc.h>

#include <cstdlib>

#include "memory/mem.h"

void* mem_calloc(size_t n, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(n, size, &bytes)) return nullptr;
  return std::calloc(bytes ? bytes : 1, 1);
}

void* mem_malloc(size_t size) { return std::malloc(size ? size : 1); }

void* mem_realloc(void* block, size_t size) {
  if (!block) return mem_malloc(size);
  // The C runtime may move a shrunk block; runs linked into region lists must not move.
  if (size <= malloc_usable_size(block)) return block;
  return std::realloc(block, size);
}

void mem_free(void* block) { std::free(block); }

void* mem_resize_in_place(void* block, size_t size) {
  if (!block) return nullptr;
  return size <= malloc_usable_size(block) ? block : nullptr;
}
