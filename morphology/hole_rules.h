// The rules that every hole filler (byte images and runs, 2D and 3D) shares: which
// background components are holes, and which holes are filled.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tarnic {

// A background component is a hole candidate unless its bounding box reaches the top or
// bottom row and also the left or right column (in 3D also the first or last slice).
inline bool hole_candidate(int64_t minrow, int64_t maxrow, int64_t rows, int64_t mincol,
                           int64_t maxcol, int64_t cols) {
  return (minrow != 0 && maxrow != rows - 1) || (mincol != 0 && maxcol != cols - 1);
}
inline bool hole_candidate(int64_t minslice, int64_t maxslice, int64_t slices, int64_t minrow,
                           int64_t maxrow, int64_t rows, int64_t mincol, int64_t maxcol,
                           int64_t cols) {
  return (minslice != 0 && maxslice != slices - 1) ||
         hole_candidate(minrow, maxrow, rows, mincol, maxcol, cols);
}

// Sizes are unsigned 64-bit: a component may hold more than 2^31 cells.
struct hole {
  uint64_t size;
  int64_t label;
};

// Sets fill[label] = 1 for every candidate but the `keep` largest; a negative keep acts
// as 0. Candidates of equal size come in no fixed order. Reorders `holes`.
inline void holes_select(hole* holes, int64_t count, int32_t keep, uint8_t* fill) {
  const int64_t k = keep < 0 ? 0 : keep;
  if (count <= k) return;
  const int64_t nfill = count - k;
  // Only the smallest nfill matter: a partition is enough, no full sort, and none when all are.
  if (k > 0)
    std::nth_element(holes, holes + (nfill - 1), holes + count,
                     [](const hole& a, const hole& b) { return a.size < b.size; });
  for (int64_t i = 0; i < nfill; ++i) fill[holes[i].label] = 1;
}

}  // namespace tarnic
