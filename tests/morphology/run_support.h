// Helpers of the run morphology tests: binary masks as the pixel reference, their line-segment
// images, and the check that rows hold maximal runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "containers/records.h"
#include "morphology/structelem.h"
#include "seg2d/linesegmentation2dstat.h"
#include "support/oracle.h"
#include "support/support.h"

namespace rt {

struct Mask {
  int32_t rows = 0, cols = 0;
  std::vector<uint8_t> px;  // 0/1, row after row
  Mask() = default;
  Mask(int32_t r, int32_t c, uint8_t v = 0) : rows(r), cols(c), px(size_t(r) * size_t(c), v) {}
  uint8_t at(int32_t r, int32_t c) const { return px[size_t(r) * size_t(cols) + size_t(c)]; }
  uint8_t& at(int32_t r, int32_t c) { return px[size_t(r) * size_t(cols) + size_t(c)]; }
  bool inside(int64_t r, int64_t c) const { return r >= 0 && r < rows && c >= 0 && c < cols; }
  bool operator==(const Mask& o) const { return rows == o.rows && cols == o.cols && px == o.px; }
};

inline std::ostream& operator<<(std::ostream& os, const Mask& m) {
  os << m.rows << "x" << m.cols << "\n";
  for (int32_t r = 0; r < m.rows; ++r) {
    for (int32_t c = 0; c < m.cols; ++c) os << (m.at(r, c) ? '#' : '.');
    os << "\n";
  }
  return os;
}

// From text rows of '#' (foreground) and '.'.
inline Mask mask_of(const std::vector<std::string>& rows) {
  Mask m(int32_t(rows.size()), rows.empty() ? 0 : int32_t(rows[0].size()));
  for (int32_t r = 0; r < m.rows; ++r)
    for (int32_t c = 0; c < m.cols; ++c) m.at(r, c) = rows[size_t(r)][size_t(c)] == '#';
  return m;
}

inline Mask random_mask(uint32_t seed, int32_t rows, int32_t cols, double density, int smoothing) {
  Mask m(rows, cols);
  m.px = tt::random_mask(seed, rows, cols, density, smoothing);
  return m;
}

inline linesegmentation2dstat to_ls(const Mask& m) {
  return tt::make_ls2dstat(m.px.data(), m.rows, m.cols);
}

inline Mask raster(const linesegmentation2dstat& img) {
  Mask m(img.rows, img.cols);
  if (!m.px.empty()) linesegmentation2dstat_ls_2_bin(&img, 1, 0, m.px.data());
  return m;
}

// Every row of a row table (2D images and 3D volumes alike): increasing, non-touching runs
// within 0..cols-1, and its array holds them.
template <class RowArray>
::testing::AssertionResult rows_maximal_in(const RowArray* rows, int64_t nrows, int32_t cols) {
  for (int64_t k = 0; k < nrows; ++k) {
    const RowArray& row = rows[k];
    if (row.count < 0 || (row.count > 0 && !row.data))
      return ::testing::AssertionFailure() << "row " << k << " count " << row.count;
    for (int32_t i = 0; i < row.count; ++i) {
      const int32_t s = row.data[i].columnstart, e = row.data[i].columnend;
      if (s > e || e >= cols)
        return ::testing::AssertionFailure() << "row " << k << " run " << s << "-" << e;
      if (i > 0 && s <= int32_t(row.data[i - 1].columnend) + 1)
        return ::testing::AssertionFailure() << "row " << k << " runs touch at " << s;
    }
  }
  return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult rows_maximal(const linesegmentation2dstat& img) {
  return rows_maximal_in(img.rowtable, img.rows, img.cols);
}

// The image's rows against a mask: maximal runs with exactly the mask's pixels.
inline ::testing::AssertionResult holds(const linesegmentation2dstat& img, const Mask& want) {
  ::testing::AssertionResult ok = rows_maximal(img);
  if (!ok) return ok;
  const Mask got = raster(img);
  if (!(got == want)) return ::testing::AssertionFailure() << "got\n" << got << "want\n" << want;
  return ::testing::AssertionSuccess();
}

// An element: its member mask and centre.
struct Elem {
  Mask m;
  int32_t cr, cc;
};

// The byte element of e. Its constructor keeps the centre inside the element; a centre column
// outside it (which the run conversion takes, the byte dilation does not) is set afterwards.
inline structelem to_structelem(const Elem& e, uint8_t member = 1) {
  const bool outside = e.m.cols > 0 && (e.cc < 0 || e.cc >= e.m.cols);
  structelem s = structelem_alloc(e.m.rows, e.m.cols, e.cr, outside ? 0 : e.cc);
  s.centercol = e.cc;
  for (int32_t r = 0; r < e.m.rows; ++r)
    for (int32_t c = 0; c < e.m.cols; ++c) s.rowtable[r][c] = e.m.at(r, c) ? member : 0;
  return s;
}

// Pixel references: dilation (outside contributes nothing) and erosion (outside is foreground).
inline Mask ref_dilate(const Mask& img, const Elem& e) {
  Mask out(img.rows, img.cols);
  for (int32_t r = 0; r < img.rows; ++r)
    for (int32_t c = 0; c < img.cols; ++c)
      for (int32_t er = 0; er < e.m.rows && !out.at(r, c); ++er)
        for (int32_t ec = 0; ec < e.m.cols; ++ec) {
          const int64_t y = int64_t(r) + er - e.cr, x = int64_t(c) + ec - e.cc;
          if (e.m.at(er, ec) && img.inside(y, x) && img.at(int32_t(y), int32_t(x))) {
            out.at(r, c) = 1;
            break;
          }
        }
  return out;
}
inline Mask ref_erode(const Mask& img, const Elem& e) {
  Mask out(img.rows, img.cols, 1);
  for (int32_t r = 0; r < img.rows; ++r)
    for (int32_t c = 0; c < img.cols; ++c)
      for (int32_t er = 0; er < e.m.rows && out.at(r, c); ++er)
        for (int32_t ec = 0; ec < e.m.cols; ++ec) {
          const int64_t y = int64_t(r) + er - e.cr, x = int64_t(c) + ec - e.cc;
          if (e.m.at(er, ec) && img.inside(y, x) && !img.at(int32_t(y), int32_t(x))) {
            out.at(r, c) = 0;
            break;
          }
        }
  return out;
}

}  // namespace rt

namespace rt {

// Rows of the widest image the 16-bit columns allow: runs at column 0 and at the last column,
// around 64-column boundaries, a stretch of single pixels, noise, an empty and a full row.
inline Mask wide_mask(uint32_t seed) {
  const int32_t cols = 65535;
  Mask m = random_mask(seed, 5, cols, 0.5, 0);
  for (int32_t c = 0; c < cols; ++c) {
    m.at(0, c) = c < 3 || c == 63 || c == 64 || (c >= 127 && c <= 128) || c >= cols - 2 ||
                 (c >= cols - 400 && c % 2 == 0);
    m.at(3, c) = 0;
    m.at(4, c) = 1;
  }
  return m;
}

// convert() returns the dump of what it converted, or ends the process with an "ERROR: " line:
// want is the one or the other.
template <class Convert>
void expect_conversion(Convert convert, const std::string& want) {
  if (want.rfind("ERROR: ", 0) == 0) {
    const tt::ProcessResult r = tt::run_child([&] { convert(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, want);
  } else {
    EXPECT_EQ(convert(), want);
  }
}

}  // namespace rt
