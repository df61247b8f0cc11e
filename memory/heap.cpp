// tarnic's own heap: boundary-tag chunks, exact-size lists for small chunks,
// size-keyed binary tries for large ones, a victim chunk that keeps runs of
// small requests together, a top chunk at the end of the newest segment, and
// direct mappings for large requests. One global instance without locks.
//
// Layout of a chunk (one word is a size_t):
//   word 0  previous-size: size of the previous chunk when that one is free;
//           for a directly mapped chunk its offset from the mapping's start
//   word 1  size | bit 0 previous in use | bit 1 this in use
//   word 2+ user data; when free: list links, then (large chunks) the two
//           trie children, the parent and the tree-bin index.
// An in-use chunk has no trailer: the next chunk's previous-size word is user
// space. Any inconsistency found in the structure stops the process.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory/heap_walk.h"
#include "memory/mem.h"
#include "memory/vm.h"

namespace {

using bindex_t = unsigned;
using binmap_t = uint32_t;

constexpr size_t kWord = sizeof(size_t);
constexpr size_t kAlign = 2 * kWord;
constexpr size_t kAlignMask = kAlign - 1;
constexpr size_t kChunkOverhead = kWord;
constexpr size_t kDirectOverhead = 2 * kWord;
constexpr size_t kDirectFootPad = 4 * kWord;
constexpr size_t kMinChunk = 4 * kWord;
constexpr size_t kMaxSize = SIZE_MAX;
constexpr size_t kMaxRequest = (0 - kMinChunk) << 2;
constexpr size_t kMinRequest = kMinChunk - kChunkOverhead - 1;

constexpr size_t kPinuse = 1;
constexpr size_t kCinuse = 2;
constexpr size_t kInuseBits = 3;
constexpr size_t kFlagBits = 7;
constexpr size_t kFencepost = kInuseBits | kWord;

constexpr unsigned kSmallBins = 32;
constexpr unsigned kTreeBins = 32;
constexpr unsigned kSmallShift = 3;
constexpr unsigned kTreeShift = 8;
constexpr size_t kMinLargeSize = size_t{1} << kTreeShift;
constexpr size_t kMaxSmallSize = kMinLargeSize - 1;
constexpr size_t kMaxSmallRequest = kMaxSmallSize - kAlignMask - kChunkOverhead;
// Bin i+kNextBin holds the next chunk size above bin i's.
constexpr unsigned kNextBin = kAlign >> kSmallShift;

constexpr size_t kReleaseChecks = 4095;
constexpr size_t kDirectThreshold = 256 * 1024;
constexpr size_t kTrimThreshold = 2 * 1024 * 1024;
// The direct-mapping threshold follows the released mappings up to this size (the trim
// threshold stays twice it), unless a threshold was set.
constexpr size_t kDirectThresholdMax = 32 * 1024 * 1024;
// The trim threshold follows the frames of a caller that labels frame after frame up to this.
constexpr size_t kTrimThresholdMax = 256 * 1024 * 1024;
constexpr unsigned kUseMapping = 1;
constexpr unsigned kNonContiguous = 4;
constexpr unsigned kSegMapped = 1;
constexpr unsigned kSegExternal = 8;

struct chunk {
  size_t prev_foot;
  size_t head;
  chunk* fd;
  chunk* bk;
};

struct tchunk {
  size_t prev_foot;
  size_t head;
  tchunk* fd;
  tchunk* bk;
  tchunk* child[2];
  tchunk* parent;
  bindex_t index;
};

struct segment {
  char* base;
  size_t size;
  segment* next;
  unsigned sflags;
};

constexpr size_t pad_request(size_t n) { return (n + kChunkOverhead + kAlignMask) & ~kAlignMask; }
constexpr size_t request2size(size_t n) { return n < kMinRequest ? kMinChunk : pad_request(n); }
constexpr size_t kSegChunk = pad_request(sizeof(segment));
// Room at a segment's end for the record of an older segment and its fenceposts.
constexpr size_t kTopFoot = kSegChunk + kMinChunk;
static_assert(kMinChunk == ((sizeof(chunk) + kAlignMask) & ~kAlignMask), "chunk layout");
#if SIZE_MAX == UINT64_MAX
// The figures of the 64-bit build, all following from the word size.
static_assert(kMinChunk == 32 && kMaxSmallRequest == 232 && kMaxRequest == SIZE_MAX - 127,
              "64-bit chunks");
static_assert(kSegChunk == 48 && kTopFoot == 80 && kFencepost == 11 && kNextBin == 2,
              "64-bit segments and bins");
#endif
static_assert(sizeof(tchunk) <= kMinLargeSize - kChunkOverhead, "trie node fits a large chunk");

struct heapstate {
  binmap_t smallmap;
  binmap_t treemap;
  size_t dvsize;
  size_t topsize;
  char* least_addr;
  chunk* dv;
  chunk* top;
  size_t trim_check;
  size_t release_checks;
  size_t magic;
  chunk* smallbins[(kSmallBins + 1) * 2];
  tchunk* treebins[kTreeBins];
  size_t footprint;
  size_t max_footprint;
  size_t footprint_limit;
  unsigned mflags;
  segment seg;
};

struct heapparams {
  size_t magic;
  size_t page_size;
  size_t granularity;
  size_t mmap_threshold;
  size_t trim_threshold;
  unsigned default_mflags;
};

heapstate gm;
heapparams mparams;
// The platform's large page (0: none). Direct mappings of four of them or more,
// which the platform backs by them, come in whole large pages: a growing block is
// touched in its new tail only, and a large page that it filled only in part
// would stay in small pages.
size_t hugepage_size;
// A caller that maps and releases blocks of one size again and again (a labelling frame after
// frame, a buffer per request) pays a mapping, first-touch faults and an unmapping each time.
// Once such a block is released, blocks up to its size are served from the segments, whose
// pages stay in memory, and the top is trimmed only beyond twice that. A block that grows
// again (it is among the results of the last few growths to grow_direct_from or more; a caller
// may grow several arrays in turn) is an array that keeps growing: it moves to a mapping of its
// own, so that its later growths remap its pages instead of copying them. A one-off growth is
// served like a new request.
bool threshold_set;
size_t grow_direct_from;
// A frame's memory can exceed twice its largest mapped block (the rows of runs of a noisy image
// beside its region array), or its region array be too large to raise the thresholds, so each
// frame would have its pages trimmed away and faulted in again. Such a caller is known by a
// released mapping (mapping_released) and by growing the segments right after an automatic
// trim: the trim threshold then rises to twice what the automatic trims since the last growth gave
// back (auto_trimmed).
bool mapping_released;
size_t auto_trimmed;
// Kept memory (a released mapping the platform holds for the next one, counted in the footprint)
// that nothing takes goes back after this many frees, so that a program that is done with its
// large blocks does not hold them until it exits. A caller that labels frame after frame takes
// it back after a free or none; a random mix of blocks up to 8 MiB can take some thousands.
constexpr size_t kKeptFrees = 8192;
size_t kept_frees_left;
constexpr unsigned kRecentGrowths = 8;
void* recent_growths[kRecentGrowths];
unsigned next_growth;

bool grew_recently(const void* block) {
  for (const void* g : recent_growths)
    if (g == block) return true;
  return false;
}

void note_growth(void* block) {
  if (grew_recently(block)) return;
  recent_growths[next_growth] = block;
  next_growth = (next_growth + 1) % kRecentGrowths;
}

// Memory fresh from the system is zero: in the newest segment nothing at or above
// fresh_from (up to its trailer) has been written since it was obtained, so a
// zeroed allocation split from the top clears only what lies below it.
// split_zero_from: where the block last split from the top is known to be zero.
char* fresh_from;
char* split_zero_from;
// A zeroed allocation in progress: its bytes. A direct mapping for it may reuse
// memory released before (which it then clears: direct_dirty) when that costs
// less than faulting in fresh pages, up to kReuseForZero bytes.
size_t zero_wanted;
bool direct_dirty;
constexpr size_t kReuseForZero = size_t(4) << 20;

[[noreturn]] void corrupt() { std::abort(); }

// ---- chunk arithmetic ----

inline void* chunk2mem(const void* p) { return (char*)p + 2 * kWord; }
inline chunk* mem2chunk(const void* m) { return (chunk*)((char*)m - 2 * kWord); }
inline size_t align_offset(const void* a) {
  size_t r = (size_t)a & kAlignMask;
  return r == 0 ? 0 : (kAlign - r) & kAlignMask;
}
inline chunk* align_as_chunk(char* a) { return (chunk*)(a + align_offset(chunk2mem(a))); }
inline chunk* at_offset(const void* p, size_t s) { return (chunk*)((char*)p + s); }
inline chunk* at_minus(const void* p, size_t s) { return (chunk*)((char*)p - s); }

inline size_t chunksize(const chunk* p) { return p->head & ~kFlagBits; }
inline bool cinuse(const chunk* p) { return p->head & kCinuse; }
inline bool pinuse(const chunk* p) { return p->head & kPinuse; }
inline bool is_inuse(const chunk* p) { return (p->head & kInuseBits) != kPinuse; }
inline bool is_mmapped(const chunk* p) { return (p->head & kInuseBits) == 0; }
inline chunk* next_chunk(const chunk* p) { return at_offset(p, chunksize(p)); }
inline void clear_pinuse(chunk* p) { p->head &= ~kPinuse; }
inline size_t overhead_for(const chunk* p) {
  return is_mmapped(p) ? kDirectOverhead : kChunkOverhead;
}

inline void set_foot(chunk* p, size_t s) { at_offset(p, s)->prev_foot = s; }
inline void set_size_and_pinuse_of_free_chunk(chunk* p, size_t s) {
  p->head = s | kPinuse;
  set_foot(p, s);
}
inline void set_free_with_pinuse(chunk* p, size_t s, chunk* n) {
  clear_pinuse(n);
  set_size_and_pinuse_of_free_chunk(p, s);
}
inline void set_inuse(chunk* p, size_t s) {
  p->head = (p->head & kPinuse) | s | kCinuse;
  at_offset(p, s)->head |= kPinuse;
}
inline void set_inuse_and_pinuse(chunk* p, size_t s) {
  p->head = s | kPinuse | kCinuse;
  at_offset(p, s)->head |= kPinuse;
}
inline void set_size_and_pinuse_of_inuse_chunk(chunk* p, size_t s) {
  p->head = s | kPinuse | kCinuse;
}

inline bool ok_address(const void* a) { return (const char*)a >= gm.least_addr; }
inline bool ok_next(const void* p, const void* n) { return (const char*)p < (const char*)n; }

inline bool is_small(size_t s) { return (s >> kSmallShift) < kSmallBins; }
inline bindex_t small_index(size_t s) { return (bindex_t)(s >> kSmallShift); }
inline size_t small_index2size(bindex_t i) { return (size_t)i << kSmallShift; }
inline chunk* smallbin_at(bindex_t i) { return (chunk*)&gm.smallbins[i << 1]; }
inline tchunk** treebin_at(bindex_t i) { return &gm.treebins[i]; }

inline binmap_t idx2bit(bindex_t i) { return binmap_t{1} << i; }
inline binmap_t least_bit(binmap_t x) { return x & (0 - x); }
inline binmap_t left_bits(binmap_t x) { return (x << 1) | (0 - (x << 1)); }
inline bindex_t bit2idx(binmap_t x) { return (bindex_t)__builtin_ctz(x); }

inline bindex_t compute_tree_index(size_t s) {
  size_t x = s >> kTreeShift;
  if (x == 0) return 0;
  if (x > 0xFFFF) return kTreeBins - 1;
  unsigned k = 31u - (unsigned)__builtin_clz((unsigned)x);
  return (bindex_t)((k << 1) + ((s >> (k + (kTreeShift - 1))) & 1));
}
inline unsigned leftshift_for_tree_index(bindex_t i) {
  return i == kTreeBins - 1 ? 0 : (unsigned)(kWord * 8 - 1) - ((i >> 1) + kTreeShift - 2);
}
inline tchunk* leftmost_child(tchunk* t) { return t->child[0] ? t->child[0] : t->child[1]; }

inline size_t granularity_align(size_t s) {
  return (s + mparams.granularity - 1) & ~(mparams.granularity - 1);
}
inline size_t page_align(size_t s) {
  return (s + mparams.page_size - 1) & ~(mparams.page_size - 1);
}
inline bool use_mmap() { return gm.mflags & kUseMapping; }
inline bool is_initialized() { return gm.top != nullptr; }
inline bool segment_holds(const segment* s, const void* a) {
  return (const char*)a >= s->base && (const char*)a < s->base + s->size;
}

// ---- parameters ----

void init_params() {
  vmsysteminfo info;
  vm_system_info(&info);
  size_t page = info.pagesize, gran = info.granularity;
  if (page == 0 || (page & (page - 1)) != 0 || gran == 0 || (gran & (gran - 1)) != 0) std::abort();
  mparams.page_size = page;
  mparams.granularity = gran;
  hugepage_size = (info.hugepage & (info.hugepage - 1)) == 0 ? info.hugepage : 0;
  mparams.mmap_threshold = kDirectThreshold;
  mparams.trim_threshold = kTrimThreshold;
  grow_direct_from = kDirectThreshold;
  mparams.default_mflags = kUseMapping | kNonContiguous;
  gm.mflags = mparams.default_mflags;
  size_t magic = (size_t)(vm_tick_count() ^ 0x6d0b3a5cu);
  magic |= 8;
  magic &= ~size_t{7};
  mparams.magic = magic;
}

inline void ensure_initialization() {
  if (mparams.magic == 0) init_params();
}

// ---- bins ----

void insert_small_chunk(chunk* p, size_t s) {
  bindex_t i = small_index(s);
  chunk* b = smallbin_at(i);
  chunk* f = b;
  if (!(gm.smallmap & idx2bit(i)))
    gm.smallmap |= idx2bit(i);
  else if (ok_address(b->fd))
    f = b->fd;
  else
    corrupt();
  b->fd = p;
  f->bk = p;
  p->fd = f;
  p->bk = b;
}

void unlink_small_chunk(chunk* p, size_t s) {
  chunk* f = p->fd;
  chunk* b = p->bk;
  bindex_t i = small_index(s);
  chunk* bin = smallbin_at(i);
  if (!((f == bin || ok_address(f)) && f->bk == p)) corrupt();
  if (!((b == bin || ok_address(b)) && b->fd == p)) corrupt();
  if (f == b) {
    gm.smallmap &= ~idx2bit(i);
  } else {
    f->bk = b;
    b->fd = f;
  }
}

void unlink_first_small_chunk(chunk* b, chunk* p, bindex_t i) {
  chunk* f = p->fd;
  if (p->bk != b) corrupt();
  if (b == f) {
    gm.smallmap &= ~idx2bit(i);
  } else if (ok_address(f) && f->bk == p) {
    f->bk = b;
    b->fd = f;
  } else {
    corrupt();
  }
}

void insert_large_chunk(tchunk* x, size_t s) {
  bindex_t i = compute_tree_index(s);
  tchunk** h = treebin_at(i);
  x->index = i;
  x->child[0] = x->child[1] = nullptr;
  if (!(gm.treemap & idx2bit(i))) {
    gm.treemap |= idx2bit(i);
    *h = x;
    x->parent = (tchunk*)h;
    x->fd = x->bk = x;
    return;
  }
  tchunk* t = *h;
  size_t k = s << leftshift_for_tree_index(i);
  for (;;) {
    if (chunksize((chunk*)t) != s) {
      tchunk** c = &t->child[(k >> (kWord * 8 - 1)) & 1];
      k <<= 1;
      if (*c) {
        t = *c;
      } else if (ok_address(c)) {
        *c = x;
        x->parent = t;
        x->fd = x->bk = x;
        return;
      } else {
        corrupt();
      }
    } else {
      tchunk* f = t->fd;
      if (!(ok_address(t) && ok_address(f))) corrupt();
      t->fd = f->bk = x;
      x->fd = f;
      x->bk = t;
      x->parent = nullptr;
      return;
    }
  }
}

void unlink_large_chunk(tchunk* x) {
  tchunk* xp = x->parent;
  tchunk* r;
  if (x->bk != x) {
    tchunk* f = x->fd;
    r = x->bk;
    if (!(ok_address(f) && f->bk == x && r->fd == x)) corrupt();
    f->bk = r;
    r->fd = f;
  } else {
    tchunk** rp;
    if ((r = *(rp = &x->child[1])) || (r = *(rp = &x->child[0]))) {
      tchunk** cp;
      while (*(cp = &r->child[1]) || *(cp = &r->child[0])) r = *(rp = cp);
      if (!ok_address(rp)) corrupt();
      *rp = nullptr;
    }
  }
  if (!xp) return;
  tchunk** h = treebin_at(x->index);
  if (x == *h) {
    if ((*h = r) == nullptr) gm.treemap &= ~idx2bit(x->index);
  } else if (ok_address(xp)) {
    if (xp->child[0] == x)
      xp->child[0] = r;
    else if (xp->child[1] == x)
      xp->child[1] = r;
    else
      corrupt();
  } else {
    corrupt();
  }
  if (!r) return;
  if (!ok_address(r)) corrupt();
  r->parent = xp;
  for (int side = 0; side < 2; ++side) {
    if (tchunk* c = x->child[side]) {
      if (!ok_address(c)) corrupt();
      r->child[side] = c;
      c->parent = r;
    }
  }
}

inline void insert_chunk(chunk* p, size_t s) {
  if (is_small(s))
    insert_small_chunk(p, s);
  else
    insert_large_chunk((tchunk*)p, s);
}

inline void unlink_chunk(chunk* p, size_t s) {
  if (is_small(s))
    unlink_small_chunk(p, s);
  else
    unlink_large_chunk((tchunk*)p);
}

// The old victim returns to its bin; p becomes the victim.
inline void replace_dv(chunk* p, size_t s) {
  if (gm.dvsize) insert_chunk(gm.dv, gm.dvsize);
  gm.dvsize = s;
  gm.dv = p;
}

void init_bins() {
  for (bindex_t i = 0; i < kSmallBins; ++i) {
    chunk* b = smallbin_at(i);
    b->fd = b->bk = b;
  }
}

// The trim limit of a top set anew or re-armed: the trim threshold, but never below the smallest
// top from which an automatic trim has a unit to give, so that no free runs a trim that can give
// nothing and none stalls the trims that follow.
inline size_t armed_trim_limit() {
  const size_t least = mparams.granularity + kTopFoot;
  return mparams.trim_threshold > least ? mparams.trim_threshold : least;
}

// A threshold or granularity that rose raises the trim limit with it (a paused one stays paused).
inline void raise_trim_limit() {
  if (gm.trim_check < armed_trim_limit()) gm.trim_check = armed_trim_limit();
}

// mem_set_top
void init_top(chunk* p, size_t psize) {
  size_t offset = align_offset(chunk2mem(p));
  p = at_offset(p, offset);
  psize -= offset;
  gm.top = p;
  gm.topsize = psize;
  p->head = psize | kPinuse;
  at_offset(p, psize)->head = kTopFoot;
  gm.trim_check = armed_trim_limit();
}

segment* segment_holding(const void* a) {
  for (segment* sp = &gm.seg; sp; sp = sp->next)
    if (segment_holds(sp, a)) return sp;
  return nullptr;
}

// A mapping was kept, or the kept memory served: the count of frees starts again.
inline void kept_anew() { kept_frees_left = kKeptFrees; }

// Releases size bytes at base, one whole reservation after another, or nothing when the range
// is not made of whole reservations (checked before the first goes back); keep: the platform
// may keep the last one in memory for a later direct mapping. The footprint falls by what went
// back to the system.
bool release_mapping(char* base, size_t size, bool keep = false) {
  for (char *b = base, *end = base + size; b != end;) {
    vmregion r;
    vm_query(b, &r);
    if (r.base != b || r.allocationbase != b || r.state != VM_COMMITTED ||
        r.size > (size_t)(end - b))
      return false;
    b += r.size;
  }
  while (size != 0) {
    vmregion r;
    vm_query(base, &r);
    size_t gone = 0;
    const bool last = r.size == size;
    if (!vm_release(base, keep && last, &gone)) return false;
    gm.footprint -= gone;
    // Kept, it is all the kept memory (one too large or smaller than the one kept goes back).
    if (keep && last && vm_kept_bytes() == r.size) kept_anew();
    base += r.size;
    size -= r.size;
  }
  return true;
}

// less: bytes that go back first.
bool footprint_allows(size_t more, size_t less = 0) {
  if (gm.footprint_limit == 0) return true;
  const size_t base = gm.footprint - less;
  size_t fp = base + more;
  return fp > base && fp <= gm.footprint_limit;
}

void add_footprint(size_t n) {
  gm.footprint += n;
  if (gm.footprint > gm.max_footprint) gm.max_footprint = gm.footprint;
}

// Fresh memory that the system refused to unmap around a reservation the platform took for the
// heap is held all the same: it counts from the call that left it.
inline void count_unowned() {
  if (const size_t n = vm_take_unowned()) add_footprint(n);
}

// What the system refused to unmap is tried again at most once a request (a request's first try
// marks it done until the request returns): each try asks for an unmap per stray.
unsigned request_depth;
bool strays_tried;
struct request_scope {
  request_scope() {
    if (request_depth++ == 0) strays_tried = false;
  }
  ~request_scope() { --request_depth; }
  request_scope(const request_scope&) = delete;
  request_scope& operator=(const request_scope&) = delete;
};

// Whether the kept memory or what the system refused to unmap could go back and make room.
inline bool holds_free_mappings() {
  return vm_kept_bytes() != 0 || (vm_stray_bytes() != 0 && !(request_depth && strays_tried));
}

// The kept memory goes back to the system (and what it refused to unmap before is tried again):
// true when any went back. Should the system refuse it, it stays kept and its count starts again.
bool drop_kept() {
  const bool had = vm_kept_bytes() != 0;
  size_t gone = vm_drop_kept();
  if (!(request_depth && strays_tried)) gone += vm_try_strays();
  strays_tried = true;
  gm.footprint -= gone;
  kept_frees_left = had && vm_kept_bytes() != 0 ? kKeptFrees : 0;
  return gone != 0;
}

// One more free since the kept memory was kept or last served.
inline void count_free() {
  if (kept_frees_left != 0 && --kept_frees_left == 0) drop_kept();
}

// Room under the footprint limit for more bytes; kept memory is free memory and goes first.
bool make_room(size_t more) {
  return footprint_allows(more) || (drop_kept() && footprint_allows(more));
}

// New memory from the system (zeroed: or the front of the kept memory, *zeroed telling which),
// counted in the footprint. A refusal is asked again without the kept memory by sys_alloc.
char* reserve(size_t size, bool top_down, bool* zeroed = nullptr) {
  char* mm = (char*)vm_reserve_commit(size, top_down, zeroed);
  count_unowned();
  if (!mm) return nullptr;
  if (!zeroed || *zeroed)
    add_footprint(size);
  else
    kept_anew();
  return mm;
}

size_t release_unused_segments();
void auto_trim();

// A directly mapped chunk of psize bytes is released: the thresholds rise to it.
inline void follow_released_mapping(size_t psize) {
  if (threshold_set || psize <= mparams.mmap_threshold || psize > kDirectThresholdMax) return;
  mparams.mmap_threshold = psize;
  mparams.trim_threshold = 2 * psize;
  raise_trim_limit();
}

// Merges a chunk with its free neighbours, the victim or the top, and bins
// what results. A block released by mem_free (from_free) is checked more
// strictly, may trim the top and counts down to the search for free segments;
// mem_release_chunk (a split remainder, a cut-off leader, a block released with
// others) does neither.
template <bool from_free>
inline void release_merged(chunk* p, size_t psize) {
  chunk* next = at_offset(p, psize);
  if (!pinuse(p)) {
    size_t prevsize = p->prev_foot;
    if (is_mmapped(p)) {
      mapping_released = true;
      follow_released_mapping(psize);
      psize += prevsize + kDirectFootPad;
      release_mapping((char*)p - prevsize, psize, true);
      return;
    }
    chunk* prev = at_minus(p, prevsize);
    psize += prevsize;
    p = prev;
    if (!ok_address(prev)) corrupt();
    if (p != gm.dv) {
      unlink_chunk(p, prevsize);
    } else if ((next->head & kInuseBits) == kInuseBits) {
      gm.dvsize = psize;
      set_free_with_pinuse(p, psize, next);
      return;
    }
  }
  if (from_free ? !ok_next(p, next) || !pinuse(next) : !ok_address(next)) corrupt();
  if (!cinuse(next)) {
    if (next == gm.top) {
      size_t tsize = gm.topsize += psize;
      gm.top = p;
      p->head = tsize | kPinuse;
      if (p == gm.dv) {
        gm.dv = nullptr;
        gm.dvsize = 0;
      }
      if (from_free && tsize > gm.trim_check) auto_trim();
      return;
    }
    if (next == gm.dv) {
      size_t dsize = gm.dvsize += psize;
      gm.dv = p;
      set_size_and_pinuse_of_free_chunk(p, dsize);
      return;
    }
    size_t nsize = chunksize(next);
    psize += nsize;
    unlink_chunk(next, nsize);
    set_size_and_pinuse_of_free_chunk(p, psize);
    if (p == gm.dv) {
      gm.dvsize = psize;
      return;
    }
  } else {
    set_free_with_pinuse(p, psize, next);
  }
  if (is_small(psize)) {
    insert_small_chunk(p, psize);
  } else {
    insert_large_chunk((tchunk*)p, psize);
    if (from_free && --gm.release_checks == 0) release_unused_segments();
  }
}

// mem_release_chunk
void release_chunk(chunk* p, size_t psize) { release_merged<false>(p, psize); }

// mem_release_segments: gives wholly free older segments back.
size_t release_unused_segments() {
  size_t released = 0;
  size_t nsegs = 0;
  segment* pred = &gm.seg;
  segment* sp = pred->next;
  while (sp) {
    char* base = sp->base;
    size_t size = sp->size;
    segment* next = sp->next;
    ++nsegs;
    if ((sp->sflags & kSegMapped) && !(sp->sflags & kSegExternal)) {
      // Wholly free: one free chunk up to the segment's record, wherever add_segment put it.
      chunk* p = align_as_chunk(base);
      size_t psize = chunksize(p);
      if (!is_inuse(p) && at_offset(p, psize) == mem2chunk(sp)) {
        tchunk* tp = (tchunk*)p;
        if (p == gm.dv) {
          gm.dv = nullptr;
          gm.dvsize = 0;
        } else {
          unlink_large_chunk(tp);
        }
        if (release_mapping(base, size)) {
          released += size;
          sp = pred;
          sp->next = next;
        } else {
          insert_large_chunk(tp, psize);
        }
      }
    }
    pred = sp;
    sp = next;
  }
  gm.release_checks = nsegs > kReleaseChecks ? nsegs : kReleaseChecks;
  return released;
}

// When the top's segment cannot be cut, its last extra bytes keep their reservation and only
// their pages go back. They read as zero afterwards, so the top's zero stretch starts where they
// do; the few dirty bytes before the trailer's page are cleared to keep it one stretch. True when
// pages that had been written went back.
bool decommit_top_end(size_t extra) {
  char* trailer = (char*)at_offset(gm.top, gm.topsize);
  char* end = trailer + kTopFoot;
  char* lo = (char*)(((size_t)(end - extra) + mparams.page_size - 1) & ~(mparams.page_size - 1));
  char* hi = (char*)((size_t)trailer & ~(mparams.page_size - 1));
  if (lo >= hi) return false;
  vm_decommit(lo, (size_t)(hi - lo));
  if (fresh_from <= lo) return false;
  if (fresh_from > hi)
    std::memset(hi, 0, (size_t)((fresh_from < trailer ? fresh_from : trailer) - hi));
  fresh_from = lo;
  return true;
}

// The top's segment when the top runs up to its trailer, so that the segment can be cut or grown
// at its end together with the top; else null.
segment* segment_ending_in_top() {
  segment* sp = &gm.seg;
  if (!segment_holds(sp, gm.top) || (sp->sflags & kSegExternal) || !(sp->sflags & kSegMapped) ||
      (char*)at_offset(gm.top, gm.topsize) + kTopFoot != sp->base + sp->size)
    return nullptr;
  return sp;
}

// The top's segment gives its last extra bytes (whole granularity units of the free top) back to
// the system: its reservation, the footprint and the top shrink by them. False when nothing went
// back, neither they nor, failing that, their written pages.
bool release_top_end(size_t extra) {
  segment* sp = segment_ending_in_top();
  size_t gone = 0;
  if (sp && vm_release_tail(sp->base, sp->size - extra, &gone)) {
    sp->size -= extra;
    gm.footprint -= gone;
    init_top(gm.top, gm.topsize - extra);
    // What lay beyond the new trailer is gone; the trailer itself is cleared when the top grows
    // over it again.
    char* new_trailer = (char*)at_offset(gm.top, gm.topsize);
    if (fresh_from > new_trailer) fresh_from = new_trailer;
    return true;
  }
  if (!decommit_top_end(extra)) return false;
  init_top(gm.top, gm.topsize);
  return true;
}

// mem_trim_top. One rule pauses and re-arms the automatic trims: a trim that gives anything back
// (gave_back: the caller's own release, the kept memory) re-arms them, and only one that gives
// nothing because its cut was refused, no page written since, with the top above the trim limit,
// pauses them (the trim limit all ones), until a trim gives something back or the top is set anew.
int trim_top(size_t pad, bool gave_back = false) {
  bool refused = false;
  ensure_initialization();
  if (pad < kMaxRequest && is_initialized()) {
    pad += kTopFoot;
    if (gm.topsize > pad) {
      size_t unit = mparams.granularity;
      size_t extra = ((gm.topsize - pad + (unit - 1)) / unit - 1) * unit;
      if (extra != 0) {
        refused = !release_top_end(extra);
        gave_back = gave_back || !refused;
      }
    }
    if (release_unused_segments() != 0) gave_back = true;
    if (gave_back)
      gm.trim_check = armed_trim_limit();
    else if (refused && gm.topsize > gm.trim_check)
      gm.trim_check = kMaxSize;
  }
  return gave_back ? 1 : 0;
}

// The trim that a free runs when the top exceeds the trim limit. A frame freed last first merges
// into the top block by block, so its memory goes back in many trims: all count.
void auto_trim() {
  const size_t fp = gm.footprint;
  trim_top(0);
  auto_trimmed += fp - gm.footprint;
}

// New segment memory was taken. After an automatic trim, by a caller that releases mapped blocks,
// it is the next frame taking back what the trim gave.
inline void segments_grew() {
  if (auto_trimmed == 0) return;
  size_t want = auto_trimmed < kTrimThresholdMax / 2 ? 2 * auto_trimmed : kTrimThresholdMax;
  auto_trimmed = 0;
  if (threshold_set || !mapping_released) return;
  if (want > mparams.trim_threshold) mparams.trim_threshold = want;
}

// ---- system allocation ----

// The mapping of a directly mapped chunk of nb bytes that starts offset bytes into
// it: whole pages, not granularity units, so that a block costs what it holds; from
// four large pages on, whole large pages.
inline size_t direct_size(size_t nb, size_t offset) {
  size_t s = page_align(nb + offset + 6 * kWord + kAlignMask);
  if (hugepage_size != 0 && s >= 4 * hugepage_size)
    s = (s + hugepage_size - 1) & ~(hugepage_size - 1);
  return s;
}

// The chunk p of a mapping of mmsize bytes at mm, with its fenceposts.
inline void set_direct_chunk(chunk* p, char* mm, size_t mmsize, size_t offset) {
  size_t psize = mmsize - offset - kDirectFootPad;
  p->head = psize;
  at_offset(p, psize)->head = kFencepost;
  at_offset(p, psize + kWord)->head = 0;
  if (gm.least_addr == nullptr || mm < gm.least_addr) gm.least_addr = mm;
}

void* direct_alloc(size_t nb) {
  size_t mmsize = direct_size(nb, 0);
  if (mmsize <= nb) return nullptr;
  // Pages released before and still in memory serve again, unless the block is to be zeroed
  // and large (fresh pages are zero for free, and a sparse user touches few of them). Taken from
  // the kept memory, they are counted already.
  bool zeroed = true;
  const bool reuse = zero_wanted <= kReuseForZero;
  if (!(reuse && vm_kept_serves(mmsize)) && !make_room(mmsize)) return nullptr;
  char* mm = reserve(mmsize, true, reuse ? &zeroed : nullptr);
  if (!mm) return nullptr;
  direct_dirty = !zeroed;
  size_t offset = align_offset(chunk2mem(mm));
  chunk* p = (chunk*)(mm + offset);
  p->prev_foot = offset;
  set_direct_chunk(p, mm, mmsize, offset);
  return chunk2mem(p);
}

// A directly mapped chunk's mapping: its start and size.
struct mapping {
  char* base;
  size_t size;
};
inline mapping mapping_of(chunk* p) {
  return {(char*)p - p->prev_foot, chunksize(p) + p->prev_foot + kDirectFootPad};
}

// Grows a directly mapped chunk to hold nb bytes by resizing its mapping: the
// pages keep their contents and, when the mapping moves, are moved rather than
// copied, so a growth costs the same however much the block already holds.
// in_place: only over the pages the block gave up before (see shrink_direct).
chunk* direct_resize(chunk* p, size_t nb, bool in_place) {
  const size_t offset = p->prev_foot;
  const mapping old = mapping_of(p);
  size_t mmsize = direct_size(nb, offset);
  if (mmsize <= nb || mmsize <= old.size) return nullptr;
  char* mm = old.base;
  const request_scope request;
  if (vm_grow_over_kept(old.base, mmsize)) {
    kept_anew();  // counted already
  } else {
    const size_t more = mmsize - old.size;
    if (in_place || !make_room(more)) return nullptr;
    // In place, else moved; refused both ways, once more without the kept memory and what the
    // system refused to unmap, which may be what lies in the way.
    for (bool again = false;; again = true) {
      const bool held_free = holds_free_mappings();
      // A new place that the first try could not unmap may have taken the room.
      if (again && !make_room(more)) break;
      mm = (char*)vm_resize(old.base, mmsize, false, nullptr);
      // A move takes the new place before the pages leave the old one: both count at once.
      if (!mm && make_room(mmsize)) {
        size_t both = 0;
        mm = (char*)vm_resize(old.base, mmsize, true, &both);
        count_unowned();
        if (gm.footprint + both > gm.max_footprint) gm.max_footprint = gm.footprint + both;
      }
      if (mm || again || !held_free) break;
      drop_kept();
    }
    if (!mm) return nullptr;
    add_footprint(more);
  }
  chunk* np = (chunk*)(mm + offset);
  set_direct_chunk(np, mm, mmsize, offset);
  return np;
}

// A directly mapped chunk shrunk far below its mapping gives its surplus pages up where they
// stand: the block keeps its address, as runs already linked into region lists need. They stay
// in memory as the kept reservation, for this block growing again (a region array that the next
// labelling takes over) or the next mapped block. On failure it keeps them.
void shrink_direct(chunk* p, size_t nb) {
  const mapping old = mapping_of(p);
  size_t mmsize = direct_size(nb, p->prev_foot);
  size_t gone = 0;
  if (mmsize >= old.size || !vm_release_tail(old.base, mmsize, &gone)) return;
  set_direct_chunk(p, old.base, mmsize, p->prev_foot);
  gm.footprint -= gone;
  if (vm_kept_bytes() == old.size - mmsize) kept_anew();
}

// New memory directly below a segment: the request comes from its start and
// the rest joins the segment's old first chunk.
void* prepend_alloc(char* newbase, char* oldbase, size_t nb) {
  chunk* p = align_as_chunk(newbase);
  chunk* oldfirst = align_as_chunk(oldbase);
  size_t psize = (size_t)((char*)oldfirst - (char*)p);
  chunk* q = at_offset(p, nb);
  size_t qsize = psize - nb;
  set_size_and_pinuse_of_inuse_chunk(p, nb);
  // The block lies in memory fresh from the system: a zeroed allocation need not clear it.
  split_zero_from = (char*)chunk2mem(p);
  if (oldfirst == gm.top) {
    size_t tsize = gm.topsize += qsize;
    gm.top = q;
    q->head = tsize | kPinuse;
  } else if (oldfirst == gm.dv) {
    size_t dsize = gm.dvsize += qsize;
    gm.dv = q;
    set_size_and_pinuse_of_free_chunk(q, dsize);
  } else {
    if (!is_inuse(oldfirst)) {
      size_t nsize = chunksize(oldfirst);
      unlink_chunk(oldfirst, nsize);
      oldfirst = at_offset(oldfirst, nsize);
      qsize += nsize;
    }
    set_free_with_pinuse(q, qsize, oldfirst);
    insert_chunk(q, qsize);
  }
  return chunk2mem(p);
}

// New memory that borders no segment becomes the newest segment; the old
// newest record is kept in a chunk at the end of the old top's segment.
void add_segment(char* tbase, size_t tsize, unsigned mmapped) {
  char* old_top = (char*)gm.top;
  segment* oldsp = segment_holding(old_top);
  char* old_end = oldsp->base + oldsp->size;
  const size_t ssize = kSegChunk;
  char* rawsp = old_end - (ssize + 4 * kWord + kAlignMask);
  char* asp = rawsp + align_offset(chunk2mem(rawsp));
  char* csp = asp < old_top + kMinChunk ? old_top : asp;
  chunk* sp = (chunk*)csp;
  segment* ss = (segment*)chunk2mem(sp);
  chunk* tnext = at_offset(sp, ssize);
  chunk* p = tnext;

  init_top((chunk*)tbase, tsize - kTopFoot);
  set_size_and_pinuse_of_inuse_chunk(sp, ssize);
  *ss = gm.seg;
  gm.seg.base = tbase;
  gm.seg.size = tsize;
  gm.seg.sflags = mmapped;
  gm.seg.next = ss;

  for (;;) {
    chunk* nextp = at_offset(p, kWord);
    p->head = kFencepost;
    if ((char*)&nextp->head < old_end)
      p = nextp;
    else
      break;
  }
  if (csp != old_top) {
    chunk* q = (chunk*)old_top;
    size_t psize = (size_t)(csp - old_top);
    chunk* tn = at_offset(q, psize);
    set_free_with_pinuse(q, psize, tn);
    insert_chunk(q, psize);
  }
}

// The request from the start of the top, which moves up by nb.
// The block's user space ends one word into the next chunk, whose size word follows.
inline void mark_written_below(chunk* p, size_t nb) {
  char* end = (char*)p + nb + 2 * kWord;
  if (end > fresh_from) fresh_from = end;
}

inline void* split_top(size_t nb) {
  size_t rsize = gm.topsize -= nb;
  chunk* p = gm.top;
  chunk* r = gm.top = at_offset(p, nb);
  r->head = rsize | kPinuse;
  set_size_and_pinuse_of_inuse_chunk(p, nb);
  char* mem = (char*)chunk2mem(p);
  split_zero_from = fresh_from > mem ? fresh_from : mem;
  mark_written_below(p, nb);
  return mem;
}

// The top's segment sp grew by more bytes at its end: the top grows over them.
void grow_top(segment* sp, size_t more) {
  sp->size += more;
  // The old trailer now lies inside the top: cleared, the top's fresh part and the new memory
  // stay one zero stretch.
  std::memset(at_offset(gm.top, gm.topsize), 0, kTopFoot);
  init_top(gm.top, gm.topsize + more);
}

// The top lacks only part of the request: its segment grows by that where the address space
// after it is free, so that a trimmed heap grants what a fresh one does under a footprint limit.
bool extend_top(size_t nb) {
  segment* sp = segment_ending_in_top();
  if (!sp || nb < gm.topsize) return false;
  size_t more = granularity_align(nb - gm.topsize + kAlign);
  if (!make_room(more)) return false;
  const bool grew = vm_extend(sp->base, more);
  count_unowned();
  if (!grew) return false;
  add_footprint(more);
  segments_grew();
  grow_top(sp, more);
  return true;
}

// The heap's only segment holds nothing but the free top, which a fresh heap would not have.
inline bool lone_free_top() {
  return is_initialized() && gm.seg.next == nullptr && gm.top == align_as_chunk(gm.seg.base);
}

// Gives that segment back, leaving the heap as before its first segment (its mapped blocks and
// kept memory aside); false (nothing changed) when the system refuses.
bool release_lone_top() {
  if (!release_mapping(gm.seg.base, gm.seg.size)) return false;
  gm.seg = segment{};
  gm.top = nullptr;
  gm.topsize = 0;
  return true;
}

// The heap's first segment, or its only one taken anew.
void init_first_segment(char* tbase, size_t tsize) {
  if (gm.least_addr == nullptr || tbase < gm.least_addr) gm.least_addr = tbase;
  gm.seg.base = tbase;
  gm.seg.size = tsize;
  gm.seg.sflags = kSegMapped;
  gm.seg.next = nullptr;
  gm.magic = mparams.magic;
  gm.release_checks = kReleaseChecks;
  init_bins();
  init_top((chunk*)tbase, tsize - kTopFoot);
  fresh_from = (char*)gm.top + 2 * kWord;
}

void* sys_alloc_once(size_t nb) {
  if (use_mmap() && nb >= mparams.mmap_threshold && gm.topsize != 0) {
    if (void* mem = direct_alloc(nb)) return mem;
  }
  size_t asize = granularity_align(nb + kTopFoot + kAlign);
  if (asize <= nb) return nullptr;
  if (is_initialized() && extend_top(nb)) return split_top(nb);
  char* tbase = make_room(asize) ? reserve(asize, false) : nullptr;
  // A heap left with only its free top, whose segment cannot grow in place (the address space after
  // it is taken, as under an address-space limit), gives that segment back when the footprint
  // limit or the system refuses a new one beside it: a fresh heap, which holds none, is granted
  // it. The old one goes first, so that the two are never held at once; should the system refuse
  // the new one all the same, a segment of the old size is taken again, and failing that the
  // heap is left as before its first segment.
  if (!tbase && lone_free_top() && footprint_allows(asize, gm.seg.size)) {
    const size_t had = gm.seg.size;
    if (release_lone_top()) {
      tbase = footprint_allows(asize) ? reserve(asize, false) : nullptr;
      if (!tbase) {
        if (footprint_allows(had))
          if (char* again = reserve(had, false)) init_first_segment(again, had);
        return nullptr;
      }
    }
  }
  if (!tbase) return nullptr;
  segments_grew();
  size_t tsize = asize;
  unsigned mmap_flag = kSegMapped;

  if (!is_initialized()) {
    init_first_segment(tbase, tsize);
  } else {
    segment* sp = &gm.seg;
    while (sp && tbase != sp->base + sp->size) sp = sp->next;
    // A segment is one reservation: new memory joins the one it extends, or is a segment of its
    // own, so that each segment goes back whole.
    if (sp && !(sp->sflags & kSegExternal) && (sp->sflags & kSegMapped) == mmap_flag &&
        segment_holds(sp, gm.top) && vm_join(sp->base, tbase)) {
      grow_top(sp, tsize);
    } else {
      if (tbase < gm.least_addr) gm.least_addr = tbase;
      sp = &gm.seg;
      while (sp && sp->base != tbase + tsize) sp = sp->next;
      if (sp && !(sp->sflags & kSegExternal) && (sp->sflags & kSegMapped) == mmap_flag &&
          vm_join(tbase, sp->base)) {
        char* oldbase = sp->base;
        sp->base = tbase;
        sp->size += tsize;
        return prepend_alloc(tbase, oldbase, nb);
      }
      add_segment(tbase, tsize, mmap_flag);
      fresh_from = (char*)gm.top + 2 * kWord;
    }
  }

  if (nb < gm.topsize) return split_top(nb);
  return nullptr;
}

// A request the system refuses while memory is kept, or while it holds what it refused to unmap,
// is asked once more without them, on every path (the top's growth in place too).
void* sys_alloc(size_t nb) {
  ensure_initialization();
  const request_scope request;
  const bool held_free = holds_free_mappings();
  void* mem = sys_alloc_once(nb);
  if (!mem && held_free) {
    drop_kept();
    mem = sys_alloc_once(nb);
  }
  return mem;
}

// ---- allocation from the bins ----

// Keeps in v the smallest chunk of at least nb bytes along the path that
// takes child 0 where there is one, starting at t.
inline void smallest_on_left_path(tchunk* t, size_t nb, tchunk** v, size_t* rsize) {
  for (; t != nullptr; t = leftmost_child(t)) {
    size_t trem = chunksize((chunk*)t) - nb;
    if (trem < *rsize) {
      *rsize = trem;
      *v = t;
    }
  }
}

// Hands out nb bytes of tree chunk v; a remainder of a whole chunk becomes
// the victim (small requests) or goes to its bin.
void* split_tree_chunk(tchunk* v, size_t nb, size_t rsize, bool remainder_to_victim) {
  if (!ok_address(v)) corrupt();
  chunk* r = at_offset(v, nb);
  if (!ok_next(v, r)) corrupt();
  unlink_large_chunk(v);
  if (rsize < kMinChunk) {
    set_inuse_and_pinuse((chunk*)v, rsize + nb);
  } else {
    set_size_and_pinuse_of_inuse_chunk((chunk*)v, nb);
    set_size_and_pinuse_of_free_chunk(r, rsize);
    if (remainder_to_victim)
      replace_dv(r, rsize);
    else
      insert_chunk(r, rsize);
  }
  return chunk2mem(v);
}

// The smallest chunk of the lowest non-empty tree bin, for a small request.
void* tmalloc_small(size_t nb) {
  tchunk* v = *treebin_at(bit2idx(least_bit(gm.treemap)));
  size_t rsize = chunksize((chunk*)v) - nb;
  smallest_on_left_path(leftmost_child(v), nb, &v, &rsize);
  return split_tree_chunk(v, nb, rsize, true);
}

// Best fit among the tree bins for a large request.
void* tmalloc_large(size_t nb) {
  tchunk* v = nullptr;
  size_t rsize = 0 - nb;
  tchunk* t;
  bindex_t idx = compute_tree_index(nb);
  if ((t = *treebin_at(idx)) != nullptr) {
    size_t sizebits = nb << leftshift_for_tree_index(idx);
    tchunk* rst = nullptr;  // the nearest right subtree not taken
    for (;;) {
      size_t trem = chunksize((chunk*)t) - nb;
      if (trem < rsize) {
        v = t;
        if ((rsize = trem) == 0) break;
      }
      tchunk* rt = t->child[1];
      t = t->child[(sizebits >> (kWord * 8 - 1)) & 1];
      if (rt != nullptr && rt != t) rst = rt;
      if (t == nullptr) {
        t = rst;
        break;
      }
      sizebits <<= 1;
    }
  }
  if (t == nullptr && v == nullptr) {
    binmap_t leftbits = left_bits(idx2bit(idx)) & gm.treemap;
    if (leftbits != 0) t = *treebin_at(bit2idx(least_bit(leftbits)));
  }
  smallest_on_left_path(t, nb, &v, &rsize);
  if (v == nullptr || rsize >= (size_t)(gm.dvsize - nb)) return nullptr;
  return split_tree_chunk(v, nb, rsize, false);
}

// mem_resize_chunk: the chunk resized to nb bytes without moving, or null.
// A directly mapped chunk keeps its address whenever nb fits, so that no
// shrink moves a block (callers hold pointers into shrunk run arrays); with
// give_back, a surplus beyond twice the granularity leaves its mapping. A
// resize in place keeps it: its caller takes the block over to grow it again.
chunk* resize_chunk(chunk* p, size_t nb, bool give_back) {
  size_t oldsize = chunksize(p);
  chunk* next = at_offset(p, oldsize);
  if (!(ok_address(p) && is_inuse(p) && ok_next(p, next) && pinuse(next))) corrupt();
  if (is_mmapped(p)) {
    if (oldsize < nb + kWord) return direct_resize(p, nb, true);
    if (give_back && oldsize - nb > 2 * mparams.granularity) shrink_direct(p, nb);
    return p;
  }
  if (oldsize >= nb) {
    size_t rsize = oldsize - nb;
    if (rsize >= kMinChunk) {
      chunk* r = at_offset(p, nb);
      set_inuse(p, nb);
      set_inuse(r, rsize);
      release_chunk(r, rsize);
    }
    return p;
  }
  if (next == gm.top) {
    if (oldsize + gm.topsize <= nb) return nullptr;
    size_t newtopsize = oldsize + gm.topsize - nb;
    chunk* newtop = at_offset(p, nb);
    set_inuse(p, nb);
    newtop->head = newtopsize | kPinuse;
    gm.top = newtop;
    gm.topsize = newtopsize;
    mark_written_below(p, nb);
    return p;
  }
  if (next == gm.dv) {
    size_t dvs = gm.dvsize;
    if (oldsize + dvs < nb) return nullptr;
    size_t dsize = oldsize + dvs - nb;
    if (dsize >= kMinChunk) {
      chunk* r = at_offset(p, nb);
      chunk* n = at_offset(r, dsize);
      set_inuse(p, nb);
      set_size_and_pinuse_of_free_chunk(r, dsize);
      clear_pinuse(n);
      gm.dvsize = dsize;
      gm.dv = r;
    } else {
      set_inuse(p, oldsize + dvs);
      gm.dvsize = 0;
      gm.dv = nullptr;
    }
    return p;
  }
  if (!cinuse(next)) {
    size_t nextsize = chunksize(next);
    if (oldsize + nextsize < nb) return nullptr;
    size_t rsize = oldsize + nextsize - nb;
    unlink_chunk(next, nextsize);
    if (rsize < kMinChunk) {
      set_inuse(p, oldsize + nextsize);
    } else {
      chunk* r = at_offset(p, nb);
      set_inuse(p, nb);
      set_inuse(r, rsize);
      release_chunk(r, rsize);
    }
    return p;
  }
  return nullptr;
}

// Aligned allocation for alignments above the plain one.
void* alloc_aligned_core(size_t alignment, size_t bytes) {
  if (alignment < kMinChunk) alignment = kMinChunk;
  if (alignment > (kMaxSize >> 1) + 1) return nullptr;
  if ((alignment & (alignment - 1)) != 0) {
    size_t a = kAlign << 1;
    while (a < alignment) a <<= 1;
    alignment = a;
  }
  if (bytes >= kMaxRequest - alignment) return nullptr;
  size_t nb = request2size(bytes);
  size_t req = nb + alignment + kMinChunk - kChunkOverhead;
  char* mem = (char*)mem_malloc(req);
  if (!mem) return nullptr;
  chunk* p = mem2chunk(mem);
  if (((size_t)mem & (alignment - 1)) != 0) {
    char* br = (char*)mem2chunk((void*)(((size_t)mem + alignment - 1) & (0 - alignment)));
    char* pos = (size_t)(br - (char*)p) >= kMinChunk ? br : br + alignment;
    chunk* newp = (chunk*)pos;
    size_t leadsize = (size_t)(pos - (char*)p);
    size_t newsize = chunksize(p) - leadsize;
    if (is_mmapped(p)) {
      newp->prev_foot = p->prev_foot + leadsize;
      newp->head = newsize;
    } else {
      set_inuse(newp, newsize);
      set_inuse(p, leadsize);
      release_chunk(p, leadsize);
    }
    p = newp;
  }
  if (!is_mmapped(p)) {
    size_t size = chunksize(p);
    if (size > nb + kMinChunk) {
      size_t remainder_size = size - nb;
      chunk* remainder = at_offset(p, nb);
      set_inuse(p, nb);
      set_inuse(remainder, remainder_size);
      release_chunk(remainder, remainder_size);
    }
  }
  return chunk2mem(p);
}

// mem_alloc_group: count blocks carved from one chunk.
void** alloc_group(size_t count, const size_t* sizes, bool same_size, bool zero, void** chunks) {
  ensure_initialization();
  void** marray;
  size_t array_size;
  if (chunks != nullptr) {
    if (count == 0) return chunks;
    marray = chunks;
    array_size = 0;
  } else {
    if (count == 0) return (void**)mem_malloc(0);
    marray = nullptr;
    if (count > kMaxRequest / sizeof(void*)) return nullptr;
    array_size = request2size(count * sizeof(void*));
  }
  size_t element_size = 0;
  size_t contents_size = 0;
  if (same_size) {
    if (sizes[0] >= kMaxRequest) return nullptr;
    element_size = request2size(sizes[0]);
    if (__builtin_mul_overflow(count, element_size, &contents_size)) return nullptr;
  } else {
    for (size_t i = 0; i < count; ++i) {
      if (sizes[i] >= kMaxRequest ||
          __builtin_add_overflow(contents_size, request2size(sizes[i]), &contents_size))
        return nullptr;
    }
  }
  size_t size;
  if (__builtin_add_overflow(contents_size, array_size, &size) || size >= kMaxRequest)
    return nullptr;

  unsigned was_enabled = gm.mflags & kUseMapping;
  gm.mflags &= ~kUseMapping;
  void* mem = mem_malloc(size - kChunkOverhead);
  gm.mflags |= was_enabled;
  if (!mem) return nullptr;

  chunk* p = mem2chunk(mem);
  size_t remainder_size = chunksize(p);
  if (zero) std::memset(mem, 0, remainder_size - kWord - array_size);
  if (marray == nullptr) {
    chunk* array_chunk = at_offset(p, contents_size);
    size_t array_chunk_size = remainder_size - contents_size;
    marray = (void**)chunk2mem(array_chunk);
    set_size_and_pinuse_of_inuse_chunk(array_chunk, array_chunk_size);
    remainder_size = contents_size;
  }
  for (size_t i = 0;; ++i) {
    marray[i] = chunk2mem(p);
    if (i != count - 1) {
      size_t s = element_size != 0 ? element_size : request2size(sizes[i]);
      remainder_size -= s;
      set_size_and_pinuse_of_inuse_chunk(p, s);
      p = at_offset(p, s);
    } else {
      set_size_and_pinuse_of_inuse_chunk(p, remainder_size);
      break;
    }
  }
  return marray;
}

// The segment walk of the counters: every chunk of every segment up to the
// top, a fencepost or the segment's end (visit(null, bytes) for the fenceposts).
template <class Visit>
void walk_segments(Visit visit) {
  for (segment* s = &gm.seg; s; s = s->next) {
    chunk* q = align_as_chunk(s->base);
    while (segment_holds(s, q) && q != gm.top && q->head != kFencepost) {
      visit(q, chunksize(q));
      q = next_chunk(q);
    }
    // An older segment ends in fenceposts after its record: they count as its bytes.
    if (segment_holds(s, q) && q != gm.top) visit(nullptr, (size_t)(s->base + s->size - (char*)q));
  }
}

}  // namespace

