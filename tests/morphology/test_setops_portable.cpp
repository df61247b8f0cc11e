// The row set operations in their C++ form (the one built where the assembly selects are not),
// on run types of this file, against bytewise NOT / OR / AND / AND-NOT; and the shifted join the
// run dilations use, against a pixel reference.
#define TARNIC_SETOPS_PORTABLE 1
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "memory/mem.h"
#include "morphology/run_support.h"
#include "morphology/setops_core.h"

namespace {

namespace so = tarnic::setops;
using rt::Mask;

// The layout of a 2D run, as a type of its own: the templates made for it here are this file's.
struct PortRun {
  int32_t row;
  uint16_t columnstart, columnend;
  PortRun* next;
};
struct PortRow {
  PortRun* data;
  int32_t count;
};

// Rows of a mask as rows of maximal runs in blocks of the heap, and back.
struct Rows {
  int32_t cols = 0;
  std::vector<PortRow> rows;
  explicit Rows(const Mask& m) : cols(m.cols), rows(size_t(m.rows)) {
    for (int32_t r = 0; r < m.rows; ++r) {
      std::vector<PortRun> runs;
      for (int32_t c = 0; c < m.cols; ++c)
        if (m.at(r, c) && (c == 0 || !m.at(r, c - 1))) {
          int32_t e = c;
          while (e + 1 < m.cols && m.at(r, e + 1)) ++e;
          runs.push_back(PortRun{7, uint16_t(c), uint16_t(e), nullptr});
        }
      PortRow& row = rows[size_t(r)];
      row.count = int32_t(runs.size());
      row.data = static_cast<PortRun*>(mem_calloc(runs.size() + 1, sizeof(PortRun)));
      std::copy(runs.begin(), runs.end(), row.data);
    }
  }
  ~Rows() {
    for (PortRow& row : rows) mem_free(row.data);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  Mask raster() const {
    Mask m(int32_t(rows.size()), cols);
    for (size_t r = 0; r < rows.size(); ++r)
      for (int32_t i = 0; i < rows[r].count; ++i)
        for (int32_t c = rows[r].data[i].columnstart; c <= rows[r].data[i].columnend; ++c)
          m.at(int32_t(r), c) = 1;
    return m;
  }
  ::testing::AssertionResult holds(const Mask& want) const {
    if (auto ok = rt::rows_maximal_in(rows.data(), int64_t(rows.size()), cols); !ok) return ok;
    if (raster() == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "holds\n" << raster() << "want\n" << want;
  }
};

Mask map2(const Mask& a, const Mask& b, uint8_t (*f)(uint8_t, uint8_t)) {
  Mask m(a.rows, a.cols);
  for (size_t i = 0; i < m.px.size(); ++i) m.px[i] = f(a.px[i], b.px[i]);
  return m;
}

// An odd number of rows, so that rows go through the merges in pairs and one alone.
TEST(RunSetOpsPortable, EqualBytewiseOperations) {
  uint32_t seed = 3;
  for (int32_t cols : {1, 2, 7, 16, 33}) {
    std::vector<Mask> masks{Mask(7, cols, 0), Mask(7, cols, 1)};
    for (double d : {0.3, 0.5, 0.8}) masks.push_back(rt::random_mask(seed++, 7, cols, d, 0));
    masks.push_back(rt::random_mask(seed++, 7, cols, 0.5, 2));
    for (const Mask& ma : masks)
      for (const Mask& mb : masks) {
        SCOPED_TRACE(::testing::Message() << "a\n" << ma << "b\n" << mb);
        const int64_t n = ma.rows;
        Rows b(mb);
        {
          Rows a(ma);
          so::union_rows(a.rows.data(), b.rows.data(), n, cols, "test");
          EXPECT_TRUE(a.holds(map2(ma, mb, [](uint8_t x, uint8_t y) { return uint8_t(x | y); })));
          for (const PortRow& row : a.rows)
            for (int32_t i = 0; i < row.count; ++i) EXPECT_EQ(row.data[i].row, 0);
        }
        {
          Rows a(ma);
          so::difference_rows(a.rows.data(), b.rows.data(), n, cols, "test");
          EXPECT_TRUE(a.holds(map2(ma, mb, [](uint8_t x, uint8_t y) { return uint8_t(x & !y); })));
          EXPECT_TRUE(b.holds(mb));
        }
        {
          Rows a(ma);
          so::intersection_rows(a.rows.data(), b.rows.data(), n, cols, "test");
          EXPECT_TRUE(a.holds(map2(ma, mb, [](uint8_t x, uint8_t y) { return uint8_t(x & y); })));
          so::complement_rows(b.rows.data(), n, cols, "test");
          EXPECT_TRUE(b.holds(mb));
        }
      }
  }
}

// join with shifted keys: every run [cs, ce] of both lists taken as [cs + lo, ce + hi].
TEST(RunSetOpsPortable, ShiftedJoinEqualsThePixelUnion) {
  using K = so::ShiftedKey<PortRun>;
  uint32_t seed = 40;
  for (int32_t lo : {-2, 0, 1})
    for (int32_t hi : {-1, 0, 3})
      for (double d : {0.2, 0.5, 0.8}) {
        const int32_t cols = 48;
        const Mask m = rt::random_mask(seed++, 2, cols, d, 0);
        Rows lists(m);
        std::vector<uint8_t> want(size_t(cols) + 8, 0);  // column c at c + 4
        for (const PortRow& row : lists.rows)
          for (int32_t i = 0; i < row.count; ++i)
            for (int32_t c = row.data[i].columnstart + lo; c <= row.data[i].columnend + hi; ++c)
              want[size_t(c + 4)] = 1;
        std::vector<PortRun> out(size_t(cols) * 2 + 2);
        const PortRow &a = lists.rows[0], &b = lists.rows[1];
        const int32_t n =
            so::join(a.data, a.count, K(lo, hi), b.data, b.count, K(lo, hi), out.data());
        std::vector<uint8_t> got(want.size(), 0);
        for (int32_t i = 0; i < n; ++i) {
          // Columns left of 0 come back cut to 16 bits.
          const int32_t s = int16_t(out[size_t(i)].columnstart),
                        e = int16_t(out[size_t(i)].columnend);
          if (i > 0) {
            EXPECT_GT(s, int16_t(out[size_t(i) - 1].columnend) + 1);
          }
          for (int32_t c = s; c <= e; ++c) got[size_t(c + 4)] = 1;
        }
        EXPECT_EQ(got, want) << m << "lo " << lo << " hi " << hi;
      }
}

}  // namespace
