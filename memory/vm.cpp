// Reservations on mmap. The kernel merges neighbouring mappings and lets any
// part of one be unmapped, so the reservation boundaries are kept here, in a
// sorted table on pages of its own, to answer queries and refuse partial releases.
// The same table holds the mappings the system refused to unmap.
#include "memory/vm.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Segments and mappings come in 2 MiB units on 2 MiB boundaries, so that each
// can be backed by transparent huge pages: a fresh 4 KiB page costs more to
// fault in than the labelling spends on it.
constexpr size_t kGranularity = size_t(2) << 20;
size_t granularity_override = 0;

// segment: a heap segment's, which vm_join may make one with the segment memory beside it; else a
// single block's, which only its own resizes touch (a segment joined to it would be cut or moved
// along with it). stray: no reservation but a mapping the system refused to unmap (Linux does,
// with ENOMEM, at vm.max_map_count when the unmap would cut a hole in a kernel mapping, or when it
// lacks the memory to split one), still held and counted until a later try unmaps it. A released
// reservation becomes one in its own entry; a call that may leave others first makes room for as
// many as it can leave, so that recording a stray never asks the system for memory: at the limit
// it would refuse that too.
struct reservation {
  uintptr_t base;
  size_t size;
  bool segment;
  bool stray;
};
// The most strays one call leaves: the first segment's placement probe, a hinted mapping that
// lands elsewhere, a misplaced one's aligned place below it, and an alignment surplus (in a move:
// a hint, the place below, a surplus and the new place itself).
constexpr size_t kSpare = 4;

reservation* table = nullptr;
size_t table_count = 0;
size_t table_capacity = 0;  // entries
size_t reserved_bytes = 0;
// All that is held for the heap: the reservations, the kept one, and a block's new place while
// its pages move there; and the most of it held at once.
size_t moving_bytes = 0;
size_t held_peak = 0;
uintptr_t next_placement = 0;
// The largest reservation released with keep (the last of equal ones): its
// pages stay in memory for the next large block (a caller that labels frame after frame takes the
// same blocks again), instead of being faulted in afresh. Kept only up to a size, so that memory
// the program no longer needs is not held without bound.
reservation kept = {0, 0, false, false};
constexpr size_t kKeepAtMost = size_t(256) << 20;
size_t stray_count = 0;
size_t stray_bytes = 0;
size_t next_stray_try = 0;  // where the search for the next stray to try starts
// Fresh memory left held by a refused unmap, of which the heap has not heard yet.
size_t unowned_bytes = 0;
size_t held_bytes() { return reserved_bytes + kept.size + moving_bytes + stray_bytes; }
size_t moved_resizes = 0;
// For the tests: segment cuts refused, as a system that cannot split a reservation refuses them.
bool refuse_cuts = false;
// For the tests: the unmaps that the system refuses, as it does (ENOMEM) when a split would pass
// its count of mappings.
bool (*refuse_unmap)(const void*, size_t) = nullptr;
// Heap segments are placed one after the other where the address space allows, so that the
// heap's top grows over new memory as a break would, instead of a new segment being chained
// (whose old top would be left behind as a free chunk). The first one goes to the bottom of a
// free stretch of this size; single blocks are placed top-down by the kernel, from its top.
constexpr size_t kSegmentRoom = size_t(64) << 30;
uintptr_t segments_end = 0;

size_t held_bytes();

// After every change that may hold more.
void note_held() {
  const size_t held = held_bytes();
  if (held > held_peak) held_peak = held;
}

// Every unmap goes through here.
int unmap(void* p, size_t size) {
  if (refuse_unmap && refuse_unmap(p, size)) {
    errno = ENOMEM;
    return -1;
  }
  return munmap(p, size);
}