// ---- the entry points ----

void* mem_malloc(size_t bytes) {
  size_t nb;
  if (bytes <= kMaxSmallRequest) {
    nb = bytes < kMinRequest ? kMinChunk : pad_request(bytes);
    bindex_t idx = small_index(nb);
    binmap_t smallbits = gm.smallmap >> idx;

    if (smallbits & (1u | (1u << kNextBin))) {
      // An exact fit, or the next size, whose surplus is below a chunk.
      idx += (~smallbits & 1u) * kNextBin;
      chunk* b = smallbin_at(idx);
      chunk* p = b->fd;
      unlink_first_small_chunk(b, p, idx);
      set_inuse_and_pinuse(p, small_index2size(idx));
      return chunk2mem(p);
    }
    if (nb > gm.dvsize) {
      if (smallbits != 0) {
        binmap_t leftbits = (smallbits << idx) & left_bits(idx2bit(idx));
        bindex_t i = bit2idx(least_bit(leftbits));
        chunk* b = smallbin_at(i);
        chunk* p = b->fd;
        unlink_first_small_chunk(b, p, i);
        size_t rsize = small_index2size(i) - nb;
        set_size_and_pinuse_of_inuse_chunk(p, nb);
        chunk* r = at_offset(p, nb);
        set_size_and_pinuse_of_free_chunk(r, rsize);
        replace_dv(r, rsize);
        return chunk2mem(p);
      }
      if (gm.treemap != 0) {
        if (void* mem = tmalloc_small(nb)) return mem;
      }
    }
  } else if (bytes >= kMaxRequest) {
    nb = kMaxSize;  // cannot be met: the system allocation refuses it
  } else {
    nb = pad_request(bytes);
    if (gm.treemap != 0) {
      if (void* mem = tmalloc_large(nb)) return mem;
    }
  }

  if (nb <= gm.dvsize) {
    size_t rsize = gm.dvsize - nb;
    chunk* p = gm.dv;
    if (rsize >= kMinChunk) {
      chunk* r = gm.dv = at_offset(p, nb);
      gm.dvsize = rsize;
      set_size_and_pinuse_of_free_chunk(r, rsize);
      set_size_and_pinuse_of_inuse_chunk(p, nb);
    } else {
      size_t dvs = gm.dvsize;
      gm.dvsize = 0;
      gm.dv = nullptr;
      set_inuse_and_pinuse(p, dvs);
    }
    return chunk2mem(p);
  }
  if (nb < gm.topsize) return split_top(nb);
  return sys_alloc(nb);
}

