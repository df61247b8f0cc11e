// The one form in which the system refuses input or gives up:
// "ERROR: <function>: <step>[: <reason>][: <path>]\n" on standard output, then exit status 1.
#pragma once

#include <cstddef>

[[noreturn]] void tarnic_fail(const char* function, const char* step, const char* reason,
                              const char* path);

// Allocation through mem_calloc/mem_realloc that ends the process when no block can be had.
void* tarnic_calloc(size_t n, size_t size, const char* function);
void* tarnic_realloc(void* block, size_t size, const char* function);
