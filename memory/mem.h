// The storage entry points: every block of the system's own code comes from here.
#pragma once

#include <cstddef>

// n x size zeroed bytes; null when the product overflows or memory runs out.
// A 0-byte request gives a valid, distinct block.
void* mem_calloc(size_t n, size_t size);
// Resizes keeping the contents; null (block untouched) on failure.
// A shrink keeps the address, a directly mapped block's too.
void* mem_realloc(void* block, size_t size);
void mem_free(void* block);
void* mem_malloc(size_t size);
// The block resized to size bytes without moving, or null (block as it was).
void* mem_resize_in_place(void* block, size_t size);

// ---- Further heap operations (nothing in tarnic calls them). On the C runtime
// build (TARNIC_OWN_HEAP off) only the block operations from
// mem_aligned_alloc to mem_free_many, mem_trim and mem_usable_size exist.

// Numbers of the parameters of mem_set_param.
enum { MEM_TRIM_THRESHOLD = -1, MEM_GRANULARITY = -2, MEM_DIRECT_THRESHOLD = -3 };

// The counters of mem_info (all 0 before the heap's first allocation). segmentbytes +
// mappedbytes and inusebytes + freebytes are the footprint.
struct meminfo {
  size_t segmentbytes;   // all chunks of the segments, the top and its trailer
  size_t freechunks;     // free chunks, the top counted as one
  size_t reserved3;      // 0
  size_t reserved4;      // 0
  size_t mappedbytes;    // the footprint less segmentbytes: direct, kept and unmap-refused mappings
  size_t peakfootprint;  // most bytes ever held from the system at once
  size_t reserved7;      // 0
  size_t inusebytes;     // footprint less the free bytes
  size_t freebytes;      // free chunks, the top and its trailer, the kept mapping, unmaps refused
  size_t topbytes;       // the top's size (0 without a segment)
};

// A block of size bytes at a multiple of alignment (any value; the next power of two is used).
void* mem_aligned_alloc(size_t alignment, size_t size);
// Stores such a block in *out and returns 0; EINVAL when alignment is not a
// power of two and a multiple of the word size, ENOMEM when no block could be
// had (out untouched on failure).
int mem_aligned_alloc_checked(void** out, size_t alignment, size_t size);
void* mem_page_alloc(size_t size);
// size rounded up to whole pages.
void* mem_page_alloc_rounded(size_t size);
// count zeroed blocks of size bytes from one allocation, each released on its
// own; their addresses go to array, or to a new array (a block of its own)
// behind them when array is null. Null on failure.
void** mem_alloc_group_zeroed(size_t count, size_t size, void** array);
// The same with one size per block, not zeroed.
void** mem_alloc_group_sized(size_t count, const size_t* sizes, void** array);
// Releases every non-null block of the array and nulls its entry; returns 0.
size_t mem_free_many(void** array, size_t count);
// Gives free memory beyond pad bytes at the top back to the system, wholly free segments, the
// released mapping kept for reuse and mappings the system refused to unmap before: unmapped, they
// lower the footprint. Pages the footprint cannot shed (the top's, where the system refuses to cut
// its segment) go back while staying reserved. 1 when any memory went back to the system (address
// space, or pages only), else 0.
int mem_trim(size_t pad);
// All the heap holds from the system: segments, direct mappings, the released mapping kept for
// the next one, mappings the system refused to unmap; and the most of it held at once.
size_t mem_footprint(void);
size_t mem_max_footprint(void);
// SIZE_MAX when there is none.
size_t mem_footprint_limit(void);
// Rounds bytes up to the allocation granularity (0 and SIZE_MAX: no limit);
// returns the limit stored (0 for none). No request takes the footprint above it, but for memory
// the system refuses to unmap.
size_t mem_set_footprint_limit(size_t bytes);
meminfo mem_info(void);
// Peak, current and in-use bytes on standard error.
void mem_print_stats(void);
// 1 when the value was accepted; -1 stores SIZE_MAX.
int mem_set_param(int param, int value);
// Bytes usable in the block; 0 for null.
size_t mem_usable_size(const void* block);
