// The 2D labellers at their limits: rows wider than 30,000 columns, refused dimensions and
// capacities (each ends the process with an "ERROR: " line and status 1).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/support.h"
#include "seg2d/label2d.h"
#include "support/oracle.h"

namespace {

// Rows far wider than 30,000 columns: the row reserve is large enough for a heap to map it on
// its own, and its shrink after the row must leave the linked runs where they are.
TEST(Label2dLimits, WideImage) {
  const int32_t rows = 7, cols = 40000;
  std::vector<uint8_t> mask = tt::random_mask(99, rows, cols, 0.5, 0);
  for (int32_t c = 0; c < cols; c += 3) mask[size_t(3) * cols + size_t(c)] = 1;
  std::vector<uint8_t> bin(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) bin[i] = mask[i] ? 255 : 0;
  for (int n : {4, 8}) {
    linesegmentation2d a =
        n == 4 ? linesegmentation2d_bin_2_ls_cc4(bin.data(), rows, cols, 255, 0, 100000)
               : linesegmentation2d_bin_2_ls_cc8(bin.data(), rows, cols, 255, 0, 100000);
    EXPECT_TRUE(tt::agrees_with_oracle(a, mask.data(), n));
    linesegmentation2dstat b =
        n == 4 ? linesegmentation2dstat_bin_2_ls_cc4(bin.data(), rows, cols, 255, 0, 100000)
               : linesegmentation2dstat_bin_2_ls_cc8(bin.data(), rows, cols, 255, 0, 100000);
    EXPECT_TRUE(tt::agrees_with_oracle(b, mask.data(), n));
    EXPECT_EQ(tt::dump_rows(a), tt::dump_rows(b));
    tt::release(&a);
    tt::release(&b);
  }
  // The widest row the 16-bit columns allow, all foreground but for every other pixel.
  std::vector<uint8_t> alt(65535);
  for (size_t c = 0; c < alt.size(); ++c) alt[c] = c % 2 ? 0 : 1;
  linesegmentation2dstat c =
      linesegmentation2dstat_threshbyte_2_ls_cc8(alt.data(), 1, 65535, 1, 1, 40000);
  EXPECT_EQ(c.nregions, 32768);
  EXPECT_TRUE(tt::agrees_with_oracle(c, alt.data(), 8));
  tt::release(&c);
}

struct Refusal {
  const char* line;
  std::function<void()> call;
};

TEST(Label2dLimits, RefusalsEndTheProcess) {
  static std::vector<uint8_t> bytes(70000, 0);
  static std::vector<int16_t> shorts(70000, 0);
  // Three separate pixels in one row.
  static std::vector<uint8_t> three = {1, 0, 1, 0, 1};
  const Refusal cases[] = {
      {"ERROR: linesegmentation2d_bin_2_ls_cc8: cols: width should be <= 65535\n",
       [] { linesegmentation2d_bin_2_ls_cc8(bytes.data(), 1, 65536, 255, 0, 0); }},
      {"ERROR: linesegmentation2d_bin_2_ls_cc4: cols: width should be <= 65535\n",
       [] { linesegmentation2d_bin_2_ls_cc4(bytes.data(), 1, 70000, 255, 0, 0); }},
      {"ERROR: linesegmentation2dstat_bin_2_ls_cc4: cols: width should be <= 65535\n",
       [] { linesegmentation2dstat_bin_2_ls_cc4(bytes.data(), 1, 70000, 255, 0, 0); }},
      {"ERROR: linesegmentation2dstat_threshbyte_2_ls_cc8: rows: height should be <= 65535\n",
       [] { linesegmentation2dstat_threshbyte_2_ls_cc8(bytes.data(), 65536, 1, 1, 1, 0); }},
      {"ERROR: linesegmentation2dstat_threshshort_2_ls_cc4: rows: height should be <= 65535\n",
       [] { linesegmentation2dstat_threshshort_2_ls_cc4(shorts.data(), 70000, 1, 1, 1, 0); }},
      {"ERROR: linesegmentation2d_bin_2_ls_cc4: rows: height should not be negative\n",
       [] { linesegmentation2d_bin_2_ls_cc4(bytes.data(), -1, 5, 255, 0, 0); }},
      {"ERROR: linesegmentation2dstat_bin_2_ls_cc8: cols: width should not be negative\n",
       [] { linesegmentation2dstat_bin_2_ls_cc8(bytes.data(), 1, -5, 255, 0, 0); }},
      {"ERROR: linesegmentation2dstat_threshshort_2_ls_cc8: cols: width should be <= 65535\n",
       [] { linesegmentation2dstat_threshshort_2_ls_cc8(shorts.data(), 1, 70000, 1, 1, 0); }},
      {"ERROR: linesegmentation2d_cc4: region_capacity: too small for the image\n",
       [] {
         linesegmentation2d im = tt::make_ls2d(three.data(), 1, 5);
         linesegmentation2d_cc4(&im, 2);
       }},
      {"ERROR: linesegmentation2dstat_cc8: region_capacity: too small for the image\n",
       [] {
         linesegmentation2dstat im = tt::make_ls2dstat(three.data(), 1, 5);
         linesegmentation2dstat_cc8(&im, 1);
       }},
      {"ERROR: linesegmentation2dstatbig_cc8: region_capacity: too small for the image\n",
       [] {
         linesegmentation2dstatbig im = tt::make_ls2dstatbig(three.data(), 1, 5);
         linesegmentation2dstatbig_cc8(&im, 2);
       }},
      {"ERROR: linesegmentation2d_bin_2_ls_cc8: region_capacity: too small for the image\n",
       [] { linesegmentation2d_bin_2_ls_cc8(three.data(), 1, 5, 1, 0, 2); }},
      {"ERROR: linesegmentation2dstat_threshbyte_2_ls_cc4: region_capacity: too small for the "
       "image\n",
       [] { linesegmentation2dstat_threshbyte_2_ls_cc4(three.data(), 1, 5, 1, 1, 2); }},
      // (1 - region_capacity) x rows records cannot be counted in 32 bits.
      {"ERROR: linesegmentation2d_cc8: region_capacity: capacity too large\n",
       [] {
         linesegmentation2d im = tt::make_ls2d(three.data(), 1, 5);
         linesegmentation2d_cc8(&im, INT32_MIN);
       }},
      {"ERROR: linesegmentation2dstat_bin_2_ls_cc8: region_capacity: capacity too large\n",
       [] { linesegmentation2dstat_bin_2_ls_cc8(bytes.data(), 3, 5, 1, 0, -1073741824); }},
      // Bytes that are neither fg nor bg would give a row more runs than it can hold.
      {"ERROR: linesegmentation2d_bin_2_ls_cc4: image: bytes should be fg or bg\n",
       [] {
         static const uint8_t odd[] = {7, 7, 7, 7, 7};
         linesegmentation2d_bin_2_ls_cc4(odd, 1, 5, 1, 0, 100);
       }},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.line);
    const tt::ProcessResult res = tt::run_child(r.call);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, r.line);
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// A capacity that can be counted but not allocated.
TEST(Label2dLimits, UnobtainableCapacityEndsTheProcess) {
  const tt::ProcessResult res = tt::run_child([] {
    linesegmentation2dstatbig im = tt::make_ls2dstatbig(nullptr, 0, 0);
    im.rows = 1;
    linesegmentation2dstatbig_cc8(&im, -(INT32_MAX - 1));
  });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "ERROR: linesegmentation2dstatbig_cc8: mem_calloc: out of memory\n");
}
#endif

}  // namespace
