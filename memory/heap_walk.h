// For the tests only: a look inside tarnic's own heap and its platform layer.
// Nothing else includes this.
#pragma once

#include <cstddef>

struct memheapview {
  char* least_addr;
  void* top;
  size_t topsize;
  void* dv;
  size_t dvsize;
  size_t trim_check;
  size_t release_checks;
  size_t magic;
  unsigned mflags;
  size_t param_magic;
  size_t page_size;
  size_t granularity;
  size_t trim_threshold;
  size_t direct_threshold;
  size_t nsegments;
  char* segbase[16];  // newest first
  size_t segsize[16];
};

// Walks every segment and bin: null when the heap is consistent, else what is
// wrong (chunk sizes fill each segment, no free neighbours, each free chunk in
// its bin, the bin maps true, the top last in the newest segment, the
// footprint equal to what is reserved).
const char* mem_heap_check();
memheapview mem_heap_view();

// The platform layer: the next reservation at this address if it is free.
void vm_place_next(void* address);
// Another granularity (a power of two), before the heap's first operation.
void vm_set_granularity(size_t bytes);
// Segment cuts refused (true) or allowed again.
void vm_refuse_cuts(bool refuse);
// What the platform holds for the heap: its reservations, the kept one and a moving block's
// new place; and the most of it held at once.
size_t vm_held_bytes();
size_t vm_held_peak();
size_t vm_reserved_bytes();
// Bytes released and kept in memory for reuse, and bytes the system refused to unmap, still held
// (also in memory/vm.h).
size_t vm_kept_bytes();
size_t vm_stray_bytes();
// What the platform maps for its own table of reservations and strays, outside the footprint.
size_t vm_table_bytes();
size_t vm_reservation_count();
// Growths of a reservation that had to move it.
size_t vm_moved_resizes();
// The unmaps that refuse(address, size) picks are refused as the system refuses them (ENOMEM);
// null: none.
void vm_refuse_unmaps(bool (*refuse)(const void* address, size_t size));
