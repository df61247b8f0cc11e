/*
 * Builds the reference labelling, random test masks and hand-made 2D line-segment images for the
 * oracle. oracle_label scans the mask in row-major order and grows each unlabelled foreground
 * pixel into a component with an explicit stack, adding to that component's pixels, perimeter,
 * runs and bounding box and to the image totals. random_mask draws independent pixels, then
 * optionally smooths them with majority passes. make_image fills a zeroed row table through
 * rows_from_mask, and release_image frees each row, the table and the regions, then resets the
 * image.
 */
#include "support/oracle.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include "memory/mem.h"

namespace tt {

Oracle oracle_label(const uint8_t* mask, int32_t rows, int32_t cols, int neighbourhood) {
  Oracle o;
  o.rows = rows;
  o.cols = cols;
  const size_t n = size_t(rows) * size_t(cols);
  o.label.assign(n, -1);
  auto fg = [&](int64_t r, int64_t c) {
    return r >= 0 && r < rows && c >= 0 && c < cols && mask[size_t(r) * size_t(cols) + size_t(c)];
  };
  std::vector<std::pair<int32_t, int32_t>> stack;
  for (int32_t r0 = 0; r0 < rows; ++r0) {
    for (int32_t c0 = 0; c0 < cols; ++c0) {
      // A labelled pixel already belongs to an earlier component, so only unlabelled foreground
      // starts a new one; ids therefore follow scan order.
      if (!fg(r0, c0) || o.label[size_t(r0) * size_t(cols) + size_t(c0)] >= 0) continue;
      const int32_t id = int32_t(o.regions.size());
      OracleRegion reg;
      reg.minrow = reg.maxrow = r0;
      reg.mincol = reg.maxcol = c0;
      // Labelling on push rather than on pop means no pixel enters the stack twice, so each is
      // counted once.
      o.label[size_t(r0) * size_t(cols) + size_t(c0)] = id;
      stack.assign(1, {r0, c0});
      while (!stack.empty()) {
        const auto [r, c] = stack.back();
        stack.pop_back();
        ++reg.pixels;
        reg.minrow = std::min(reg.minrow, r);
        reg.maxrow = std::max(reg.maxrow, r);
        reg.mincol = std::min(reg.mincol, c);
        reg.maxcol = std::max(reg.maxcol, c);
        // A run is counted at its leftmost pixel, whose left neighbour is background or off the
        // image: row "0110" adds one run, at column 1.
        if (!fg(r, c - 1)) ++reg.runs;
        // Each side facing background or the image edge adds one, so a lone pixel adds 4.
        reg.perimeter += !fg(r - 1, c) + !fg(r + 1, c) + !fg(r, c - 1) + !fg(r, c + 1);
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            // With neighbourhood 4, the diagonal steps are skipped.
            if ((dr == 0 && dc == 0) || (neighbourhood == 4 && dr != 0 && dc != 0)) continue;
            if (!fg(r + dr, c + dc)) continue;
            int32_t& l = o.label[size_t(r + dr) * size_t(cols) + size_t(c + dc)];
            if (l >= 0) continue;
            l = id;
            stack.push_back({r + dr, c + dc});
          }
      }
      o.pixels += reg.pixels;
      o.perimeter += reg.perimeter;
      o.runs += reg.runs;
      o.regions.push_back(reg);
    }
  }
  return o;
}

std::vector<uint8_t> random_mask(uint32_t seed, int32_t rows, int32_t cols, double density,
                                 int smoothing) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution on(density);
  std::vector<uint8_t> m(size_t(rows) * size_t(cols));
  for (auto& v : m) v = on(gen);
  for (int pass = 0; pass < smoothing; ++pass) {
    std::vector<uint8_t> t(m.size());
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        int s = 0, k = 0;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            const int32_t rr = r + dr, cc = c + dc;
            if (rr < 0 || rr >= rows || cc < 0 || cc >= cols) continue;
            s += m[size_t(rr) * size_t(cols) + size_t(cc)];
            ++k;
          }
        // The majority counts only cells inside the image, the pixel itself included: a corner has
        // k = 4 and needs s of 3 or more, and a tie becomes background.
        t[size_t(r) * size_t(cols) + size_t(c)] = 2 * s > k;
      }
    m.swap(t);
  }
  return m;
}

namespace {

template <class Image, class RowArray>
Image make_image(const uint8_t* mask, int32_t rows, int32_t cols) {
  Image im{};
  im.rows = rows;
  im.cols = cols;
  // The table has rows + 1 zeroed entries; only the first rows are filled, and only those are
  // freed on release.
  im.rowtable = static_cast<RowArray*>(mem_calloc(size_t(rows) + 1, sizeof(RowArray)));
  rows_from_mask(im.rowtable, size_t(rows), mask, cols);
  return im;
}

template <class Image>
void release_image(Image* im) {
  // A default-made image has no row table, but its regions array is still passed to mem_free.
  if (im->rowtable) {
    for (int32_t r = 0; r < im->rows; ++r) mem_free(im->rowtable[r].data);
    mem_free(im->rowtable);
  }
  mem_free(im->regions.data);
  *im = Image{};
}

}  // namespace

linesegmentation2d make_ls2d(const uint8_t* mask, int32_t rows, int32_t cols) {
  return make_image<linesegmentation2d, linesegment2darray>(mask, rows, cols);
}
linesegmentation2dstat make_ls2dstat(const uint8_t* mask, int32_t rows, int32_t cols) {
  return make_image<linesegmentation2dstat, linesegment2darray>(mask, rows, cols);
}
linesegmentation2dstatbig make_ls2dstatbig(const uint8_t* mask, int32_t rows, int32_t cols) {
  return make_image<linesegmentation2dstatbig, linesegment2dbigarray>(mask, rows, cols);
}

std::vector<uint8_t> mask_from_runs(const RunRows& rows, int32_t cols) {
  std::vector<uint8_t> m(rows.size() * size_t(cols));
  for (size_t r = 0; r < rows.size(); ++r)
    for (const auto& [s, e] : rows[r])
      for (int c = s; c <= e; ++c) m[r * size_t(cols) + size_t(c)] = 1;
  return m;
}

void release(linesegmentation2d* im) { release_image(im); }
void release(linesegmentation2dstat* im) { release_image(im); }
void release(linesegmentation2dstatbig* im) { release_image(im); }

}  // namespace tt
