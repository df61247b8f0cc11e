// The run extraction against a byte-by-byte reading of the same rule, on rows of every length
// around the block size, with fg/bg rows and with bytes that are neither.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "seg2d/runextract.h"

namespace {

using Runs = std::vector<std::pair<int32_t, int32_t>>;

// Skip bg bytes; a run starts at the next byte and continues over the fg bytes after it.
Runs reference(const std::vector<uint8_t>& row, uint8_t fg, uint8_t bg) {
  Runs out;
  const int32_t n = int32_t(row.size());
  for (int32_t x = 0; x < n;) {
    if (row[size_t(x)] == bg) {
      ++x;
      continue;
    }
    const int32_t s = x++;
    while (x < n && row[size_t(x)] == fg) ++x;
    out.push_back({s, x - 1});
  }
  return out;
}

TEST(RunExtract, AgreesWithByteByByteReading) {
  std::mt19937 gen(5);
  for (int iter = 0; iter < 3000; ++iter) {
    const int32_t cols = iter < 300 ? iter : int32_t(gen() % 700);
    const uint8_t fg = uint8_t(gen()), bg = uint8_t(fg + 1 + gen() % 255);
    const int mode = iter % 4;  // density and whether other bytes appear
    std::vector<uint8_t> row(static_cast<size_t>(cols));
    for (auto& v : row) {
      const unsigned u = gen() % 100;
      if (mode == 3 && u < 10)
        v = uint8_t(bg + 1 + gen() % 254) == fg ? uint8_t(bg + 1) : uint8_t(bg + 1 + gen() % 254);
      else
        v = u < unsigned(mode == 0 ? 3 : mode == 1 ? 50 : 97) ? fg : bg;
    }
    Runs got;
    tarnic::extract_runs(row.data(), cols, fg, bg, [&](int32_t s, int32_t e) {
      got.push_back({s, e});
    });
    ASSERT_EQ(got, reference(row, fg, bg)) << "iteration " << iter << ", " << cols << " bytes";
  }
}

TEST(RunExtract, RowsOfOneKind) {
  for (int32_t cols : {1, 63, 64, 65, 128, 1000}) {
    std::vector<uint8_t> all(static_cast<size_t>(cols), 9), none(static_cast<size_t>(cols), 4),
        alt(static_cast<size_t>(cols));
    for (int32_t c = 0; c < cols; ++c) alt[size_t(c)] = c % 2 ? 4 : 9;
    Runs a, b, c;
    tarnic::extract_runs(all.data(), cols, 9, 4, [&](int32_t s, int32_t e) {
      a.push_back({s, e});
    });
    tarnic::extract_runs(none.data(), cols, 9, 4, [&](int32_t s, int32_t e) {
      b.push_back({s, e});
    });
    tarnic::extract_runs(alt.data(), cols, 9, 4, [&](int32_t s, int32_t e) {
      c.push_back({s, e});
    });
    EXPECT_EQ(a, Runs({{0, cols - 1}}));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.size(), size_t((cols + 1) / 2));
    EXPECT_EQ(c, reference(alt, 9, 4));
  }
}

}  // namespace