void mem_free(void* mem) {
  if (!mem) return;
  count_free();
  chunk* p = mem2chunk(mem);
  if (!ok_address(p) || !is_inuse(p)) corrupt();
  release_merged<true>(p, chunksize(p));
}

void* mem_calloc(size_t n, size_t size) {
  size_t req = 0;
  if (n != 0 && __builtin_mul_overflow(n, size, &req)) req = kMaxSize;
  split_zero_from = nullptr;
  direct_dirty = false;
  zero_wanted = req;
  void* mem = mem_malloc(req);
  zero_wanted = 0;
  if (mem && is_mmapped(mem2chunk(mem))) {
    if (direct_dirty) std::memset(mem, 0, req);
  } else if (mem) {
    // Split from the top: only the part written before can hold anything.
    size_t dirty = req;
    if (split_zero_from != nullptr) {
      size_t below = (size_t)(split_zero_from - (char*)mem);
      if (below < dirty) dirty = below;
    }
    std::memset(mem, 0, dirty);
  }
  return mem;
}

void* mem_realloc(void* block, size_t size) {
  if (!block) return mem_malloc(size);
  if (size >= kMaxRequest) return nullptr;
  const request_scope request;  // its growth and its copy alike
  chunk* oldp = mem2chunk(block);
  size_t nb = request2size(size);
  // A mapped chunk holds a word less than its size: one that lacks only that grows too.
  const bool large_growth =
      nb >= grow_direct_from && nb + overhead_for(oldp) - kChunkOverhead > chunksize(oldp);
  if (resize_chunk(oldp, nb, true)) {
    if (large_growth) note_growth(block);
    return block;
  }
  void* mem = nullptr;
  if (large_growth && use_mmap()) {
    // A mapped block grows by remapping; a growing array moves to a mapping of its own.
    if (is_mmapped(oldp)) {
      if (chunk* p = direct_resize(oldp, nb, false)) return chunk2mem(p);
    } else if (nb >= mparams.mmap_threshold || grew_recently(block)) {
      mem = direct_alloc(nb);
    }
  }
  if (!mem) mem = mem_malloc(size);
  if (mem) {
    size_t oc = chunksize(oldp) - overhead_for(oldp);
    std::memcpy(mem, block, oc < size ? oc : size);
    mem_free(block);
    if (large_growth) note_growth(mem);
  }
  return mem;
}

