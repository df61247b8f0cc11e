// The record operations that the plain, stat and statbig 2D images share, written once over the
// image record; the named operations of each image are thin wrappers that pass their own name
// for the "ERROR: " lines.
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

// The record widths: 16-bit columns in the plain and stat images, 16-bit rows in the stat
// image's bounding boxes; the statbig image takes its full 32 bits.
template <class Image>
inline constexpr bool columns16 = std::is_same_v<decltype(run_t<Image>::columnstart), uint16_t>;
template <class Image>
inline constexpr bool rows16 = std::is_same_v<Image, linesegmentation2dstat>;

// The containers' own alloc and free, chosen by array type.
#define TARNIC_OPS2D_ARRAY(name)                                        \
  inline void array_alloc(name* a, int32_t n) { *a = name##_alloc(n); } \
  inline void array_free(name* a) { name##_free(a); }
TARNIC_OPS2D_ARRAY(linesegment2darray)
TARNIC_OPS2D_ARRAY(linesegment2dbigarray)
TARNIC_OPS2D_ARRAY(region2darray)
TARNIC_OPS2D_ARRAY(region2dstatarray)
TARNIC_OPS2D_ARRAY(region2dstatbigarray)
#undef TARNIC_OPS2D_ARRAY

template <class Image>
void check_size(const char* fn, int64_t rows, int64_t cols) {
  if (rows < 0) tarnic_fail(fn, "rows", "should not be negative", nullptr);
  if (cols < 0) tarnic_fail(fn, "cols", "should not be negative", nullptr);
  if (columns16<Image> && cols > 65535)
    tarnic_fail(fn, "cols", "width should be <= 65535", nullptr);
  if (rows16<Image> && rows > 65535) tarnic_fail(fn, "rows", "height should be <= 65535", nullptr);
}

// A new image of rows x cols with a row table of empty rows and no regions.
template <class Image>
Image new_image(int32_t rows, int32_t cols, const char* fn) {
  Image img{};
  img.rows = rows;
  img.cols = cols;
  img.rowtable = static_cast<row_t<Image>*>(
      tarnic_calloc(static_cast<size_t>(rows), sizeof(row_t<Image>), fn));
  return img;
}

// Turns rows of bytes into rows of exactly sized run arrays. The scratch holds one run per column,
// the most a row can yield even from bytes that are neither fg nor bg.
template <class Row>
struct row_builder {
  using Run = std::remove_pointer_t<decltype(Row::data)>;
  using Column = decltype(Run::columnstart);
  Run* scratch = nullptr;
  const char* fn = nullptr;

  void reserve(int32_t cols, const char* function) {
    fn = function;
    scratch = static_cast<Run*>(tarnic_calloc(static_cast<size_t>(cols), sizeof(Run), fn));
  }
  ~row_builder() { mem_free(scratch); }

  void build(Row* out, const uint8_t* bytes, int32_t cols, uint8_t fg, uint8_t bg) {
    int32_t n = 0;
    extract_runs(bytes, cols, fg, bg, [&](int32_t cs, int32_t ce) {
      scratch[n++] = Run{0, static_cast<Column>(cs), static_cast<Column>(ce), nullptr};
    });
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

// The runs of rows x cols bytes: of fg among bg (threshold false), or of a <= v <= b.
template <class Image>
Image bytes_2_ls(const uint8_t* image, int32_t rows, int32_t cols, bool threshold, uint8_t a,
                 uint8_t b, const char* fn) {
  check_size<Image>(fn, rows, cols);
  Image img = new_image<Image>(rows, cols, fn);
  row_builder<row_t<Image>> builder;
  builder.reserve(cols, fn);
  bytearray buf = bytearray_alloc(threshold ? cols : 0);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* src = image + static_cast<size_t>(r) * static_cast<size_t>(cols);
    if (threshold) {
      threshold01(src, buf.data, static_cast<size_t>(cols), a, b);
      builder.build(&img.rowtable[r], buf.data, cols, 1, 0);
    } else {
      builder.build(&img.rowtable[r], src, cols, a, b);
    }
  }
  bytearray_free(&buf);
  return img;
}

template <class Image>
void ls_2_bin(const Image* img, uint8_t fg, uint8_t bg, uint8_t* bytes) {
  const size_t cols = static_cast<size_t>(img->cols);
  if (img->rows == 0 || cols == 0) return;
  std::memset(bytes, bg, static_cast<size_t>(img->rows) * cols);
  for (int32_t r = 0; r < img->rows; ++r) {
    const row_t<Image>& row = img->rowtable[r];
    uint8_t* line = bytes + static_cast<size_t>(r) * cols;
    for (int32_t i = 0; i < row.count; ++i) {
      const auto& s = row.data[i];
      std::memset(line + s.columnstart, fg, static_cast<size_t>(s.columnend - s.columnstart) + 1);
    }
  }
}

template <class Image>
void free_image(Image* img) {
  if (img->rowtable) {
    for (int32_t r = 0; r < img->rows; ++r) array_free(&img->rowtable[r]);
    mem_free(img->rowtable);
  }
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
  Image img = new_image<Image>(src->rows, src->cols, fn);
  for (int32_t r = 0; r < src->rows; ++r)
    img.rowtable[r] = row_copy<row_t<Image>>(src->rowtable[r].data, src->rowtable[r].count);
  return img;
}

// The region record that the run list of s ends in: the first address met along next that lies
// in the image's region array; null when the list ends without one (no back link).
template <class Image>
region_t<Image>* region_of_run(const Image* img, const run_t<Image>* s) {
  const uintptr_t lo = reinterpret_cast<uintptr_t>(img->regions.data);
  const uintptr_t hi = lo + static_cast<uintptr_t>(img->regions.count) * sizeof(region_t<Image>);
  const void* p = s;
  while (p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a >= lo && a < hi) return static_cast<region_t<Image>*>(const_cast<void*>(p));
    p = static_cast<const run_t<Image>*>(p)->next;
  }
  return nullptr;
}

// Rows row-dr..row+dr (within the image), columns col-dc..col+dc: in each row the first run that
// meets the window gives a region; the first for which accept holds is returned, else the last
// one met, else null.
template <class Image, class Accept>
region_t<Image>* find_region(Image* img, int32_t row, int32_t col, int32_t dr, int32_t dc,
                             Accept accept) {
  const int64_t r0 = std::max<int64_t>(0, int64_t{row} - dr);
  const int64_t r1 = std::min<int64_t>(int64_t{row} + dr, int64_t{img->rows} - 1);
  const int64_t c0 = int64_t{col} - dc, c1 = int64_t{col} + dc;
  region_t<Image>* met = nullptr;
  for (int64_t r = r0; r <= r1; ++r) {
    const row_t<Image>& line = img->rowtable[r];
    const run_t<Image>* begin = line.data;
    const run_t<Image>* end = begin + line.count;
    const auto* s = std::partition_point(
        begin, end, [c0](const run_t<Image>& x) { return int64_t{x.columnend} < c0; });
    if (s == end || int64_t{s->columnstart} > c1) continue;
    region_t<Image>* reg = region_of_run(img, s);
    if (!reg) continue;
    met = reg;
    if (accept(*reg)) return reg;
  }
  return met;
}

template <class Image>
void keep_region(Image* img, region_t<Image>** p) {
  using Run = run_t<Image>;
  // Any value that no labelled run holds as its row; unlike a row index it works at every height.
  constexpr int32_t kMark = -1;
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
  for (int32_t i = 0; i < img->rows; ++i) {
    row_t<Image>& line = img->rowtable[i];
    int32_t k = 0;
    for (int32_t j = 0; j < line.count; ++j) {
      if (line.data[j].row != kMark) continue;
      line.data[k] = line.data[j];
      line.data[k++].row = i;
    }
    // Runs of the rows before are linked already: the block must not move.
    if (line.data && k != line.count) {
      if (void* q = mem_resize_in_place(line.data, static_cast<size_t>(k) * sizeof(Run)))
        line.data = static_cast<Run*>(q);
    }
    line.count = k;
    for (int32_t j = 0; j < k; ++j) {
      if (last)
        last->next = &line.data[j];
      else
        rec->first = &line.data[j];
      last = &line.data[j];
    }
  }
  rec->last = last;
  if (last) last->next = reinterpret_cast<Run*>(rec);
}

template <class Image>
Image alloc_like(const Image* src, int32_t row_capacity, const char* fn) {
  if (row_capacity < 0) tarnic_fail(fn, "row_capacity", "should not be negative", nullptr);
  Image img = new_image<Image>(src->rows, src->cols, fn);
  for (int32_t r = 0; r < img.rows; ++r) {
    array_alloc(&img.rowtable[r], row_capacity);
    img.rowtable[r].count = 0;
  }
  return img;
}

template <class Image>
void add_region(Image* img, const region_t<Image>* region, int32_t row_capacity, const char* fn) {
  using Run = run_t<Image>;
  const int32_t grown = static_cast<int32_t>((int64_t{img->cols} + 1) / 2);
  if (!region->first) return;
  for (const Run* s = region->first;; s = s->next) {
    if (s->row < 0 || s->row >= img->rows) tarnic_fail(fn, "row", "run outside the image", nullptr);
    row_t<Image>& line = img->rowtable[s->row];
    if (line.count == row_capacity && grown > row_capacity)
      line.data = static_cast<Run*>(
          tarnic_realloc(line.data, static_cast<size_t>(grown) * sizeof(Run), fn));
    const int32_t capacity =
        line.count < row_capacity ? row_capacity : std::max(row_capacity, grown);
    if (line.count >= capacity) tarnic_fail(fn, "row", "more runs than a row can hold", nullptr);
    line.data[line.count++] = *s;
    if (s == region->last) break;
  }
}

template <class Image>
void sort_rows(Image* img) {
  for (int32_t r = 0; r < img->rows; ++r) {
    row_t<Image>& line = img->rowtable[r];
    if (line.count > 1)
      std::qsort(line.data, static_cast<size_t>(line.count), sizeof(run_t<Image>),
                 compare_columnstart2d);
  }
}

}  // namespace tarnic::ops2d
