// The record operations that the plain, stat and statbig 2D images and 3D volumes share, written
// once over the image record; the named operations of each image are thin wrappers that pass
// their own name for the "ERROR: " lines.
//
// Row addressing: an image holds rows row records, a volume slices x rows of them, slice after
// slice, in one row table, so that the row record (s, r) is rowtable[s x rows + r] and its bytes
// lie at (s x rows + r) x cols of a byte volume. An image counts as one slice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "containers/containers.h"
#include "containers/error.h"
#include "memory/mem.h"
#include "seg2d/runextract.h"

namespace tarnic::ops2d {

template <class Image>
using row_t = std::remove_pointer_t<decltype(Image::rowtable)>;
template <class Image>
using run_t = std::remove_pointer_t<decltype(row_t<Image>::data)>;
template <class Image>
using regions_t = decltype(Image::regions);
template <class Image>
using region_t = std::remove_pointer_t<decltype(regions_t<Image>::data)>;

template <class Image, class = void>
struct is_volume : std::false_type {};
template <class Image>
struct is_volume<Image, std::void_t<decltype(Image::slicetable)>> : std::true_type {};
template <class Image>
inline constexpr bool volume_v = is_volume<Image>::value;

// The record widths: 16-bit columns in the plain and stat records (3D: also rows and slices),
// 16-bit rows in the 2D stat image's bounding boxes; the statbig records take their full 32 bits.
template <class Image>
inline constexpr bool columns16 = std::is_same_v<decltype(run_t<Image>::columnstart), uint16_t>;
template <class Image>
inline constexpr bool rows16 = std::is_same_v<Image, linesegmentation2dstat> ||
                               (volume_v<Image> && columns16<Image>);

template <class Image>
int32_t slices_of(const Image* img) {
  if constexpr (volume_v<Image>)
    return img->slices;
  else
    return 1;
}

// The number of row records, in 64 bits: slices x rows passes 2^31 in ordinary volumes.
template <class Image>
size_t row_records(const Image* img) {
  if (!img->rowtable) return 0;
  return static_cast<size_t>(slices_of(img)) * static_cast<size_t>(img->rows);
}

// The containers' own alloc and free, chosen by array type.
#define TARNIC_OPS2D_ARRAY(name)                                        \
  inline void array_alloc(name* a, int32_t n) { *a = name##_alloc(n); } \
  inline void array_free(name* a) { name##_free(a); }
TARNIC_OPS2D_ARRAY(linesegment2darray)
TARNIC_OPS2D_ARRAY(linesegment2dbigarray)
TARNIC_OPS2D_ARRAY(linesegment3darray)
TARNIC_OPS2D_ARRAY(linesegment3dbigarray)
TARNIC_OPS2D_ARRAY(region2darray)
TARNIC_OPS2D_ARRAY(region2dstatarray)
TARNIC_OPS2D_ARRAY(region2dstatbigarray)
TARNIC_OPS2D_ARRAY(region3darray)
TARNIC_OPS2D_ARRAY(region3dstatarray)
TARNIC_OPS2D_ARRAY(region3dstatbigarray)
#undef TARNIC_OPS2D_ARRAY

template <class Image>
void check_size(const char* fn, int64_t rows, int64_t cols) {
  if (rows < 0) tarnic_fail(fn, "rows", "should not be negative", nullptr);
  if (cols < 0) tarnic_fail(fn, "cols", "should not be negative", nullptr);
  if (columns16<Image> && cols > 65535)
    tarnic_fail(fn, "cols", "width should be <= 65535", nullptr);
  if (rows16<Image> && rows > 65535) tarnic_fail(fn, "rows", "height should be <= 65535", nullptr);
}

template <class Image>
void check_size(const char* fn, int64_t slices, int64_t rows, int64_t cols) {
  if (slices < 0) tarnic_fail(fn, "slices", "should not be negative", nullptr);
  if (columns16<Image> && slices > 65535) tarnic_fail(fn, "slices", "should be <= 65535", nullptr);
  check_size<Image>(fn, rows, cols);
}

// Gives img (dimensions set) a row table of empty rows and, for a volume, its slice table.
template <class Image>
void new_rows(Image* img, const char* fn) {
  const size_t n = static_cast<size_t>(slices_of(img)) * static_cast<size_t>(img->rows);
  img->rowtable = static_cast<row_t<Image>*>(tarnic_calloc(n, sizeof(row_t<Image>), fn));
  if constexpr (volume_v<Image>) {
    img->slicetable = static_cast<row_t<Image>**>(
        tarnic_calloc(static_cast<size_t>(img->slices), sizeof(row_t<Image>*), fn));
    for (int32_t s = 0; s < img->slices; ++s)
      img->slicetable[s] = img->rowtable + static_cast<size_t>(s) * static_cast<size_t>(img->rows);
  }
}

// A new image of rows x cols with a row table of empty rows and no regions.
template <class Image>
Image new_image(int32_t rows, int32_t cols, const char* fn) {
  Image img{};
  img.rows = rows;
  img.cols = cols;
  new_rows(&img, fn);
  return img;
}

// A new volume of slices x rows x cols with empty rows and no regions.
template <class Image>
Image new_volume(int32_t slices, int32_t rows, int32_t cols, const char* fn) {
  Image img{};
  img.slices = slices;
  img.rows = rows;
  img.cols = cols;
  new_rows(&img, fn);
  return img;
}

// An image or volume of src's dimensions with empty rows and no regions.
template <class Image>
Image new_like(const Image* src, const char* fn) {
  Image img{};
  if constexpr (volume_v<Image>) img.slices = src->slices;
  img.rows = src->rows;
  img.cols = src->cols;
  new_rows(&img, fn);
  return img;
}

// Turns rows of bytes into rows of exactly sized run arrays: the runs are found in a scratch row,
// then each row gets a block of exactly its runs, which never has to shrink (and so never moves
// under a labeller that links them). The scratch holds one run per column, the most a row can
// yield even from bytes that are neither fg nor bg; a strict builder refuses such bytes.
template <class Row>
struct row_builder {
  using Run = std::remove_pointer_t<decltype(Row::data)>;
  using Column = decltype(Run::columnstart);
  Run* scratch = nullptr;
  const char* fn = nullptr;
  bool strict = false;

  void reserve(int32_t cols, const char* function, bool refuse_other_bytes = false) {
    fn = function;
    strict = refuse_other_bytes;
    scratch = static_cast<Run*>(tarnic_calloc(static_cast<size_t>(cols), sizeof(Run), fn));
  }
  ~row_builder() { mem_free(scratch); }

  void build(Row* out, const uint8_t* bytes, int32_t cols, uint8_t fg, uint8_t bg) {
    int32_t n = 0;
    const bool binary = extract_runs(bytes, cols, fg, bg, [&](int32_t cs, int32_t ce) {
      Run& run = scratch[n++];
      run.columnstart = static_cast<Column>(cs);
      run.columnend = static_cast<Column>(ce);
    });
    if (strict && !binary) tarnic_fail(fn, "image", "bytes should be fg or bg", nullptr);
    if (n == 0) {
      array_alloc(out, 0);
      return;
    }
    // Every run is written over: no zero fill, which would touch the fresh pages twice.
    const size_t size = static_cast<size_t>(n) * sizeof(Run);
    out->data = static_cast<Run*>(mem_malloc(size));
    if (!out->data) tarnic_fail(fn, "mem_malloc", "out of memory", nullptr);
    out->count = n;
    std::memcpy(out->data, scratch, size);
  }
};

// 1 where lo <= v <= hi, else 0; in may be out.
inline void threshold01(const uint8_t* in, uint8_t* out, size_t n, uint8_t lo, uint8_t hi) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((in[i] >= lo) & (in[i] <= hi));
}

// The runs of the bytes of img's row records (dimensions and tables set), cols bytes each in
// row-record order: of fg among bg (threshold false), or of a <= v <= b.
template <class Image>
void bytes_2_rows(Image* img, const uint8_t* bytes, bool threshold, uint8_t a, uint8_t b,
                  const char* fn, bool strict) {
  const int32_t cols = img->cols;
  row_builder<row_t<Image>> builder;
  builder.reserve(cols, fn, strict);
  bytearray buf = bytearray_alloc(threshold ? cols : 0);
  const size_t n = row_records(img);
  for (size_t r = 0; r < n; ++r) {
    const uint8_t* src = bytes + r * static_cast<size_t>(cols);
    if (threshold) {
      threshold01(src, buf.data, static_cast<size_t>(cols), a, b);
      builder.build(&img->rowtable[r], buf.data, cols, 1, 0);
    } else {
      builder.build(&img->rowtable[r], src, cols, a, b);
    }
  }
  bytearray_free(&buf);
}

// The runs of rows x cols bytes: of fg among bg (threshold false), or of a <= v <= b.
template <class Image>
Image bytes_2_ls(const uint8_t* image, int32_t rows, int32_t cols, bool threshold, uint8_t a,
                 uint8_t b, const char* fn) {
  check_size<Image>(fn, rows, cols);
  Image img = new_image<Image>(rows, cols, fn);
  bytes_2_rows(&img, image, threshold, a, b, fn, false);
  return img;
}

// Whether run s lies outside columns 0..cols-1 or starts after its end. Compared unsigned, a
// negative 32-bit column lies past the last.
template <class Run>
bool run_outside(const Run& s, size_t cols) {
  const uint64_t cs = static_cast<uint64_t>(int64_t{s.columnstart});
  const uint64_t ce = static_cast<uint64_t>(int64_t{s.columnend});
  return (ce >= cols) | (cs > ce);
}

template <class Run, class = void>
struct names_slice : std::false_type {};
template <class Run>
struct names_slice<Run, std::void_t<decltype(Run::slice)>> : std::true_type {};

// The refusal of a run outside the image, or outside the volume for a run that names its slice.
template <class Run>
[[noreturn]] void fail_run_outside(const char* fn) {
  if (names_slice<Run>::value) tarnic_fail(fn, "run", "outside the volume", nullptr);
  tarnic_fail(fn, "row", "run outside the image", nullptr);
}

// Refuses the image (none of whose runs lie within when cols is below 1) unless every run lies
// within its columns, in one pass with no branch per run.
template <class Image>
void check_runs(const Image* img, const char* fn) {
  const size_t cols = static_cast<size_t>(std::max<int64_t>(img->cols, 0));
  bool outside = false;
  for (size_t r = 0, n = row_records(img); r < n; ++r)
    for (int32_t i = 0; i < img->rowtable[r].count; ++i)
      outside |= run_outside(img->rowtable[r].data[i], cols);
  if (outside) fail_run_outside<run_t<Image>>(fn);
}

// Rows rows[0..n-1] as n x cols bytes: bg everywhere, fg on every run. A run outside the columns
// is refused before it is written, by a test in the loop: a pass over the runs ahead of it would
// read them from memory twice, which costs a fifth or more on noise.
template <class Row>
void rows_2_bin(const Row* rows, size_t n, size_t cols, uint8_t fg, uint8_t bg, uint8_t* bytes,
                const char* fn) {
  using Run = std::remove_pointer_t<decltype(Row::data)>;
  if (n == 0) return;
  if (cols) std::memset(bytes, bg, n * cols);
  for (size_t r = 0; r < n; ++r) {
    const Row& row = rows[r];
    uint8_t* line = bytes + r * cols;
    for (int32_t i = 0; i < row.count; ++i) {
      const Run& s = row.data[i];
      if (__builtin_expect(run_outside(s, cols), 0)) fail_run_outside<Run>(fn);
      std::memset(line + s.columnstart, fg, static_cast<size_t>(s.columnend - s.columnstart) + 1);
    }
  }
}

template <class Image>
void ls_2_bin(const Image* img, uint8_t fg, uint8_t bg, uint8_t* bytes, const char* fn) {
  rows_2_bin(img->rowtable, row_records(img), static_cast<size_t>(img->cols), fg, bg, bytes, fn);
}

template <class Image>
void free_image(Image* img) {
  if (img->rowtable) {
    const size_t n = row_records(img);
    for (size_t r = 0; r < n; ++r) array_free(&img->rowtable[r]);
    mem_free(img->rowtable);
  }
  if constexpr (volume_v<Image>) mem_free(img->slicetable);
  array_free(&img->regions);
  *img = Image{};
}

// A row array holding n runs copied from src.
template <class Row>
Row row_copy(const typename row_builder<Row>::Run* src, int32_t n) {
  Row row;
  array_alloc(&row, n);
  if (n) std::memcpy(row.data, src, static_cast<size_t>(n) * sizeof(*src));
  return row;
}

template <class Image>
Image copy_image(const Image* src, const char* fn) {
  Image img = new_like(src, fn);
  const size_t n = row_records(src);
  for (size_t r = 0; r < n; ++r)
    img.rowtable[r] = row_copy<row_t<Image>>(src->rowtable[r].data, src->rowtable[r].count);
  return img;
}

// Where the runs of an image lie, so that a link can be told to be a run of the image before it
// is followed: the row that holds it, or -1. A link to the same row or to a neighbouring row (one
// row or one slice away) is told at once; others from the sorted address ranges of the non-empty
// rows, made at the first such link.
template <class Image>
class run_rows {
 public:
  explicit run_rows(const Image* img) : img_(img), n_(row_records(img)) {}
  ~run_rows() { mem_free(blocks_); }
  run_rows(const run_rows&) = delete;
  run_rows& operator=(const run_rows&) = delete;

  int64_t row_of(const void* p, int64_t near) {
    const int64_t rows = img_->rows;
    for (int64_t k : {near, near + 1, near - 1, near + rows, near - rows})
      if (k >= 0 && k < static_cast<int64_t>(n_) && holds(img_->rowtable[k], p)) return k;
    if (!blocks_) sort_blocks();
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const Block* end = blocks_ + count_;
    const Block* b = std::upper_bound(static_cast<const Block*>(blocks_), end, a,
                                      [](uintptr_t x, const Block& y) { return x < y.lo; });
    if (b == blocks_) return -1;
    --b;
    return holds(img_->rowtable[b->row], p) ? b->row : -1;
  }

 private:
  struct Block {
    uintptr_t lo;
    int64_t row;
  };
  static bool holds(const row_t<Image>& row, const void* p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(row.data);
    return row.count > 0 && a >= lo &&
           a < lo + static_cast<uintptr_t>(row.count) * sizeof(run_t<Image>) &&
           (a - lo) % sizeof(run_t<Image>) == 0;
  }
  void sort_blocks() {
    blocks_ = static_cast<Block*>(tarnic_calloc(n_ + 1, sizeof(Block), "find_region"));
    for (size_t r = 0; r < n_; ++r)
      if (img_->rowtable[r].count > 0)
        blocks_[count_++] = {reinterpret_cast<uintptr_t>(img_->rowtable[r].data),
                             static_cast<int64_t>(r)};
    std::sort(blocks_, blocks_ + count_,
              [](const Block& x, const Block& y) { return x.lo < y.lo; });
  }
  const Image* img_;
  size_t n_;
  Block* blocks_ = nullptr;
  size_t count_ = 0;
};

// The region record that the run list of s (in row record k) ends in: the first address met
// along next that lies in the image's region array. Null when the image has no regions or the
// list ends without one: at a null link, at a link that is no run of the image (stale, from an
// earlier labelling), or in a cycle.
template <class Image>
region_t<Image>* region_of_run(const Image* img, const run_t<Image>* s, int64_t k,
                               run_rows<Image>& runs) {
  if (img->regions.count <= 0 || !img->regions.data) return nullptr;
  const uintptr_t lo = reinterpret_cast<uintptr_t>(img->regions.data);
  const uintptr_t hi = lo + static_cast<uintptr_t>(img->regions.count) * sizeof(region_t<Image>);
  // Brent's cycle test: a run kept at each power of two of steps, met again only in a cycle.
  const void* kept = s;
  for (size_t steps = 1, power = 1;; ++steps) {
    const void* q = s->next;
    const uintptr_t a = reinterpret_cast<uintptr_t>(q);
    if (a >= lo && a < hi) {
      if ((a - lo) % sizeof(region_t<Image>) != 0) return nullptr;
      return static_cast<region_t<Image>*>(const_cast<void*>(q));
    }
    if (!q || q == kept || (k = runs.row_of(q, k)) < 0) return nullptr;
    s = static_cast<const run_t<Image>*>(q);
    if (steps == power) {
      kept = s;
      power *= 2;
      steps = 0;
    }
  }
}

// Slices slice-ds..slice+ds and rows row-dr..row+dr (within the volume), columns col-dc..col+dc:
// in each row the first run that meets the window gives a region; the first for which accept
// holds is returned, else the last one met, else null. A negative distance meets nothing.
template <class Image, class Accept>
region_t<Image>* find_region(Image* img, int32_t slice, int32_t row, int32_t col, int32_t ds,
                             int32_t dr, int32_t dc, Accept accept) {
  if (!img->rowtable) return nullptr;
  const int64_t s0 = std::max<int64_t>(0, int64_t{slice} - ds);
  const int64_t s1 = std::min<int64_t>(int64_t{slice} + ds, int64_t{slices_of(img)} - 1);
  const int64_t r0 = std::max<int64_t>(0, int64_t{row} - dr);
  const int64_t r1 = std::min<int64_t>(int64_t{row} + dr, int64_t{img->rows} - 1);
  const int64_t c0 = int64_t{col} - dc, c1 = int64_t{col} + dc;
  run_rows<Image> runs(img);
  region_t<Image>* met = nullptr;
  for (int64_t sl = s0; sl <= s1; ++sl) {
    for (int64_t r = r0; r <= r1; ++r) {
      const int64_t k = sl * img->rows + r;
      const row_t<Image>& line = img->rowtable[k];
      const run_t<Image>* begin = line.data;
      const run_t<Image>* end = begin + line.count;
      const auto* s = std::partition_point(
          begin, end, [c0](const run_t<Image>& x) { return int64_t{x.columnend} < c0; });
      if (s == end || int64_t{s->columnstart} > c1) continue;
      region_t<Image>* reg = region_of_run(img, s, k, runs);
      if (!reg) continue;
      met = reg;
      if (accept(*reg)) return reg;
    }
  }
  return met;
}

template <class Image, class Accept>
region_t<Image>* find_region(Image* img, int32_t row, int32_t col, int32_t dr, int32_t dc,
                             Accept accept) {
  return find_region(img, 0, row, col, 0, dr, dc, accept);
}

// The named operation behind keep_region, for its "ERROR: " line: its wrappers pass no name.
template <class Image>
constexpr const char* keep_region_name() {
  if constexpr (std::is_same_v<Image, linesegmentation2d>)
    return "linesegmentation2d_keep_region";
  else if constexpr (std::is_same_v<Image, linesegmentation2dstat>)
    return "linesegmentation2dstat_keep_region";
  else if constexpr (std::is_same_v<Image, linesegmentation3d>)
    return "linesegmentation3d_keep_region";
  else if constexpr (std::is_same_v<Image, linesegmentation3dstat>)
    return "linesegmentation3dstat_keep_region";
  else
    static_assert(sizeof(Image) == 0, "keep_region of an image without a named keep-region");
}

template <class Image>
void keep_region(Image* img, region_t<Image>** p) {
  using Run = run_t<Image>;
  using Row = decltype(Run::row);
  // A row value that no labelled run holds: -1, or 65535 in 16 bits, which the at most 65535 rows
  // of such a volume never reach.
  constexpr Row kMark = static_cast<Row>(-1);
  const region_t<Image> kept = **p;
  array_free(&img->regions);
  array_alloc(&img->regions, 1);
  region_t<Image>* rec = &img->regions.data[0];
  *rec = kept;
  *p = rec;
  img->nregions = 1;
  if (kept.first) {
    for (Run* s = kept.first;; s = s->next) {
      s->row = kMark;
      if (s == kept.last) break;
    }
  }
  Run* last = nullptr;
  rec->first = rec->last = nullptr;
  row_t<Image>* line = img->rowtable;
  for (int32_t sl = 0; sl < (img->rowtable ? slices_of(img) : 0); ++sl) {
    for (int32_t i = 0; i < img->rows; ++i, ++line) {
      int32_t k = 0;
      for (int32_t j = 0; j < line->count; ++j) {
        if (line->data[j].row != kMark) continue;
        line->data[k] = line->data[j];
        line->data[k++].row = static_cast<Row>(i);
      }
      // Nothing relies on the block's address, so it may move: this row's kept runs are linked
      // only below, after the shrink (the last kept run before them still holds its old `next`,
      // which that linking, or the back link at the end, overwrites). A row without kept runs
      // keeps a block of none.
      if (line->data && k != line->count)
        line->data = static_cast<Run*>(tarnic_realloc(
            line->data, static_cast<size_t>(k) * sizeof(Run), keep_region_name<Image>()));
      line->count = k;
      for (int32_t j = 0; j < k; ++j) {
        if (last)
          last->next = &line->data[j];
        else
          rec->first = &line->data[j];
        last = &line->data[j];
      }
    }
  }
  rec->last = last;
  if (last) last->next = reinterpret_cast<Run*>(rec);
}

template <class Image>
Image alloc_like(const Image* src, int32_t row_capacity, const char* fn) {
  if (row_capacity < 0) tarnic_fail(fn, "row_capacity", "should not be negative", nullptr);
  Image img = new_like(src, fn);
  const size_t n = row_records(&img);
  for (size_t r = 0; r < n; ++r) {
    array_alloc(&img.rowtable[r], row_capacity);
    img.rowtable[r].count = 0;
  }
  return img;
}

// The row record that a run names by its slice (volumes) and row, or null when that lies outside.
template <class Image>
row_t<Image>* row_of_run(Image* img, const run_t<Image>& s) {
  int64_t slice = 0;
  if constexpr (volume_v<Image>) slice = s.slice;
  const int64_t row = s.row;
  if (slice < 0 || slice >= slices_of(img) || row < 0 || row >= img->rows) return nullptr;
  return &img->rowtable[slice * img->rows + row];
}

template <class Image>
void add_region(Image* img, const region_t<Image>* region, int32_t row_capacity, const char* fn) {
  using Run = run_t<Image>;
  const int32_t grown = static_cast<int32_t>((int64_t{img->cols} + 1) / 2);
  if (row_capacity < 0) tarnic_fail(fn, "row_capacity", "should not be negative", nullptr);
  if (!region->first || !img->rowtable) return;
  for (const Run* s = region->first;; s = s->next) {
    row_t<Image>* line = row_of_run(img, *s);
    if (!line || run_outside(*s, static_cast<size_t>(img->cols))) fail_run_outside<Run>(fn);
    if (line->count == row_capacity && grown > row_capacity)
      line->data = static_cast<Run*>(
          tarnic_realloc(line->data, static_cast<size_t>(grown) * sizeof(Run), fn));
    const int32_t capacity =
        line->count < row_capacity ? row_capacity : std::max(row_capacity, grown);
    if (line->count >= capacity) tarnic_fail(fn, "row", "more runs than a row can hold", nullptr);
    line->data[line->count++] = *s;
    if (s == region->last) break;
  }
}

// Ascending columnstart, the containers' comparator where the run type has one.
template <class Run>
int compare_columnstart(const void* a, const void* b) {
  if constexpr (std::is_same_v<Run, linesegment2d>) {
    return compare_columnstart2d(a, b);
  } else if constexpr (std::is_same_v<Run, linesegment3d>) {
    return compare_columnstart3d(a, b);
  } else {
    const auto x = static_cast<const Run*>(a)->columnstart;
    const auto y = static_cast<const Run*>(b)->columnstart;
    return (x > y) - (x < y);
  }
}

template <class Image>
void sort_rows(Image* img) {
  const size_t n = row_records(img);
  for (size_t r = 0; r < n; ++r) {
    row_t<Image>& line = img->rowtable[r];
    if (line.count > 1)
      std::qsort(line.data, static_cast<size_t>(line.count), sizeof(run_t<Image>),
                 compare_columnstart<run_t<Image>>);
  }
}

}  // namespace tarnic::ops2d
