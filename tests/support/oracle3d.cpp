/*
 * Builds the reference answers that the 3D label tests compare against. A stack-based flood fill
 * labels each foreground component of a byte mask and totals its voxels, exposed faces, runs and
 * bounding box. A seeded generator makes random masks, optionally majority-smoothed into blobs.
 * Further helpers turn masks into hand-made volumes and free them again, and every function here
 * indexes voxels slice-major, then by row, then by column.
 */
#include "support/oracle3d.h"

#include <algorithm>
#include <random>

#include "memory/mem.h"
#include "support/oracle.h"

namespace tt {

Oracle3d oracle_label3d(const uint8_t* mask, int32_t slices, int32_t rows, int32_t cols,
                        int neighbourhood) {
  Oracle3d o;
  o.slices = slices;
  o.rows = rows;
  o.cols = cols;
  // Flat index in slice-major order; e.g. with rows 4 and cols 5, voxel (1, 2, 3) sits at
  // (1*4+2)*5+3 = 33.
  const auto idx = [&](int64_t s, int64_t r, int64_t c) {
    return (size_t(s) * size_t(rows) + size_t(r)) * size_t(cols) + size_t(c);
  };
  // Out-of-range coordinates count as background, so faces and runs at the volume's border need no
  // separate edge cases.
  const auto fg = [&](int64_t s, int64_t r, int64_t c) {
    return s >= 0 && s < slices && r >= 0 && r < rows && c >= 0 && c < cols && mask[idx(s, r, c)];
  };
  o.label.assign(size_t(slices) * size_t(rows) * size_t(cols), -1);
  std::vector<Voxel> stack;
  for (int32_t s0 = 0; s0 < slices; ++s0)
    for (int32_t r0 = 0; r0 < rows; ++r0)
      for (int32_t c0 = 0; c0 < cols; ++c0) {
        // Skips background and voxels already claimed by an earlier component, so ids follow the
        // raster order of each component's first voxel.
        if (!fg(s0, r0, c0) || o.label[idx(s0, r0, c0)] >= 0) continue;
        const int32_t id = int32_t(o.regions.size());
        OracleRegion3d g;
        g.minslice = g.maxslice = s0;
        g.minrow = g.maxrow = r0;
        g.mincol = g.maxcol = c0;
        // Labelling a voxel when it is pushed, not when it is popped, keeps it from entering the
        // stack twice.
        o.label[idx(s0, r0, c0)] = id;
        stack.assign(1, {s0, r0, c0});
        while (!stack.empty()) {
          const Voxel v = stack.back();
          stack.pop_back();
          ++g.voxels;
          g.minslice = std::min(g.minslice, v.s);
          g.maxslice = std::max(g.maxslice, v.s);
          g.minrow = std::min(g.minrow, v.r);
          g.maxrow = std::max(g.maxrow, v.r);
          g.mincol = std::min(g.mincol, v.c);
          g.maxcol = std::max(g.maxcol, v.c);
          // A run starts at every voxel whose left neighbour is background or outside; e.g. the
          // row 0 1 1 0 1 gives two runs.
          if (!fg(v.s, v.r, v.c - 1)) ++g.runs;
          // Each of the six face neighbours that is background or outside adds one face; a lone
          // voxel has surface 6.
          g.surface += !fg(v.s - 1, v.r, v.c) + !fg(v.s + 1, v.r, v.c) + !fg(v.s, v.r - 1, v.c) +
                       !fg(v.s, v.r + 1, v.c) + !fg(v.s, v.r, v.c - 1) + !fg(v.s, v.r, v.c + 1);
          for (int ds = -1; ds <= 1; ++ds)
            for (int dr = -1; dr <= 1; ++dr)
              for (int dc = -1; dc <= 1; ++dc) {
                const int away = (ds != 0) + (dr != 0) + (dc != 0);
                // With 6-neighbourhood only face neighbours, with one nonzero offset, join the
                // component; any other value also admits edge and corner neighbours.
                if (away == 0 || (neighbourhood == 6 && away > 1)) continue;
                if (!fg(v.s + ds, v.r + dr, v.c + dc)) continue;
                int32_t& l = o.label[idx(v.s + ds, v.r + dr, v.c + dc)];
                if (l >= 0) continue;
                l = id;
                stack.push_back({v.s + ds, v.r + dr, v.c + dc});
              }
        }
        o.voxels += g.voxels;
        o.surface += g.surface;
        o.runs += g.runs;
        o.regions.push_back(g);
      }
  return o;
}

std::vector<uint8_t> random_volume(uint32_t seed, int32_t slices, int32_t rows, int32_t cols,
                                   double density, int smoothing) {
  // The same seed and sizes give the same volume, so a failing case can be replayed.
  std::mt19937 gen(seed);
  std::bernoulli_distribution on(density);
  const size_t n = size_t(slices) * size_t(rows) * size_t(cols);
  std::vector<uint8_t> m(n);
  for (auto& v : m) v = on(gen);
  const auto idx = [&](int64_t s, int64_t r, int64_t c) {
    return (size_t(s) * size_t(rows) + size_t(r)) * size_t(cols) + size_t(c);
  };
  for (int pass = 0; pass < smoothing; ++pass) {
    std::vector<uint8_t> t(n);
    for (int32_t s = 0; s < slices; ++s)
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
          // k counts the in-volume cells of the 3 x 3 x 3 block including the voxel itself: 27
          // inside, 8 at a corner.
          int on_count = 0, k = 0;
          for (int ds = -1; ds <= 1; ++ds)
            for (int dr = -1; dr <= 1; ++dr)
              for (int dc = -1; dc <= 1; ++dc) {
                const int64_t ss = s + ds, rr = r + dr, cc = c + dc;
                if (ss < 0 || ss >= slices || rr < 0 || rr >= rows || cc < 0 || cc >= cols)
                  continue;
                on_count += m[idx(ss, rr, cc)];
                ++k;
              }
          // Strict majority, so a tie such as 4 of 8 at a corner turns the voxel off; writing into
          // t keeps each pass reading only the previous pass's values.
          t[idx(s, r, c)] = 2 * on_count > k;
        }
    m.swap(t);
  }
  return m;
}