size_t page_size() {
  static size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t granularity() {
  const size_t g = granularity_override ? granularity_override : kGranularity;
  return page_size() > g ? page_size() : g;
}

// Index of the first reservation whose base is above a.
size_t upper_bound(uintptr_t a) {
  size_t lo = 0, hi = table_count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (table[mid].base <= a)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Room for n more entries in the table, which doubles when full. Asked before a call that may
// take a reservation or leave strays, so that it can still fail with nothing changed.
bool table_room(size_t n) {
  if (table_capacity - table_count >= n) return true;
  size_t more = table_capacity ? 2 * table_capacity : page_size() / sizeof(reservation);
  while (more - table_count < n) more *= 2;
  const size_t bytes = more * sizeof(reservation);
  void* p = table
                ? mremap(table, table_capacity * sizeof(reservation), bytes, MREMAP_MAYMOVE)
                : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  table = static_cast<reservation*>(p);
  table_capacity = more;
  return true;
}

void drop_fresh(void* p, size_t size);

void* map_at(uintptr_t hint, size_t length) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_FIXED_NOREPLACE
  if (hint) flags |= MAP_FIXED_NOREPLACE;
#endif
  void* p = mmap(reinterpret_cast<void*>(hint), length, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (hint && reinterpret_cast<uintptr_t>(p) != hint) {
    drop_fresh(p, length);
    return nullptr;
  }
  return p;
}

// A mapping of size bytes at a multiple of align: the plain mapping usually is
// one (the kernel places it right below the last one); else map more and cut the
// ends off.
char* map_aligned(size_t size, size_t gran = granularity()) {
  if (next_placement) {
    uintptr_t hint = next_placement;
    next_placement = 0;
    if (hint % gran == 0)
      if (void* p = map_at(hint, size)) return static_cast<char*>(p);
  }
  void* p = map_at(0, size);
  if (!p) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) % gran == 0) return static_cast<char*>(p);
  // Where the system refuses to unmap a misplaced mapping, it serves where it lies: it loses
  // only its large pages, where holding it beside the aligned one would cost its size.
  if (unmap(p, size) != 0) return static_cast<char*>(p);
  // The aligned place just below is free as a rule (the kernel fills the address space from the
  // top), and taking it cuts nothing that the system could refuse to unmap.
  const uintptr_t below = reinterpret_cast<uintptr_t>(p) & ~(gran - 1);
  if (below != 0)
    if (void* q = map_at(below, size)) return static_cast<char*>(q);
  size_t length = size + gran - page_size();
  if (length < size) return nullptr;
  char* raw = static_cast<char*>(map_at(0, length));
  if (!raw) return nullptr;
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + gran - 1) & ~(gran - 1);
  char* aligned = reinterpret_cast<char*>(start);
  if (aligned > raw && unmap(raw, static_cast<size_t>(aligned - raw)) != 0) aligned = raw;
  char* end = raw + length;
  if (aligned + size < end) drop_fresh(aligned + size, static_cast<size_t>(end - (aligned + size)));
  return aligned;
}

// Large blocks (a region array of a million records, the rows of runs of a noisy
// image) are touched once and whole; faulting them in 4 KiB pages costs more than
// labelling them. The advice covers the whole reservation, so that it stays one
// kernel mapping (which mremap needs); the kernel uses huge pages only for the
// aligned 2 MiB stretches that lie wholly inside it, so a smaller block or the
// tail of one costs its own pages, not a huge page.
// from: the smallest reservation advised. A large page is cleared whole at its first touch, so a
// block that may be touched in part (a direct mapping) gets them only when it is large.
constexpr size_t kHugeDense = size_t(2) << 20;
constexpr size_t kHugeSparse = size_t(8) << 20;
void advise_huge_pages(char* p, size_t size, size_t from) {
#ifdef MADV_HUGEPAGE
  if (size >= from) madvise(p, size, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
  (void)from;
#endif
}

void table_insert(uintptr_t base, size_t size, bool segment, bool stray = false) {
  size_t at = upper_bound(base);
  std::memmove(table + at + 1, table + at, (table_count - at) * sizeof(reservation));
  table[at] = {base, size, segment, stray};
  ++table_count;
  if (stray) {
    ++stray_count;
    stray_bytes += size;
  } else {
    reserved_bytes += size;
  }
  note_held();
}

void table_erase(size_t at) {
  if (table[at].stray) {
    --stray_count;
    stray_bytes -= table[at].size;
  } else {
    reserved_bytes -= table[at].size;
  }
  std::memmove(table + at, table + at + 1, (table_count - at - 1) * sizeof(reservation));
  --table_count;
}

// The reservation at i, which the system refused to unmap, is a stray from now on.
void make_stray(size_t i) {
  reserved_bytes -= table[i].size;
  stray_bytes += table[i].size;
  table[i].segment = false;
  table[i].stray = true;
  ++stray_count;
}

// Segment memory at [base, base + size) went back: the next segment goes there, after the segment
// placed before it, when its place lay inside.
void segment_memory_gone(uintptr_t base, size_t size) {
  if (segments_end > base && segments_end <= base + size) segments_end = base;
}

// Unmaps a mapping outside the table (the kept one, fresh memory); refused, it becomes a stray in
// the room kept for it. The bytes that went.
size_t unmap_or_hold(uintptr_t base, size_t size) {
  if (unmap(reinterpret_cast<void*>(base), size) == 0) return size;
  // The room is there (kSpare); should it not be, one more try for it beats losing the stray.
  if (table_count < table_capacity || table_room(1)) {
    table_insert(base, size, false, true);
  } else {
    stray_bytes += size;  // held for good
  }
  return 0;
}

// Tries the next stray after the one tried last, looking at only so many entries, so that a
// release costs no walk over a large table to find a lone stray: the bytes that went.
constexpr size_t kStrayLook = 64;
size_t try_next_stray() {
  const size_t look = table_count < kStrayLook ? table_count : kStrayLook;
  for (size_t n = 0; n < look; ++n) {
    const size_t i = (next_stray_try + n) % table_count;
    if (!table[i].stray) continue;
    next_stray_try = i + 1;
    if (unmap(reinterpret_cast<void*>(table[i].base), table[i].size) != 0) return 0;
    const size_t size = table[i].size;
    table_erase(i);
    return size;
  }
  if (table_count) next_stray_try = (next_stray_try + look) % table_count;
  return 0;
}

// Tries every stray once, in one pass over the table: the bytes that went.
size_t try_all_strays() {
  size_t gone = 0, kept_at = 0;
  for (size_t i = 0; i < table_count; ++i) {
    const reservation r = table[i];
    if (r.stray && unmap(reinterpret_cast<void*>(r.base), r.size) == 0) {
      gone += r.size;
      --stray_count;
      stray_bytes -= r.size;
    } else {
      table[kept_at++] = r;
    }
  }
  table_count = kept_at;
  return gone;
}

// The index of the reservation that starts at b, or table_count.
size_t find_reservation(uintptr_t b) {
  size_t at = upper_bound(b);
  return at > 0 && table[at - 1].base == b && !table[at - 1].stray ? at - 1 : table_count;
}

// The same for a single block's reservation only.
size_t find_block(uintptr_t b) {
  const size_t at = find_reservation(b);
  return at < table_count && !table[at].segment ? at : table_count;
}

// Unmaps fresh memory that no reservation holds; refused, it is a stray that the heap counts too.
void drop_fresh(void* p, size_t size) {
  if (unmap_or_hold(reinterpret_cast<uintptr_t>(p), size) != 0) return;
  unowned_bytes += size;
  note_held();
}

}  // namespace

