// The storage entry points: every block of the system's own code comes from here.
#pragma once

#include <cstddef>

// n x size zeroed bytes; null when the product overflows or memory runs out.
// A 0-byte request gives a valid, distinct block.
void* mem_calloc(size_t n, size_t size);
// Resizes keeping the contents; null (block untouched) on failure.
// A shrink keeps the address except for a block the heap maps directly.
void* mem_realloc(void* block, size_t size);
void mem_free(void* block);
void* mem_malloc(size_t size);
// The block resized to size bytes without moving, or null (block as it was).
void* mem_resize_in_place(void* block, size_t size);