// ---- extended operations ----

void* mem_resize_in_place(void* block, size_t size) {
  if (!block || size >= kMaxRequest) return nullptr;
  return resize_chunk(mem2chunk(block), request2size(size), false) ? block : nullptr;
}

void* mem_aligned_alloc(size_t alignment, size_t size) {
  if (alignment <= kAlign) return mem_malloc(size);
  return alloc_aligned_core(alignment, size);
}

int mem_aligned_alloc_checked(void** out, size_t alignment, size_t size) {
  void* mem = nullptr;
  if (alignment == kAlign) {
    mem = mem_malloc(size);
  } else {
    size_t d = alignment / sizeof(void*);
    size_t r = alignment % sizeof(void*);
    if (r != 0 || d == 0 || (d & (d - 1)) != 0) return EINVAL;
    if (size < kMaxRequest - alignment)
      mem = alloc_aligned_core(alignment < kMinChunk ? kMinChunk : alignment, size);
  }
  if (!mem) return ENOMEM;
  *out = mem;
  return 0;
}

void* mem_page_alloc(size_t size) {
  ensure_initialization();
  return mem_aligned_alloc(mparams.page_size, size);
}

void* mem_page_alloc_rounded(size_t size) {
  ensure_initialization();
  size_t page = mparams.page_size;
  if (size > SIZE_MAX - (page - 1)) return nullptr;  // the rounding would wrap
  return mem_aligned_alloc(page, (size + page - 1) & ~(page - 1));
}

