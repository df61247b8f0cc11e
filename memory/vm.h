// The operating system's virtual memory as the heap needs it: whole reservations
// of committed read-write memory, aligned to an allocation granularity, that are
// queried region by region and released only as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

struct vmsysteminfo {
  size_t pagesize;
  size_t granularity;  // alignment of every reservation's start
  size_t hugepage;     // the large page that a reservation may be backed by (0: none)
};

enum vmstate { VM_FREE = 0, VM_COMMITTED = 1 };

struct vmregion {
  char* base;            // the queried address rounded down to its page
  char* allocationbase;  // start of the reservation holding it (null when free)
  vmstate state;
  size_t size;  // bytes from base to the end of the region of equal state
};

void vm_system_info(vmsysteminfo* info);
// Milliseconds since an arbitrary start; wraps around.
uint32_t vm_tick_count();
// Reserves and commits size bytes (rounded up to whole pages) of zeroed
// read-write memory whose start is a multiple of the granularity (a top-down
// one below 8 MiB, or one whose misplaced first mapping or front surplus the system refused to
// unmap: of the page); null on failure.
// top_down asks for high addresses (Linux places new mappings from the top anyway)
// and marks a single block, which may be touched in part: it is backed by large
// pages from 8 MiB on, other reservations (heap segments) from 2 MiB on.
// With zeroed given, the memory may instead be the front of the reservation kept
// by vm_release(..., true), already in memory but not zeroed and only
// page aligned; *zeroed tells which.
// Other reservations (segments) go right after the last segment where the address space
// is free, each a reservation of its own until vm_join makes it part of its neighbour's.
void* vm_reserve_commit(size_t size, bool top_down, bool* zeroed = nullptr);
// Makes the segment reservation at second, which directly follows the segment reservation
// at first, part of that one: the two are then released only together. False (nothing
// changed) when they are not two such neighbours.
bool vm_join(void* first, void* second);
// Grows the segment reservation that starts at base by more bytes (rounded up to whole pages) of
// zeroed memory right after it, when that is where the next segment memory goes and the address
// space there is free; false (nothing changed) otherwise, and while a placement is forced.
bool vm_extend(void* base, size_t more);
// Resizes the single block's reservation that starts at base to size bytes (rounded up to whole
// pages), keeping its contents; new memory is zeroed. A shrink stays in place; a growth moves
// the pages (no copy) when the address space after them is taken and may_move allows: while
// they move, the old and the new place are both held (*held_both: the new place's bytes, also
// when the move then fails, unless the system then refused to unmap the new place: it is held
// on, among vm_take_unowned's bytes). The new start, or null (reservation unchanged) on failure.
void* vm_resize(void* base, size_t size, bool may_move, size_t* held_both);
// Shrinks the reservation that starts at base to size bytes (rounded up to whole pages) in place.
// A single block's rest stays in memory as the kept reservation (in place of the one kept before,
// the block being likely to grow again) unless it is too large to keep; a segment's (cut in whole
// granularity units) goes back to the system, and the next segment memory is placed where it
// was. *gone: the bytes that went back to the system. False (nothing changed) when it cannot.
bool vm_release_tail(void* base, size_t size, size_t* gone);
// Grows the single block's reservation that starts at base to size bytes over the kept reservation
// when that directly follows it and is large enough; false (nothing changed) otherwise.
bool vm_grow_over_kept(void* base, size_t size);
void vm_query(const void* address, vmregion* region);
// Gives the pages of [address, address + size) (whole pages inside it) back to the system while
// they stay reserved: they read as zero when next touched.
void vm_decommit(void* address, size_t size);
// Returns the kept reservation, if any, to the system: the bytes that went back. It stays as it
// was when the system refuses.
size_t vm_drop_kept();
// The bytes of the kept reservation.
size_t vm_kept_bytes();
// Whether vm_reserve_commit(size, ..., zeroed) would take them from the kept reservation.
bool vm_kept_serves(size_t size);
// Releases the whole reservation that starts at base; false (nothing changed) for any other
// address, and for a segment the system refuses to unmap (it stays a segment). keep: it may stay in
// memory, no longer reserved, for reuse by a later reservation that accepts memory not zeroed (of
// it and the one kept before, the smaller goes back). *gone: the bytes that went back to the
// system, one stray's among them.
bool vm_release(void* base, bool keep, size_t* gone);
// Memory that the system refused to unmap (a single block's reservation released, the kept one
// replaced, fresh memory around a new one) stays held as strays, counted by the platform until
// they go. Recording one asks the system for nothing. One is tried again at each vm_release that
// goes through (the next within so many table entries), all at vm_try_strays, which returns the
// bytes that went back. Their bytes:
size_t vm_stray_bytes();
size_t vm_try_strays();
// The bytes of fresh memory (never counted by the caller) that became strays since the last call;
// after vm_reserve_commit, vm_extend and vm_resize, also when they fail.
size_t vm_take_unowned();
