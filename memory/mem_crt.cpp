// The storage entry points on the C runtime's heap, for builds whose tools
// (sanitizers, valgrind) must see every allocation.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "memory/mem.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TARNIC_ASAN 1
#endif
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TARNIC_VALGRIND 1
#endif

namespace {
// Larger requests are refused here: the C runtime would refuse them too, but
// checkers such as valgrind report them as suspect arguments.
constexpr size_t kLargestRequest = PTRDIFF_MAX;

// A shrunk block keeps its place (runs linked into region lists must not move), so its tail
// stays the C runtime's. Under a checker the tail is marked unaddressable, so that a write past
// the new end is reported, and the size each shrunk block holds is kept here.
bool checked() {
#if TARNIC_ASAN
  return true;
#elif TARNIC_VALGRIND
  return RUNNING_ON_VALGRIND;
#else
  return false;
#endif
}

std::unordered_map<const void*, size_t>& shrunk() {
  static std::unordered_map<const void*, size_t> sizes;
  return sizes;
}

// The bytes the caller holds.
size_t held(const void* block) {
  if (checked()) {
    auto it = shrunk().find(block);
    if (it != shrunk().end()) return it->second;
  }
  return malloc_usable_size(const_cast<void*>(block));
}

// [from, to) of the block leaves the caller's hands, or comes back to them (its contents then
// undefined).
void mark(void* block, size_t from, size_t to, bool addressable) {
  char* p = static_cast<char*>(block) + from;
  const size_t n = to - from;
#if TARNIC_ASAN
  if (addressable)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
  else
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
#if TARNIC_VALGRIND
  if (addressable)
    VALGRIND_MAKE_MEM_UNDEFINED(p, n);
  else
    VALGRIND_MAKE_MEM_NOACCESS(p, n);
#endif
  (void)p;
  (void)n;
  (void)addressable;
}

// The block, which fits size, now holds size bytes.
void* hold(void* block, size_t size) {
  if (!checked()) return block;
  const size_t now = held(block), full = malloc_usable_size(block);
  if (size < now) mark(block, size, now, false);
  if (size > now) mark(block, now, size, true);
  if (size == full)
    shrunk().erase(block);
  else
    shrunk()[block] = size;
  return block;
}

// Before the C runtime takes the block back or copies it: its tail is whole again.
void release_tail(void* block) {
  if (!checked()) return;
  auto it = shrunk().find(block);
  if (it == shrunk().end()) return;
  mark(block, it->second, malloc_usable_size(block), true);
  shrunk().erase(it);
}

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
  if (size <= malloc_usable_size(block)) return hold(block, size);
  const size_t before = held(block);
  release_tail(block);
  void* grown = std::realloc(block, size);
  if (!grown) hold(block, before);
  return grown;
}

void mem_free(void* block) {
  if (!block) return;
  release_tail(block);
  std::free(block);
}

void* mem_resize_in_place(void* block, size_t size) {
  if (!block) return nullptr;
  return size <= malloc_usable_size(block) ? hold(block, size) : nullptr;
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

size_t mem_usable_size(const void* block) { return block ? held(block) : 0; }