void** mem_alloc_group_zeroed(size_t count, size_t size, void** array) {
  return alloc_group(count, &size, true, true, array);
}

void** mem_alloc_group_sized(size_t count, const size_t* sizes, void** array) {
  return alloc_group(count, sizes, false, false, array);
}

size_t mem_free_many(void** array, size_t count) {
  void** fence = array + count;
  for (void** a = array; a != fence; ++a) {
    void* mem = *a;
    if (!mem) continue;
    count_free();
    chunk* p = mem2chunk(mem);
    if (!ok_address(p) || !is_inuse(p)) corrupt();
    size_t psize = chunksize(p);
    *a = nullptr;
    void** b = a + 1;
    chunk* next = next_chunk(p);
    if (b != fence && *b == chunk2mem(next) && !is_mmapped(p)) {
      if (!is_inuse(next) || is_mmapped(next)) corrupt();
      set_inuse(p, chunksize(next) + psize);
      *b = chunk2mem(p);
    } else {
      release_chunk(p, psize);
    }
  }
  if (gm.topsize > gm.trim_check) auto_trim();
  return 0;
}

int mem_trim(size_t pad) {
  ensure_initialization();
  auto_trimmed = 0;  // what the caller asks back is not a frame's
  // The last released mapping, kept in memory for the next one, is free memory too, and so is
  // what the system refused to unmap before (tried again with it).
  return trim_top(pad, drop_kept());
}