void vm_system_info(vmsysteminfo* info) {
  info->pagesize = page_size();
  info->granularity = granularity();
#ifdef MADV_HUGEPAGE
  info->hugepage = size_t(2) << 20;
#else
  info->hugepage = 0;
#endif
}

uint32_t vm_tick_count() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

namespace {

// The first size bytes of the kept reservation (the rest stays kept), or null.
char* take_kept(size_t size) {
  if (kept.size < size) return nullptr;
  char* p = reinterpret_cast<char*>(kept.base);
  kept.base += size;
  kept.size -= size;
  return p;
}

// A segment right after the last one, or for the first, at the bottom of a wide free stretch.
char* map_segment(size_t size, size_t align) {
  if (next_placement) return nullptr;
  uintptr_t at = segments_end;
  if (!at) {
    void* probe =
        mmap(nullptr, kSegmentRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return nullptr;
    drop_fresh(probe, kSegmentRoom);
    at = (reinterpret_cast<uintptr_t>(probe) + align - 1) & ~(align - 1);
  }
  if (at % align != 0) return nullptr;
  return static_cast<char*>(map_at(at, size));
}

}  // namespace

// A placement forced by the tests asks for fresh memory.
bool vm_kept_serves(size_t size) {
  const size_t page = page_size();
  return size != 0 && size <= SIZE_MAX - page && kept.size >= ((size + page - 1) & ~(page - 1)) &&
         !next_placement;
}

void* vm_reserve_commit(size_t size, bool top_down, bool* zeroed) {
  const size_t page = page_size();
  if (size == 0 || size > SIZE_MAX - page) return nullptr;
  size = (size + page - 1) & ~(page - 1);
  // The kept memory's front needs an entry only; fresh memory may leave strays besides.
  if (!table_room(1)) return nullptr;
  if (zeroed) {
    *zeroed = !vm_kept_serves(size);
    if (char* p = *zeroed ? nullptr : take_kept(size)) {
      table_insert(reinterpret_cast<uintptr_t>(p), size, !top_down);
      return p;
    }
  }
  if (!table_room(1 + kSpare)) return nullptr;
  // Only a reservation that large pages may back needs their alignment; a smaller single block
  // takes whatever place the kernel gives it, at the cost of one call.
  const size_t from = top_down ? kHugeSparse : kHugeDense;
  const size_t align = size >= from ? granularity() : page;
  char* p = top_down ? nullptr : map_segment(size, align);
  if (!p) p = map_aligned(size, align);
  if (!p) return nullptr;
  advise_huge_pages(p, size, from);
  const uintptr_t b = reinterpret_cast<uintptr_t>(p);
  // A new segment is a reservation of its own; the heap joins it to the segment it extends.
  if (!top_down) segments_end = b + size;
  table_insert(b, size, !top_down);
  return p;
}

bool vm_extend(void* base, size_t more) {
  const size_t page = page_size();
  size_t at = find_reservation(reinterpret_cast<uintptr_t>(base));
  if (at == table_count || !table[at].segment || next_placement || more == 0 ||
      more > SIZE_MAX - page)
    return false;
  more = (more + page - 1) & ~(page - 1);
  const uintptr_t end = table[at].base + table[at].size;
  if (end != segments_end || end > UINTPTR_MAX - more ||
      (at + 1 < table_count && table[at + 1].base < end + more) || !table_room(1))
    return false;  // room for the growth, should it land elsewhere
  if (!map_at(end, more)) return false;
  at = find_reservation(reinterpret_cast<uintptr_t>(base));  // a stray may have come before it
  table[at].size += more;
  reserved_bytes += more;
  note_held();
  // The advice covers the whole reservation, so that it stays one kernel mapping.
  advise_huge_pages(reinterpret_cast<char*>(table[at].base), table[at].size, kHugeDense);
  segments_end = end + more;
  return true;
}

bool vm_join(void* first, void* second) {
  const size_t at = find_reservation(reinterpret_cast<uintptr_t>(first));
  if (at + 1 >= table_count) return false;
  const reservation& lo = table[at];
  const reservation& hi = table[at + 1];
  if (!lo.segment || !hi.segment || hi.base != reinterpret_cast<uintptr_t>(second) ||
      lo.base + lo.size != hi.base)
    return false;
  const size_t more = hi.size;
  table_erase(at + 1);
  table[at].size += more;
  reserved_bytes += more;
  return true;
}

void* vm_resize(void* base, size_t size, bool may_move, size_t* held_both) {
  const size_t page = page_size();
  const size_t at = find_block(reinterpret_cast<uintptr_t>(base));
  if (at == table_count || size == 0 || size > SIZE_MAX - page) return nullptr;
  size = (size + page - 1) & ~(page - 1);
  const size_t old = table[at].size;
  if (size == old) return base;
  // In place when the address space after it is free (always for a shrink) ...
  void* p = mremap(base, old, size, 0);
  if (p == MAP_FAILED) {
    if (size < old || !may_move || !table_room(kSpare)) return nullptr;
    // ... else its pages move, without a copy, to an aligned place taken for them: until they
    // are there, both places are held.
    char* dest = map_aligned(size);
    if (!dest) return nullptr;
    moving_bytes = size;
    note_held();
    *held_both = size;
    p = mremap(base, old, size, MREMAP_MAYMOVE | MREMAP_FIXED, dest);
    moving_bytes = 0;
    if (p == MAP_FAILED) {
      // A new place that the system keeps is held on as fresh memory, beyond the peak of both.
      const size_t before = unowned_bytes;
      drop_fresh(dest, size);
      if (unowned_bytes != before) *held_both = 0;
      return nullptr;
    }
    ++moved_resizes;
  }
  if (size > old) advise_huge_pages(static_cast<char*>(p), size, kHugeSparse);
  table_erase(find_block(reinterpret_cast<uintptr_t>(base)));  // strays may have come before it
  table_insert(reinterpret_cast<uintptr_t>(p), size, false);
  return p;
}

void vm_query(const void* address, vmregion* region) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address) & ~(page_size() - 1);
  size_t at = upper_bound(a);
  region->base = reinterpret_cast<char*>(a);
  if (at > 0 && a - table[at - 1].base < table[at - 1].size && !table[at - 1].stray) {
    const reservation& r = table[at - 1];
    region->allocationbase = reinterpret_cast<char*>(r.base);
    region->state = VM_COMMITTED;
    region->size = r.base + r.size - a;
  } else {
    region->allocationbase = nullptr;
    region->state = VM_FREE;
    region->size = (at < table_count ? table[at].base : UINTPTR_MAX - page_size() + 1) - a;
  }
}