namespace {

template <class Volume, class RowArray>
Volume make_volume(const uint8_t* mask, int32_t slices, int32_t rows, int32_t cols) {
  Volume v{};
  v.slices = slices;
  v.rows = rows;
  v.cols = cols;
  const size_t nrows = size_t(slices) * size_t(rows);
  v.rowtable = static_cast<RowArray*>(mem_calloc(nrows + 1, sizeof(RowArray)));
  v.slicetable = static_cast<RowArray**>(mem_calloc(size_t(slices) + 1, sizeof(RowArray*)));
  // Rows are stored consecutively slice after slice, so slicetable[s] points at row 0 of slice s
  // inside rowtable.
  for (int32_t s = 0; s < slices; ++s) v.slicetable[s] = v.rowtable + size_t(s) * size_t(rows);
  rows_from_mask(v.rowtable, nrows, mask, cols);
  return v;
}

template <class Volume>
void release_volume(Volume* v) {
  // The final reset zeroes the volume, so a second release finds a null rowtable and skips the row
  // loop.
  if (v->rowtable) {
    for (size_t k = 0; k < size_t(v->slices) * size_t(v->rows); ++k) mem_free(v->rowtable[k].data);
    mem_free(v->rowtable);
  }
  mem_free(v->slicetable);
  mem_free(v->regions.data);
  *v = Volume{};
}

}  // namespace

linesegmentation3d make_ls3d(const uint8_t* mask, int32_t slices, int32_t rows, int32_t cols) {
  return make_volume<linesegmentation3d, linesegment3darray>(mask, slices, rows, cols);
}
linesegmentation3dstat make_ls3dstat(const uint8_t* mask, int32_t slices, int32_t rows,
                                     int32_t cols) {
  return make_volume<linesegmentation3dstat, linesegment3darray>(mask, slices, rows, cols);
}
linesegmentation3dstatbig make_ls3dstatbig(const uint8_t* mask, int32_t slices, int32_t rows,
                                           int32_t cols) {
  return make_volume<linesegmentation3dstatbig, linesegment3dbigarray>(mask, slices, rows, cols);
}

// Each listed voxel sets its byte to 1, and duplicates are harmless; coordinates must lie inside
// the sizes because they index the vector directly.
std::vector<uint8_t> mask_from_voxels(const std::vector<Voxel>& voxels, int32_t slices,
                                      int32_t rows, int32_t cols) {
  std::vector<uint8_t> m(size_t(slices) * size_t(rows) * size_t(cols));
  for (const Voxel& v : voxels)
    m[(size_t(v.s) * size_t(rows) + size_t(v.r)) * size_t(cols) + size_t(v.c)] = 1;
  return m;
}

void release(linesegmentation3d* v) { release_volume(v); }
void release(linesegmentation3dstat* v) { release_volume(v); }
void release(linesegmentation3dstatbig* v) { release_volume(v); }

}  // namespace tt