size_t mem_footprint() { return gm.footprint; }
size_t mem_max_footprint() { return gm.max_footprint; }
size_t mem_footprint_limit() { return gm.footprint_limit == 0 ? kMaxSize : gm.footprint_limit; }

size_t mem_set_footprint_limit(size_t bytes) {
  ensure_initialization();
  size_t result;
  if (bytes == kMaxSize)
    result = 0;
  else
    result = granularity_align(bytes);
  gm.footprint_limit = result;
  return result;
}

meminfo mem_info() {
  meminfo nm = {};
  ensure_initialization();
  // Kept memory is free memory outside the segments; a heap that gave its lone segment back
  // still holds its mapped blocks.
  size_t nfree = 0, mfree = vm_kept_bytes() + vm_stray_bytes(), sum = 0;
  if (is_initialized()) {
    nfree = 1;
    mfree += gm.topsize + kTopFoot;
    sum = gm.topsize + kTopFoot;
    walk_segments([&](chunk* q, size_t sz) {
      sum += sz;
      if (q && !is_inuse(q)) {
        mfree += sz;
        ++nfree;
      }
    });
  }
  nm.segmentbytes = sum;
  nm.freechunks = nfree;
  nm.mappedbytes = gm.footprint - sum;
  nm.peakfootprint = gm.max_footprint;
  nm.inusebytes = gm.footprint - mfree;
  nm.freebytes = mfree;
  nm.topbytes = gm.topsize;
  return nm;
}