void vm_decommit(void* address, size_t size) {
  const size_t page = page_size();
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const uintptr_t lo = (a + page - 1) & ~(page - 1), hi = (a + size) & ~(page - 1);
  if (lo < hi) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

size_t vm_drop_kept() {
  if (kept.size == 0 || unmap(reinterpret_cast<void*>(kept.base), kept.size) != 0) return 0;
  const size_t gone = kept.size;
  kept = {0, 0, false, false};
  return gone;
}

size_t vm_try_strays() { return stray_count ? try_all_strays() : 0; }

bool vm_release_tail(void* base, size_t size, size_t* gone) {
  const size_t page = page_size();
  const size_t at = find_reservation(reinterpret_cast<uintptr_t>(base));
  if (at == table_count || size == 0 || size > SIZE_MAX - page) return false;
  size = (size + page - 1) & ~(page - 1);
  if (size >= table[at].size) return false;
  const reservation tail = {table[at].base + size, table[at].size - size, table[at].segment, false};
  if (tail.segment) {
    if (refuse_cuts) return false;
    // A trimmed segment's tail leaves at once (it is free memory nobody may want again); the
    // segment's next growth is placed over it and reads as zero.
    if (unmap(reinterpret_cast<void*>(tail.base), tail.size) != 0) return false;
    segment_memory_gone(tail.base, tail.size);
    *gone = tail.size;
  } else if (tail.size <= kKeepAtMost) {
    // The one kept before goes first; refused, it needs an entry as a stray, else it stays kept.
    const reservation before = kept;
    const bool before_gone =
        before.size == 0 || unmap(reinterpret_cast<void*>(before.base), before.size) == 0;
    if (!before_gone && !table_room(1)) return false;
    table[at].size = size;
    reserved_bytes -= tail.size;
    kept = tail;
    if (before_gone) {
      *gone = before.size;
    } else {
      table_insert(before.base, before.size, false, true);
      *gone = 0;
    }
    return true;
  } else if (unmap(reinterpret_cast<void*>(tail.base), tail.size) != 0) {
    return false;
  } else {
    *gone = tail.size;
  }
  table[at].size = size;
  reserved_bytes -= tail.size;
  return true;
}

bool vm_grow_over_kept(void* base, size_t size) {
  const size_t page = page_size();
  const size_t at = find_block(reinterpret_cast<uintptr_t>(base));
  if (at == table_count || size > SIZE_MAX - page) return false;
  size = (size + page - 1) & ~(page - 1);
  const size_t old = table[at].size;
  if (size <= old || kept.base != table[at].base + old || !take_kept(size - old)) return false;
  table[at].size = size;
  reserved_bytes += size - old;
  note_held();
  return true;
}

bool vm_release(void* base, bool keep, size_t* gone) {
  const size_t at = find_reservation(reinterpret_cast<uintptr_t>(base));
  if (at == table_count) return false;
  const reservation r = table[at];
  *gone = 0;
  // The larger of the two is kept: a caller's main block (a region array) outlives the smaller
  // ones released around it. A block the system refuses to unmap stays held as a stray in its
  // own entry, released all the same; so does the kept one it replaces, in the entry that the
  // block leaves. A segment stays a segment, to serve the heap until a later release goes through.
  if (keep && r.size <= kKeepAtMost && r.size >= kept.size) {
    const reservation before = kept;
    table_erase(at);
    if (r.segment) segment_memory_gone(r.base, r.size);
    kept = r;
    if (before.size) *gone += unmap_or_hold(before.base, before.size);
  } else if (unmap(reinterpret_cast<void*>(r.base), r.size) == 0) {
    if (r.segment) segment_memory_gone(r.base, r.size);
    table_erase(at);
    *gone += r.size;
  } else if (r.segment) {
    return false;
  } else {
    make_stray(at);
  }
  // One stray is tried at each release, which is rare beside the blocks' own traffic.
  if (stray_count) *gone += try_next_stray();
  return true;
}

// For the tests: where the next reservation goes (a fresh one: nothing kept is
// reused), and what is reserved.
void vm_place_next(void* address) { next_placement = reinterpret_cast<uintptr_t>(address); }
size_t vm_kept_bytes() { return kept.size; }
void vm_set_granularity(size_t bytes) { granularity_override = bytes; }
void vm_refuse_cuts(bool refuse) { refuse_cuts = refuse; }
void vm_refuse_unmaps(bool (*refuse)(const void* address, size_t size)) { refuse_unmap = refuse; }
size_t vm_reserved_bytes() { return reserved_bytes; }
size_t vm_held_bytes() { return held_bytes(); }
size_t vm_held_peak() { return held_peak; }
size_t vm_stray_bytes() { return stray_bytes; }
size_t vm_table_bytes() {
  const size_t page = page_size();
  return (table_capacity * sizeof(reservation) + page - 1) & ~(page - 1);
}
size_t vm_take_unowned() {
  const size_t n = unowned_bytes;
  unowned_bytes = 0;
  return n;
}
size_t vm_reservation_count() { return table_count - stray_count; }
size_t vm_moved_resizes() { return moved_resizes; }
