// The storage entry points on the C runtime's heap, for builds whose tools
// (sanitizers, valgrind) must see every allocation.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "memory/mem.h"

namespace {
// Larger requests are refused here: the C runtime would refuse them too, but
// checkers such as valgrind report them as suspect arguments.
constexpr size_t kLargestRequest = PTRDIFF_MAX;
}  // namespace

void* mem_calloc(size_t n, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(n, size, &bytes) || bytes > kLargestRequest) return nullptr;
  return std::calloc(bytes ? bytes : 1, 1);
}

void* mem_malloc(size_t size) {
  return size > kLargestRequest ? nullptr : std::malloc(size ? size : 1);
}

void* mem_realloc(void* block, size_t size) {
  if (!block) return mem_malloc(size);
  if (size > kLargestRequest) return nullptr;
  // The C runtime may move a shrunk block; runs linked into region lists must not move.
  if (size <= malloc_usable_size(block)) return block;
  return std::realloc(block, size);
}

void mem_free(void* block) { std::free(block); }

void* mem_resize_in_place(void* block, size_t size) {
  if (!block) return nullptr;
  return size <= malloc_usable_size(block) ? block : nullptr;
}

// ---- the block operations of the further heap interface ----

namespace {

constexpr size_t kPlainAlign = 2 * sizeof(void*);

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

void** alloc_group(size_t count, const size_t* sizes, bool same_size, bool zero, void** array) {
  if (array && count == 0) return array;
  if (count == 0) return static_cast<void**>(mem_malloc(0));
  bool own_array = array == nullptr;
  if (own_array) array = static_cast<void**>(mem_calloc(count, sizeof(void*)));
  if (!array) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    size_t size = same_size ? sizes[0] : sizes[i];
    array[i] = zero ? mem_calloc(1, size) : mem_malloc(size);
    if (!array[i]) {
      for (size_t j = 0; j < i; ++j) {
        mem_free(array[j]);
        array[j] = nullptr;
      }
      if (own_array) mem_free(array);
      return nullptr;
    }
  }
  return array;
}

}  // namespace

void* mem_aligned_alloc(size_t alignment, size_t size) {
  if (alignment <= kPlainAlign) return mem_malloc(size);
  if (alignment > (SIZE_MAX >> 1) + 1) return nullptr;
  size_t a = kPlainAlign;
  while (a < alignment) a <<= 1;
  void* p = nullptr;
  if (size > kLargestRequest) return nullptr;
  return posix_memalign(&p, a, size ? size : 1) == 0 ? p : nullptr;
}

int mem_aligned_alloc_checked(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  void* p = nullptr;
  if (size > kLargestRequest || posix_memalign(&p, alignment, size ? size : 1) != 0) return ENOMEM;
  *out = p;
  return 0;
}

void* mem_page_alloc(size_t size) { return mem_aligned_alloc(page_size(), size); }

void* mem_page_alloc_rounded(size_t size) {
  size_t page = page_size();
  if (size > SIZE_MAX - (page - 1)) return nullptr;
  return mem_aligned_alloc(page, (size + page - 1) & ~(page - 1));
}

void** mem_alloc_group_zeroed(size_t count, size_t size, void** array) {
  return alloc_group(count, &size, true, true, array);
}

void** mem_alloc_group_sized(size_t count, const size_t* sizes, void** array) {
  return alloc_group(count, sizes, false, false, array);
}

size_t mem_free_many(void** array, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    mem_free(array[i]);
    array[i] = nullptr;
  }
  return 0;
}

int mem_trim(size_t pad) { return malloc_trim(pad); }

size_t mem_usable_size(const void* block) {
  return block ? malloc_usable_size(const_cast<void*>(block)) : 0;
}