void mem_print_stats() {
  ensure_initialization();
  const size_t maxfp = gm.max_footprint, fp = gm.footprint;
  size_t used = fp - vm_kept_bytes() - vm_stray_bytes();
  if (is_initialized()) {
    used -= gm.topsize + kTopFoot;
    walk_segments([&](chunk* q, size_t sz) {
      if (q && !is_inuse(q)) used -= sz;
    });
  }
  std::fprintf(stderr, "max system bytes = %10zu\n", maxfp);
  std::fprintf(stderr, "system bytes     = %10zu\n", fp);
  std::fprintf(stderr, "in use bytes     = %10zu\n", used);
}

int mem_set_param(int param, int value) {
  ensure_initialization();
  size_t val = value == -1 ? kMaxSize : (size_t)value;
  switch (param) {
    case MEM_TRIM_THRESHOLD:
      mparams.trim_threshold = val;
      threshold_set = true;
      return 1;
    case MEM_GRANULARITY:
      if (val >= mparams.page_size && (val & (val - 1)) == 0) {
        mparams.granularity = val;
        // A larger unit raises the least top that has one to give.
        if (is_initialized()) raise_trim_limit();
        return 1;
      }
      return 0;
    case MEM_DIRECT_THRESHOLD:
      mparams.mmap_threshold = grow_direct_from = val;
      threshold_set = true;
      return 1;
    default:
      return 0;
  }
}

size_t mem_usable_size(const void* block) {
  if (!block) return 0;
  const chunk* p = mem2chunk(block);
  return is_inuse(p) ? chunksize(p) - overhead_for(p) : 0;
}

// ---- inspection for the tests (declared in tests/memory/heap_internals.h) ----

