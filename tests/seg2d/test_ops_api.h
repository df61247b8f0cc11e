// The plain and stat images' operations under one name each, so that the tests of what both
// images have run over both as typed tests; and a labelling by hand of small images (union of
// touching runs) to give the find and keep operations labelled images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "seg2d/linesegmentation2d.h"
#include "seg2d/linesegmentation2dstat.h"

namespace tt {

// Only the specializations below are defined, so a typed test instantiated with any other image
// type fails to compile. Each specialization maps one image type to its region type and to
// pointers to its library functions, so a test written once as api<TypeParam>::find_region(...)
// runs on both images.
template <class Image>
struct api;

template <>
struct api<linesegmentation2d> {
  using region = region2d;
  static constexpr auto regions_alloc = &region2darray_alloc;
  static constexpr auto regions_free = &region2darray_free;
  // Prefix of the expected ERROR lines: the add-region refusal test appends "_add_region" to it,
  // giving e.g. "linesegmentation2d_add_region".
  static constexpr const char* name = "linesegmentation2d";
  static constexpr auto bin_2_ls = &linesegmentation2d_bin_2_ls;
  static constexpr auto threshbyte_bin_2_ls = &linesegmentation2d_threshbyte_bin_2_ls;
  static constexpr auto ls_2_bin = &linesegmentation2d_ls_2_bin;
  static constexpr auto init = &linesegmentation2d_init;
  static constexpr auto free = &linesegmentation2d_free;
  static constexpr auto copy = &linesegmentation2d_copy;
  static constexpr auto find_region = &linesegmentation2d_find_region;
  static constexpr auto keep_region = &linesegmentation2d_keep_region;
  static constexpr auto alloc_like = &linesegmentation2d_alloc_like;
  static constexpr auto add_region = &linesegmentation2d_add_region;
  static constexpr auto sort_rows = &linesegmentation2d_sort_rows;
};

template <>
struct api<linesegmentation2dstat> {
  using region = region2dstat;
  static constexpr auto regions_alloc = &region2dstatarray_alloc;
  static constexpr auto regions_free = &region2dstatarray_free;
  static constexpr const char* name = "linesegmentation2dstat";
  static constexpr auto bin_2_ls = &linesegmentation2dstat_bin_2_ls;
  static constexpr auto threshbyte_bin_2_ls = &linesegmentation2dstat_threshbyte_bin_2_ls;
  static constexpr auto ls_2_bin = &linesegmentation2dstat_ls_2_bin;
  static constexpr auto init = &linesegmentation2dstat_init;
  static constexpr auto free = &linesegmentation2dstat_free;
  static constexpr auto copy = &linesegmentation2dstat_copy;
  static constexpr auto find_region = &linesegmentation2dstat_find_region;
  static constexpr auto keep_region = &linesegmentation2dstat_keep_region;
  static constexpr auto alloc_like = &linesegmentation2dstat_alloc_like;
  static constexpr auto add_region = &linesegmentation2dstat_add_region;
  static constexpr auto sort_rows = &linesegmentation2dstat_sort_rows;
};

using image_types = ::testing::Types<linesegmentation2d, linesegmentation2dstat>;

// A run's column range, inclusive at both ends; operator== and operator<< let gtest compare and
// print whole tables of them.
struct run_cols {
  int start, end;
  bool operator==(const run_cols& o) const { return start == o.start && end == o.end; }
};
inline std::ostream& operator<<(std::ostream& os, const run_cols& r) {
  return os << "[" << r.start << ".." << r.end << "]";
}

// The maximal runs of each row where pred(byte), scanned pixel by pixel.
template <class Pred>
std::vector<std::vector<run_cols>> runs_of(const std::vector<uint8_t>& px, int rows, int cols,
                                           Pred pred) {
  // One inner vector per row even when the row has no runs, so an empty row compares equal to an
  // image row with count 0.
  std::vector<std::vector<run_cols>> out(rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if (pred(px[r * cols + c])) {
        // A pixel extends the current run only when its left neighbour in the same row also
        // matched; c > 0 keeps runs from joining across rows. back() always exists here because
        // the matching neighbour pushed or extended a run. Example: matches at columns 2, 3, 4 and
        // 6 give [2..4], [6..6].
        if (c > 0 && pred(px[r * cols + c - 1]))
          out[r].back().end = c;
        else
          out[r].push_back({c, c});
      }
  return out;
}

// Reads the runs in rowtable array order, so comparing with the pixel scan also checks that each
// row is sorted by column.
template <class Image>
std::vector<std::vector<run_cols>> runs_of(const Image& img) {
  std::vector<std::vector<run_cols>> out(img.rows);
  for (int r = 0; r < img.rows; ++r)
    for (int i = 0; i < img.rowtable[r].count; ++i)
      out[r].push_back({img.rowtable[r].data[i].columnstart, img.rowtable[r].data[i].columnend});
  return out;
}

// Rows of '#' (foreground, 255) and '.' (0).
inline std::vector<uint8_t> pixels(const std::vector<std::string>& rows) {
  std::vector<uint8_t> px;
  for (const auto& r : rows)
    for (char ch : r) px.push_back(ch == '#' ? 255 : 0);
  return px;
}

// The empty overload for the plain region lets hand_label call add_stats and sub_overlap on both
// image types alike.
inline void add_stats(region2d&, const linesegment2d&) {}
inline void add_stats(region2dstat& g, const linesegment2d& s) {
  const auto row = static_cast<uint16_t>(s.row);
  // A record with no runs counted yet takes its bounds from its first run; the std::min/std::max
  // below then widen them.
  if (g.linesegments == 0) {
    g.minrow = g.maxrow = row;
    g.mincol = s.columnstart;
    g.maxcol = s.columnend;
  }
  g.linesegments += 1;
  g.surface += s.columnend - s.columnstart + 1u;
  // Each run is counted as a closed rectangle, 2 x width + 2; sub_overlap later removes 2 per
  // column shared with a run in the row above. Ring D of the ops table: 8 + 4 + 4 + 8 = 24, minus
  // 4 overlaps of one column each, 24 - 8 = 16.
  g.perimeter += 2u * (s.columnend - s.columnstart + 1u) + 2u;
  g.minrow = std::min(g.minrow, row);
  g.maxrow = std::max(g.maxrow, row);
  g.mincol = std::min(g.mincol, s.columnstart);
  g.maxcol = std::max(g.maxcol, s.columnend);
}
inline void sub_overlap(region2d&, uint32_t) {}
inline void sub_overlap(region2dstat& g, uint32_t overlap) { g.perimeter -= 2 * overlap; }

// Labels img in 4-neighbourhood by hand: one region per component, in the order of its first
// run in scan order, runs linked in scan order, the last run linked back to its record, rows set,
// nregions set; the stat image also gets its statistics (not its totals).
template <class Image>
void hand_label(Image* img) {
  using Region = typename api<Image>::region;
  // Runs are gathered in scan order, rows top to bottom and array order within a row; that order
  // fixes both the region numbering and the link order.
  std::vector<linesegment2d*> runs;
  for (int r = 0; r < img->rows; ++r)
    for (int i = 0; i < img->rowtable[r].count; ++i) {
      img->rowtable[r].data[i].row = r;
      runs.push_back(&img->rowtable[r].data[i]);
    }
  // Union-find over run indices; find shortens paths by pointing each visited node at its
  // grandparent.
  std::vector<size_t> parent(runs.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto overlap = [&](size_t a, size_t b) {
    return std::min(runs[a]->columnend, runs[b]->columnend) -
           std::max(runs[a]->columnstart, runs[b]->columnstart) + 1;
  };
  std::vector<std::pair<size_t, size_t>> touching;
  for (size_t a = 0; a < runs.size(); ++a)
    for (size_t b = 0; b < a; ++b)
      if (runs[b]->row + 1 == runs[a]->row && overlap(a, b) > 0) {
        touching.push_back({a, b});
        const size_t ra = find(a), rb = find(b);
        // The root is always the smaller index, so each component's root is its first run in scan
        // order, and numbering roots in scan order numbers regions by their first run.
        parent[std::max(ra, rb)] = std::min(ra, rb);
      }
  std::vector<int> index(runs.size(), -1);
  int n = 0;
  for (size_t a = 0; a < runs.size(); ++a)
    if (find(a) == a) index[a] = n++;
  // The old region array is freed before a new one of n records replaces it.
  api<Image>::regions_free(&img->regions);
  img->regions = api<Image>::regions_alloc(n);
  img->nregions = n;
  // Relies on fresh records from regions_alloc having first null and zero statistics: the first
  // run of a component starts its list, later ones are appended, keeping scan order.
  for (size_t a = 0; a < runs.size(); ++a) {
    Region& g = img->regions.data[index[find(a)]];
    if (g.first)
      g.last->next = runs[a];
    else
      g.first = runs[a];
    g.last = runs[a];
    add_stats(g, *runs[a]);
  }
  // Overlaps are subtracted only once every run has been added, using the pairs recorded during
  // the union pass.
  for (auto [a, b] : touching)
    sub_overlap(img->regions.data[index[find(a)]], static_cast<uint32_t>(overlap(a, b)));
  // Closes each list by pointing its last run's next back at the region record itself; every
  // record got at least one run, so last is set.
  for (int i = 0; i < n; ++i)
    img->regions.data[i].last->next = reinterpret_cast<linesegment2d*>(&img->regions.data[i]);
}

// An image built from rows of '#' and '.' and labelled by hand.
template <class Image>
Image labelled(const std::vector<std::string>& rows) {
  // Column count comes from the first string, so the rows are expected to be non-empty and all of
  // the same length.
  const auto px = pixels(rows);
  Image img = api<Image>::bin_2_ls(px.data(), static_cast<int32_t>(rows.size()),
                                   static_cast<int32_t>(rows[0].size()), 255, 0);
  hand_label(&img);
  return img;
}

}  // namespace tt