namespace {

char check_message[200];

#define HEAP_FAIL(...)                                               \
  do {                                                               \
    std::snprintf(check_message, sizeof check_message, __VA_ARGS__); \
    return check_message;                                            \
  } while (0)

// A free chunk's own marks: size word 01, its size repeated after it, the next chunk told.
const char* check_free_chunk(const chunk* p, size_t expect) {
  if ((p->head & kInuseBits) != kPinuse)
    HEAP_FAIL("free chunk %p has size word %#zx", (void*)p, p->head);
  if (chunksize(p) != expect)
    HEAP_FAIL("free chunk %p of size %zu, expected %zu", (void*)p, chunksize(p), expect);
  const chunk* n = next_chunk(p);
  if (n->prev_foot != expect || pinuse(n))
    HEAP_FAIL("chunk after free %p does not know it", (void*)p);
  return nullptr;
}

const char* check_tree(const tchunk* t, bindex_t i, unsigned depth, size_t path, size_t* count) {
  const size_t s = chunksize((const chunk*)t);
  if (compute_tree_index(s) != i || t->index != i)
    HEAP_FAIL("chunk %p of size %zu in tree bin %u", (void*)t, s, i);
  size_t bits = s << leftshift_for_tree_index(i);
  for (unsigned d = 0; d < depth; ++d)
    if (((bits << d) >> (kWord * 8 - 1)) != ((path >> (depth - 1 - d)) & 1))
      HEAP_FAIL("chunk %p of size %zu off its trie path", (void*)t, s);
  const tchunk* u = t;
  size_t steps = 0;
  do {
    if (const char* e = check_free_chunk((const chunk*)u, s)) return e;
    if (u->fd->bk != u || u->bk->fd != u) HEAP_FAIL("tree list at %p does not link back", (void*)u);
    if (u != t && (u->parent != nullptr || u->index != i))
      HEAP_FAIL("same-size chunk %p has a parent", (void*)u);
    if ((const chunk*)u == gm.dv || (const chunk*)u == gm.top)
      HEAP_FAIL("victim or top %p in a tree bin", (void*)u);
    ++*count;
    if (++steps > (size_t{1} << 40)) HEAP_FAIL("tree list loops");
    u = u->fd;
  } while (u != t);
  for (int k = 0; k < 2; ++k) {
    if (const tchunk* c = t->child[k]) {
      if (c->parent != t) HEAP_FAIL("child %p of %p has another parent", (void*)c, (void*)t);
      if (depth >= kWord * 8) HEAP_FAIL("trie deeper than the word");
      if (const char* e = check_tree(c, i, depth + 1, (path << 1) | (size_t)k, count)) return e;
    }
  }
  return nullptr;
}

bool in_small_bin(const chunk* p, size_t s) {
  if (!(gm.smallmap & idx2bit(small_index(s)))) return false;
  const chunk* b = smallbin_at(small_index(s));
  for (const chunk* q = b->fd; q != b; q = q->fd)
    if (q == p) return true;
  return false;
}

bool in_tree_bin(const chunk* p, size_t s) {
  bindex_t i = compute_tree_index(s);
  const tchunk* t = *treebin_at(i);
  size_t bits = s << leftshift_for_tree_index(i);
  while (t && chunksize((const chunk*)t) != s) {
    t = t->child[(bits >> (kWord * 8 - 1)) & 1];
    bits <<= 1;
  }
  if (!t) return false;
  const tchunk* u = t;
  do {
    if ((const chunk*)u == p) return true;
    u = u->fd;
  } while (u != t);
  return false;
}

}  // namespace

const char* mem_heap_check() {
  if (gm.footprint != vm_held_bytes())
    HEAP_FAIL("footprint %zu but %zu bytes held", gm.footprint, vm_held_bytes());
  if (gm.max_footprint < vm_held_peak())
    HEAP_FAIL("peak footprint %zu but %zu bytes held at once", gm.max_footprint, vm_held_peak());
  if (!is_initialized()) {
    if (gm.smallmap || gm.treemap || gm.dv || gm.dvsize || gm.topsize)
      HEAP_FAIL("state set before the first segment");
    return nullptr;
  }
  // The bins against their maps.
  size_t binned = 0;
  for (bindex_t i = 0; i < kSmallBins; ++i) {
    const chunk* b = smallbin_at(i);
    // An emptied bin keeps stale links; its map bit is what counts.
    if (!(gm.smallmap & idx2bit(i))) continue;
    if (b->fd == b || b->bk == b) HEAP_FAIL("small bin %u marked but empty", i);
    size_t steps = 0;
    for (const chunk* p = b->fd; p != b; p = p->fd) {
      if (p->fd->bk != p || p->bk->fd != p)
        HEAP_FAIL("small bin %u: %p does not link back", i, (void*)p);
      if (const char* e = check_free_chunk(p, small_index2size(i))) return e;
      if (p == gm.dv || p == gm.top) HEAP_FAIL("victim or top %p in small bin %u", (void*)p, i);
      ++binned;
      if (++steps > (size_t{1} << 40)) HEAP_FAIL("small bin %u loops", i);
    }
  }
  for (bindex_t i = 0; i < kTreeBins; ++i) {
    const tchunk* root = gm.treebins[i];
    if ((root != nullptr) != bool(gm.treemap & idx2bit(i)))
      HEAP_FAIL("tree bin %u against its map bit", i);
    if (!root) continue;
    if (root->parent != (const tchunk*)&gm.treebins[i])
      HEAP_FAIL("root of tree bin %u has a parent", i);
    if (const char* e = check_tree(root, i, 0, 0, &binned)) return e;
  }
  // The segments, chunk by chunk.
  size_t walked_free = 0;
  bool dv_seen = false, top_seen = false;
  for (const segment* s = &gm.seg; s; s = s->next) {
    if (s->base < gm.least_addr) HEAP_FAIL("segment %p below the lowest address", (void*)s->base);
    if (!(s->sflags & kSegMapped) || (s->sflags & kSegExternal))
      HEAP_FAIL("segment %p flags %u", (void*)s->base, s->sflags);
    if (s != &gm.seg && !segment_holds(s, s))
      HEAP_FAIL("record of segment %p kept outside it", (void*)s->base);
    char* end = s->base + s->size;
    chunk* q = align_as_chunk(s->base);
    bool prev_free = false;
    const chunk* prev = nullptr;
    for (;;) {
      if ((char*)q + kWord * 2 > end)
        HEAP_FAIL("segment %p: chunks run past its end", (void*)s->base);
      if (pinuse(q) == prev_free && q->head != kFencepost)
        HEAP_FAIL("chunk %p: bit 0 does not tell the previous chunk's state", (void*)q);
      if (q == gm.top) {
        if (s != &gm.seg) HEAP_FAIL("top outside the newest segment");
        if (prev_free) HEAP_FAIL("free chunk before the top");
        if (q->head != (gm.topsize | kPinuse)) HEAP_FAIL("top's size word %#zx", q->head);
        if ((char*)q + gm.topsize + kTopFoot != end)
          HEAP_FAIL("top does not reach its segment's trailer");
        if (at_offset(q, gm.topsize)->head != kTopFoot) HEAP_FAIL("top's trailer word");
        top_seen = true;
        break;
      }
      if (q->head == kFencepost) {
        if (s == &gm.seg) HEAP_FAIL("fencepost in the newest segment at %p", (void*)q);
        if (!prev || chunksize(prev) != kSegChunk || !cinuse(prev) ||
            (segment*)chunk2mem(prev) != s)
          HEAP_FAIL("segment %p does not end with its record", (void*)s->base);
        for (char* w = (char*)&q->head; w < end; w += kWord)
          if (*(size_t*)w != kFencepost) HEAP_FAIL("segment %p: fenceposts broken", (void*)s->base);
        break;
      }
      size_t sz = chunksize(q);
      if (sz < kMinChunk || (sz & kAlignMask) || (char*)q + sz > end - kWord)
        HEAP_FAIL("chunk %p has size %zu", (void*)q, sz);
      if (is_mmapped(q)) HEAP_FAIL("chunk %p in a segment marked as mapped", (void*)q);
      if (!is_inuse(q)) {
        if (prev_free) HEAP_FAIL("free chunks %p and %p are neighbours", (void*)prev, (void*)q);
        if (const char* e = check_free_chunk(q, sz)) return e;
        if (q == gm.dv) {
          if (sz != gm.dvsize) HEAP_FAIL("victim size %zu, chunk %zu", gm.dvsize, sz);
          dv_seen = true;
        } else {
          ++walked_free;
          if (!(is_small(sz) ? in_small_bin(q, sz) : in_tree_bin(q, sz)))
            HEAP_FAIL("free chunk %p of size %zu not in its bin", (void*)q, sz);
        }
        prev_free = true;
      } else {
        prev_free = false;
      }
      prev = q;
      q = at_offset(q, sz);
    }
  }
  if (!top_seen) HEAP_FAIL("top not found");
  if ((gm.dv != nullptr) != dv_seen || (gm.dv == nullptr && gm.dvsize != 0))
    HEAP_FAIL("victim not found");
  if (walked_free != binned)
    HEAP_FAIL("%zu free chunks in the segments, %zu in bins", walked_free, binned);
  return nullptr;
}

memheapview mem_heap_view() {
  memheapview v = {};
  v.least_addr = gm.least_addr;
  v.top = gm.top;
  v.topsize = gm.topsize;
  v.dv = gm.dv;
  v.dvsize = gm.dvsize;
  v.trim_check = gm.trim_check;
  v.release_checks = gm.release_checks;
  v.magic = gm.magic;
  v.mflags = gm.mflags;
  v.param_magic = mparams.magic;
  v.page_size = mparams.page_size;
  v.granularity = mparams.granularity;
  v.trim_threshold = mparams.trim_threshold;
  v.direct_threshold = mparams.mmap_threshold;
  if (is_initialized())
    for (const segment* s = &gm.seg; s; s = s->next) {
      if (v.nsegments < sizeof v.segbase / sizeof v.segbase[0]) {
        v.segbase[v.nsegments] = s->base;
        v.segsize[v.nsegments] = s->size;
      }
      ++v.nsegments;
    }
  return v;
}
