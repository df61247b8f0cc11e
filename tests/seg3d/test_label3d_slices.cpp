// The slice-by-slice 3D labellers against the stored labellers on the same volume (rows, records
// in order, run lists, statistics) and the flood fill; thresholds; the "|" counts; the calling
// protocol and its refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "seg3d/label3d.h"
#include "seg3d/linesegmentation3d.h"
#include "seg3d/linesegmentation3dstat.h"
#include "support/oracle3d.h"
#include "support/support.h"

namespace {

using tt::captured;
using tt::Voxel;

// Selects the labeller set that sequence() drives. kPlainBin builds a linesegmentation3d, and the
// three stat families build a linesegmentation3dstat. When Volume is linesegmentation3d, the if
// constexpr in sequence() takes the plain branch whatever f is.
enum Family { kPlainBin, kStatByte, kStatShort, kStatBin };

// The input forms of one mask: binary 255/0, 8-bit grey with foreground in 100..200, 16-bit grey
// with foreground in -5..5 (either side outside).
struct Inputs {
  std::vector<uint8_t> bin, grey8;
  std::vector<int16_t> grey16;
};
// The seed drives only the noise inside each class, so the same seed always gives the same inputs.
// Every form marks exactly the voxels of the mask, which lets all families be checked against one
// stored labelling.
Inputs inputs(const std::vector<uint8_t>& mask, uint32_t seed) {
  std::mt19937 gen(seed);
  Inputs in;
  in.bin.resize(mask.size());
  in.grey8.resize(mask.size());
  in.grey16.resize(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    // u is in 0..999. Its parity picks which side of the band a background value falls on, and its
    // remainders spread values inside each range.
    const int u = int(gen() % 1000);
    in.bin[i] = mask[i] ? 255 : 0;
    // Background values never touch 100..200. Odd u gives u % 100 in 0..99, and even u gives 201 +
    // u % 55 in 201..255. For example, u = 37 gives 37 and u = 40 gives 241.
    in.grey8[i] = mask[i] ? uint8_t(100 + u % 101) : uint8_t(u % 2 ? u % 100 : 201 + u % 55);
    // Background values stay outside -5..5 and within int16. Odd u gives -6 - 30u, down to -29976
    // at u = 999. Even u gives 6 + 30u, up to 29976 at u = 998.
    in.grey16[i] = mask[i] ? int16_t(-5 + u % 11) : int16_t(u % 2 ? -6 - u * 30 : 6 + u * 30);
  }
  return in;
}

// rows and regions are the text dumps of the finished volume. out is whatever the labelling calls
// printed while captured, such as the "|" marks.
struct Run3 {
  std::string rows, regions, out;
};

// One family's sequence over all slices; `slices_given` < slices ends early. next gets rows and
// cols of 0, which it must ignore.
template <class Volume>
Run3 sequence(Family f, int n, const Inputs& in, int32_t slices, int32_t rows, int32_t cols,
              int32_t cap, int32_t slices_given = -1) {
  // A negative slices_given means the whole volume is fed. A smaller value stops the next calls
  // after slice slices_given - 1, and the volume is then ended early.
  if (slices_given < 0) slices_given = slices;
  // ss is the size of one slice. It is size_t, so s * ss is computed in size_t when the pointer to
  // slice s is formed.
  const size_t ss = size_t(rows) * size_t(cols);
  // The volume starts zero-initialised, so release() below has a defined object even if first set
  // nothing else.
  Volume v{};
  Run3 res;
  res.out = captured([&] {
    if constexpr (std::is_same_v<Volume, linesegmentation3d>) {
      v = n == 6 ? linesegmentation3d_bin_2_ls_cc6_first(in.bin.data(), rows, cols, 255, 0, slices,
                                                         cap)
                 : linesegmentation3d_bin_2_ls_cc26_first(in.bin.data(), rows, cols, 255, 0, slices,
                                                          cap);
      // Slice 0 is consumed by first. Each next must carry the slice index directly after the one
      // labelled before, which is why the loop starts at 1 and counts up by one.
      for (int32_t s = 1; s < slices_given; ++s)
        n == 6
            ? linesegmentation3d_bin_2_ls_cc6_next(&v, in.bin.data() + s * ss, 0, 0, 255, 0, s, cap)
            : linesegmentation3d_bin_2_ls_cc26_next(&v, in.bin.data() + s * ss, 0, 0, 255, 0, s,
                                                    cap);
      // The end call uses the other neighbourhood's name from the one passed to first. The test
      // relies on end not having to match first, because the rows and regions must still equal the
      // stored labelling.
      n == 6 ? linesegmentation3d_bin_2_ls_cc26_end(&v) : linesegmentation3d_bin_2_ls_cc6_end(&v);
    } else if (f == kStatByte) {
      // The grey families take the same foreground band (100..200 here, -5..5 below) on every call
      // of the sequence.
      v = n == 6 ? linesegmentation3dstat_threshbyte_2_ls_cc6_first(in.grey8.data(), rows, cols,
                                                                    100, 200, slices, cap)
                 : linesegmentation3dstat_threshbyte_2_ls_cc26_first(in.grey8.data(), rows, cols,
                                                                     100, 200, slices, cap);
      for (int32_t s = 1; s < slices_given; ++s)
        n == 6 ? linesegmentation3dstat_threshbyte_2_ls_cc6_next(&v, in.grey8.data() + s * ss, 0, 0,
                                                                 100, 200, s, cap)
               : linesegmentation3dstat_threshbyte_2_ls_cc26_next(&v, in.grey8.data() + s * ss, 0,
                                                                  0, 100, 200, s, cap);
      linesegmentation3dstat_threshshort_2_ls_cc6_end(&v);  // one end for the twelve
    } else if (f == kStatShort) {
      v = n == 6 ? linesegmentation3dstat_threshshort_2_ls_cc6_first(in.grey16.data(), rows, cols,
                                                                     -5, 5, slices, cap)
                 : linesegmentation3dstat_threshshort_2_ls_cc26_first(in.grey16.data(), rows, cols,
                                                                      -5, 5, slices, cap);
      for (int32_t s = 1; s < slices_given; ++s)
        n == 6 ? linesegmentation3dstat_threshshort_2_ls_cc6_next(&v, in.grey16.data() + s * ss, 0,
                                                                  0, -5, 5, s, cap)
               : linesegmentation3dstat_threshshort_2_ls_cc26_next(&v, in.grey16.data() + s * ss, 0,
                                                                   0, -5, 5, s, cap);
      // This is also a cross-family end: a threshbyte end closes a threshshort sequence.
      linesegmentation3dstat_threshbyte_2_ls_cc26_end(&v);
    } else {
      v = n == 6 ? linesegmentation3dstat_bin_2_ls_cc6_first(in.bin.data(), rows, cols, 255, 0,
                                                             slices, cap)
                 : linesegmentation3dstat_bin_2_ls_cc26_first(in.bin.data(), rows, cols, 255, 0,
                                                              slices, cap);
      for (int32_t s = 1; s < slices_given; ++s)
        n == 6 ? linesegmentation3dstat_bin_2_ls_cc6_next(&v, in.bin.data() + s * ss, 0, 0, 255, 0,
                                                          s, cap)
               : linesegmentation3dstat_bin_2_ls_cc26_next(&v, in.bin.data() + s * ss, 0, 0, 255, 0,
                                                           s, cap);
      linesegmentation3dstat_bin_2_ls_cc26_end(&v);
    }
  });
  // The dumps are taken outside captured, so out holds only what the labelling itself printed.
  res.rows = tt::dump_rows3d(v);
  res.regions = tt::dump_regions3d(v);
  tt::release(&v);
  return res;
}

// The stored labelling of the same mask.
template <class Volume>
Run3 stored(const std::vector<uint8_t>& mask, int n, int32_t slices, int32_t rows, int32_t cols,
            int32_t cap) {
  Run3 res;
  // Both branches label a volume that was fully built from the mask beforehand. This is the
  // reference the slice-by-slice runs are compared with.
  Volume v;
  if constexpr (std::is_same_v<Volume, linesegmentation3d>) {
    v = tt::make_ls3d(mask.data(), slices, rows, cols);
    res.out = captured(
        [&] { n == 6 ? linesegmentation3d_cc6(&v, cap) : linesegmentation3d_cc26(&v, cap); });
  } else {
    v = tt::make_ls3dstat(mask.data(), slices, rows, cols);
    res.out = captured([&] {
      n == 6 ? linesegmentation3dstat_cc6(&v, cap) : linesegmentation3dstat_cc26(&v, cap);
    });
  }
  // The reference is itself checked against the flood-fill oracle, so an agreement further down is
  // not just two labellers sharing the same mistake.
  EXPECT_TRUE(tt::agrees_with_oracle3d(v, mask.data(), n));
  res.rows = tt::dump_rows3d(v);
  res.regions = tt::dump_regions3d(v);
  tt::release(&v);
  return res;
}

// Every family and neighbourhood against the stored labelling; the "|" output too where the
// reserves agree (the grey families keep the stored reserves, the binary ones (rows x cols)/2).
void expect_all_agree(const std::vector<uint8_t>& mask, int32_t slices, int32_t rows, int32_t cols,
                      int32_t cap, uint32_t seed) {
  // One set of inputs serves every family and both neighbourhoods, so any difference comes from
  // the labellers and not from the data.
  const Inputs in = inputs(mask, seed);
  for (int n : {6, 26}) {
    SCOPED_TRACE(testing::Message() << "cc" << n);
    const Run3 p = stored<linesegmentation3d>(mask, n, slices, rows, cols, cap);
    const Run3 s = stored<linesegmentation3dstat>(mask, n, slices, rows, cols, cap);
    // The plain family has only a binary input, so it is run once per neighbourhood and compared
    // with the plain stored labelling.
    const Run3 a = sequence<linesegmentation3d>(kPlainBin, n, in, slices, rows, cols, cap);
    EXPECT_EQ(a.rows, p.rows);
    EXPECT_EQ(a.regions, p.regions);
    for (Family f : {kStatByte, kStatShort, kStatBin}) {
      SCOPED_TRACE(testing::Message() << "family " << f);
      const Run3 b = sequence<linesegmentation3dstat>(f, n, in, slices, rows, cols, cap);
      EXPECT_EQ(b.rows, s.rows);
      EXPECT_EQ(b.regions, s.regions);
      // The stat binary family's printed output is left unchecked, because its reserve differs
      // from the stored one, as stated above.
      if (f != kStatBin) {
        EXPECT_EQ(b.out, s.out);
      }
    }
    // The plain family's printed output is compared only in the 6-neighbourhood.
    if (n == 6) {
      EXPECT_EQ(a.out, p.out);
    }
  }
}

TEST(Label3dSlices, EqualsTheStoredLabellingOnRandomVolumes) {
  // A fixed seed makes every failing iteration reproducible from the trace message.
  std::mt19937 gen(20261217);
  for (int iter = 0; iter < 40; ++iter) {
    // Sizes are slices 1..7, rows 1..10 and cols 1..25, so single-slice, single-row and
    // single-column volumes all occur.
    const int32_t slices = 1 + int32_t(gen() % 7), rows = 1 + int32_t(gen() % 10),
                  cols = 1 + int32_t(gen() % 25);
    const double density = (gen() % 100) / 100.0;
    // Every sixth iteration, starting with iteration 0, takes capacity 50000. The others take 0,
    // -1 or -2, so both positive and non-positive capacities are exercised.
    const int32_t cap = iter % 6 == 0 ? 50000 : -int32_t(gen() % 3);
    SCOPED_TRACE(testing::Message() << "iteration " << iter << ": " << slices << "x" << rows << "x"
                                    << cols << " density " << density);
    const auto mask = tt::random_volume(gen(), slices, rows, cols, density, int(gen() % 3));
    expect_all_agree(mask, slices, rows, cols, cap, uint32_t(iter));
    // The loop stops at the first failing iteration so that only one volume's mismatches are
    // reported.
    if (testing::Test::HasFailure()) break;
  }
}

// End to end with the volume builders: building the whole volume and labelling it stored gives
// what the slice-by-slice labellers give.
TEST(Label3dSlices, EqualsBuildingThenLabelling) {
  const int32_t slices = 6, rows = 9, cols = 13;
  for (uint32_t seed : {1u, 2u, 3u}) {
    // Density rises with the seed: 0.3, 0.4 and 0.5 for seeds 1, 2 and 3. The last argument
    // alternates 1, 0, 1.
    const auto mask = tt::random_volume(seed, slices, rows, cols, 0.2 + 0.3 * seed / 3, seed % 2);
    const Inputs in = inputs(mask, seed);
    for (int n : {6, 26}) {
      linesegmentation3d a = linesegmentation3d_bin_2_ls(in.bin.data(), slices, rows, cols, 255, 0);
      linesegmentation3dstat b =
          linesegmentation3dstat_bin_2_ls(in.bin.data(), slices, rows, cols, 255, 0);
      captured([&] {
        // The capacities here (0 for the plain volume, -1 for stat) match those passed to
        // sequence() below, so both sides label under the same capacity.
        n == 6 ? linesegmentation3d_cc6(&a, 0) : linesegmentation3d_cc26(&a, 0);
        n == 6 ? linesegmentation3dstat_cc6(&b, -1) : linesegmentation3dstat_cc26(&b, -1);
      });
      EXPECT_EQ(sequence<linesegmentation3d>(kPlainBin, n, in, slices, rows, cols, 0).regions,
                tt::dump_regions3d(a));
      EXPECT_EQ(sequence<linesegmentation3dstat>(kStatByte, n, in, slices, rows, cols, -1).regions,
                tt::dump_regions3d(b));
      // The stat volume built by the builder must also agree with the flood fill, not just with
      // the sequence.
      EXPECT_TRUE(tt::agrees_with_oracle3d(b, mask.data(), n));
      linesegmentation3d_free(&a);
      linesegmentation3dstat_free(&b);
    }
  }
}

TEST(Label3dSlices, WorkedExamples) {
  // Four slices of 2 x 3: the older runs of two merged regions one after the other.
  const auto four = tt::mask_from_voxels(
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 2}, {2, 0, 2}, {3, 0, 0}, {3, 0, 1}, {3, 0, 2}}, 4,
      2, 3);
  // The short family is used here. The expected text is the same for both neighbourhoods because
  // the 8 voxels are already 6-connected: 7 face contacts give a surface of 8 x 6 - 7 x 2 = 34,
  // and the box is slices 0..3, row 0, cols 0..2.
  const Inputs in = inputs(four, 3);
  for (int n : {6, 26})
    EXPECT_EQ(sequence<linesegmentation3dstat>(kStatShort, n, in, 4, 2, 3, 0).regions,
              "0: 1:0:2-2 0:0:0-0 1:0:0-0 2:0:2-2 2:0:0-0 3:0:0-2 | 8 34 [0,3,0,0,0,2]\n"
              "nregions 1\n");
  // Runs 0..4 and 3..9 in consecutive slices: surface 22 + 30 - 4.
  std::vector<uint8_t> two(20);
  // The volume is 2 slices of 1 row by 10 columns. Columns 3 and 4 overlap between the slices, so
  // the two runs form one region of 12 voxels with box [0,1,0,0,0,9].
  for (int c = 0; c <= 4; ++c) two[size_t(c)] = 1;
  for (int c = 3; c <= 9; ++c) two[size_t(10 + c)] = 1;
  EXPECT_EQ(sequence<linesegmentation3dstat>(kStatBin, 6, inputs(two, 1), 2, 1, 10, 0).regions,
            "0: 0:0:0-4 1:0:3-9 | 12 48 [0,1,0,0,0,9]\nnregions 1\n");
  // 2 x 3 x 3, capacity 0: 6 records; first prints nothing (0 + 4 < 6), next one "|" with the two
  // regions of slice 0 counted (2 + 4 >= 6).
  const auto pair = tt::mask_from_voxels({{0, 0, 0}, {0, 2, 2}, {1, 1, 1}}, 2, 3, 3);
  const Inputs pin = inputs(pair, 2);
  for (Family f : {kStatByte, kStatBin}) {
    // With slices_given 1, only first and end run. The printed output therefore reflects slice 0
    // alone, which stays below the threshold.
    EXPECT_EQ(sequence<linesegmentation3dstat>(f, 6, pin, 2, 3, 3, 0, 1).out, "");
    EXPECT_EQ(sequence<linesegmentation3dstat>(f, 26, pin, 2, 3, 3, 0).out, "|");
  }
  // The plain family repeats the check with the two neighbourhoods swapped, so each neighbourhood
  // is used for both the empty and the "|" outcome.
  EXPECT_EQ(sequence<linesegmentation3d>(kPlainBin, 26, pin, 2, 3, 3, 0, 1).out, "");
  EXPECT_EQ(sequence<linesegmentation3d>(kPlainBin, 6, pin, 2, 3, 3, 0).out, "|");
  // Grey 26-neighbourhood: four corners of one 3 x 3 slice, reserve 4 against 3 records.
  const auto corners = tt::mask_from_voxels({{0, 0, 0}, {0, 0, 2}, {0, 2, 0}, {0, 2, 2}}, 1, 3, 3);
  // The four corners are not adjacent even under 26-neighbourhood, so four regions arise. One
  // growth is expected, shown by a single "|".
  const Run3 c = sequence<linesegmentation3dstat>(kStatByte, 26, inputs(corners, 4), 1, 3, 3, 0);
  EXPECT_EQ(c.out, "|");
  EXPECT_NE(c.regions.find("nregions 4"), std::string::npos);
  // One slice, seven columns, capacity -2: 3 records, reserve 3: one growth to 6.
  std::vector<uint8_t> seven = {1, 0, 1, 0, 1, 0, 1};
  // The foreground columns 0, 2, 4 and 6 are isolated runs, giving four regions against three
  // records. One growth to 6 fits them, so exactly one "|" is printed.
  EXPECT_EQ(sequence<linesegmentation3dstat>(kStatBin, 6, inputs(seven, 5), 1, 1, 7, -2).out, "|");
}

// An end before the last slice: the later rows stay without runs, the regions found so far are
// compacted and linked back.
TEST(Label3dSlices, EndBeforeTheLastSlice) {
  const auto mask = tt::random_volume(11, 5, 4, 6, 0.5, 0);
  // Each slice is 4 x 6 = 24 voxels. head keeps slices 0 and 1 of the mask and zeroes slices 2..4,
  // modelling what a sequence ended after slice 1 has seen.
  std::vector<uint8_t> head(mask.begin(), mask.begin() + 2 * 24);
  head.resize(mask.size());
  const Inputs in = inputs(mask, 9);
  for (int n : {6, 26}) {
    const Run3 s = stored<linesegmentation3dstat>(head, n, 5, 4, 6, 0);
    // The sequence is given the full inputs but stops after two slices. The dump of its later rows
    // must still match the stored labelling of the zeroed tail.
    const Run3 b = sequence<linesegmentation3dstat>(kStatBin, n, in, 5, 4, 6, 0, 2);
    EXPECT_EQ(b.regions, s.regions);
    EXPECT_EQ(b.rows, s.rows);
  }
}

// Both bounds are foreground; 8-bit compares unsigned, 16-bit signed (all bits set is -1).
TEST(Label3dSlices, ThresholdsAreInclusiveAndSigned) {
  // Only 100, 150 and 200 lie in the band, so the single run covers columns 1..3. The values 99,
  // 201 and 255 stay background.
  const uint8_t b[] = {99, 100, 150, 200, 201, 255};
  linesegmentation3dstat v =
      linesegmentation3dstat_threshbyte_2_ls_cc6_first(b, 1, 6, 100, 200, 1, 10);
  linesegmentation3dstat_threshbyte_2_ls_cc6_end(&v);
  EXPECT_EQ(tt::dump_rows3d(v), "0:0: 1-3\n");
  tt::release(&v);
  // -5, -3, 5 and 0xFFFF read as -1 are inside -5..5. -6, 6 and -300 are outside. This leaves runs
  // at 1..2 and 4..5, and the gap at column 3 makes two regions.
  const int16_t s[] = {-6, -5, -3, 6, 5, int16_t(0xFFFF), -300};
  v = linesegmentation3dstat_threshshort_2_ls_cc26_first(s, 1, 7, -5, 5, 1, 10);
  linesegmentation3dstat_threshshort_2_ls_cc26_end(&v);
  EXPECT_EQ(tt::dump_rows3d(v), "0:0: 1-2 4-5\n");
  EXPECT_NE(tt::dump_regions3d(v).find("nregions 2"), std::string::npos);
  tt::release(&v);
  // thresh_low above thresh_high: nothing is foreground.
  v = linesegmentation3dstat_threshbyte_2_ls_cc6_first(b, 1, 6, 200, 100, 1, 10);
  linesegmentation3dstat_threshbyte_2_ls_cc6_end(&v);
  EXPECT_EQ(tt::dump_regions3d(v), "nregions 0\n");
  tt::release(&v);
}

// Sequences of different families interleaved do not disturb each other; a first while a
// sequence of its family is open abandons it without a leak.
TEST(Label3dSlices, InterleavedSequencesAndRestarts) {
  const int32_t slices = 4, rows = 5, cols = 7;
  // ss is one slice of 35 voxels. Unlike in sequence(), these next calls pass the real rows and
  // cols.
  const size_t ss = size_t(rows * cols);
  const auto m1 = tt::random_volume(21, slices, rows, cols, 0.4, 0);
  const auto m2 = tt::random_volume(22, slices, rows, cols, 0.6, 1);
  const Inputs a = inputs(m1, 1), b = inputs(m2, 2);
  const Run3 want1 = stored<linesegmentation3d>(m1, 6, slices, rows, cols, 0);
  const Run3 want2 = stored<linesegmentation3dstat>(m2, 26, slices, rows, cols, 0);
  // r labels the same mask as p, but through the stat family, so it is compared with the stat
  // stored labelling.
  const Run3 want3 = stored<linesegmentation3dstat>(m1, 6, slices, rows, cols, 0);
  linesegmentation3d p{};
  linesegmentation3dstat q{}, r{}, abandoned{};
  captured([&] {
    // This opens a stat binary sequence that r's first below restarts in the same family. After
    // that, abandoned is only released, never ended.
    abandoned =
        linesegmentation3dstat_bin_2_ls_cc6_first(b.bin.data(), rows, cols, 255, 0, slices, 0);
    p = linesegmentation3d_bin_2_ls_cc6_first(a.bin.data(), rows, cols, 255, 0, slices, 0);
    q = linesegmentation3dstat_threshbyte_2_ls_cc26_first(b.grey8.data(), rows, cols, 100, 200,
                                                          slices, 0);
    r = linesegmentation3dstat_bin_2_ls_cc6_first(a.bin.data(), rows, cols, 255, 0, slices, 0);
    // The three open sequences advance slice by slice in alternation. Each must keep its own
    // progress despite the calls in between.
    for (int32_t s = 1; s < slices; ++s) {
      linesegmentation3dstat_threshbyte_2_ls_cc26_next(&q, b.grey8.data() + s * ss, rows, cols, 100,
                                                       200, s, 0);
      linesegmentation3d_bin_2_ls_cc6_next(&p, a.bin.data() + s * ss, rows, cols, 255, 0, s, 0);
      linesegmentation3dstat_bin_2_ls_cc6_next(&r, a.bin.data() + s * ss, rows, cols, 255, 0, s, 0);
    }
    // The ends are mixed across names again: p closes with a cc26 end, and q closes with a
    // threshshort end.
    linesegmentation3dstat_bin_2_ls_cc6_end(&r);
    linesegmentation3d_bin_2_ls_cc26_end(&p);
    linesegmentation3dstat_threshshort_2_ls_cc6_end(&q);
  });
  EXPECT_EQ(tt::dump_regions3d(p), want1.regions);
  EXPECT_EQ(tt::dump_regions3d(q), want2.regions);
  EXPECT_EQ(tt::dump_regions3d(r), want3.regions);
  tt::release(&p);
  tt::release(&q);
  tt::release(&r);
  // The abandoned volume still has to be released by the caller, like a finished one.
  tt::release(&abandoned);
}

// Rows far wider than 30,000 columns: the scratch row, the map and the row blocks are sized by
// the volume (and next's own cols of 0 are ignored).
TEST(Label3dSlices, WideRows) {
  // 40000 columns exceed 30,000. The comparison is the same as in the random test, with capacity
  // 0.
  const int32_t slices = 3, rows = 2, cols = 40000;
  const auto mask = tt::random_volume(31, slices, rows, cols, 0.5, 0);
  expect_all_agree(mask, slices, rows, cols, 0, 7);
}

TEST(Label3dSlices, ProtocolRefusalsEndTheProcess) {
  struct Refusal {
    const char* line;
    std::function<void()> call;
  };
  // The buffers are static so the capture-less lambdas in the cases can refer to them. All values
  // are 0, which is background for fg 255 and outside a 1..1 band.
  static const std::vector<uint8_t> bytes(100, 0);
  static const std::vector<int16_t> shorts(100, 0);
  const Refusal cases[] = {
      {"ERROR: linesegmentation3d_bin_2_ls_cc6_next: first: no labelling in progress for this "
       "volume\n",
       [] {
         linesegmentation3d v{};
         linesegmentation3d_bin_2_ls_cc6_next(&v, bytes.data(), 2, 2, 255, 0, 1, 0);
       }},
      {"ERROR: linesegmentation3dstat_threshbyte_2_ls_cc26_end: first: no labelling in progress "
       "for this volume\n",
       [] {
         linesegmentation3dstat v{};
         linesegmentation3dstat_threshbyte_2_ls_cc26_end(&v);
       }},
      // end closes the sequence: a next after it has no labelling.
      {"ERROR: linesegmentation3dstat_bin_2_ls_cc26_next: first: no labelling in progress for "
       "this volume\n",
       [] {
         linesegmentation3dstat v =
             linesegmentation3dstat_bin_2_ls_cc26_first(bytes.data(), 2, 2, 255, 0, 3, 0);
         linesegmentation3dstat_bin_2_ls_cc26_end(&v);
         linesegmentation3dstat_bin_2_ls_cc26_next(&v, bytes.data(), 2, 2, 255, 0, 1, 0);
       }},
      // A restarted family no longer labels the volume of its abandoned sequence.
      {"ERROR: linesegmentation3d_bin_2_ls_cc26_next: first: no labelling in progress for this "
       "volume\n",
       [] {
         linesegmentation3d v =
             linesegmentation3d_bin_2_ls_cc26_first(bytes.data(), 2, 2, 255, 0, 3, 0);
         // Starting the plain family again, even with the other neighbourhood, ends v's sequence,
         // so the next call on v below is refused.
         linesegmentation3d_bin_2_ls_cc6_first(bytes.data(), 2, 2, 255, 0, 3, 0);
         linesegmentation3d_bin_2_ls_cc26_next(&v, bytes.data(), 2, 2, 255, 0, 1, 0);
       }},
      {"ERROR: linesegmentation3dstat_threshshort_2_ls_cc6_next: slice: should be in "
       "1..slices-1\n",
       [] {
         linesegmentation3dstat v =
             linesegmentation3dstat_threshshort_2_ls_cc6_first(shorts.data(), 2, 2, 1, 1, 3, 0);
         linesegmentation3dstat_threshshort_2_ls_cc6_next(&v, shorts.data(), 2, 2, 1, 1, 3, 0);
       }},
      {"ERROR: linesegmentation3dstat_bin_2_ls_cc6_next: slice: should be in 1..slices-1\n",
       [] {
         linesegmentation3dstat v =
             linesegmentation3dstat_bin_2_ls_cc6_first(bytes.data(), 2, 2, 255, 0, 3, 0);
         linesegmentation3dstat_bin_2_ls_cc6_next(&v, bytes.data(), 2, 2, 255, 0, 0, 0);
       }},
      {"ERROR: linesegmentation3d_bin_2_ls_cc6_next: slice: should follow the slice labelled "
       "before\n",
       [] {
         // After first on slice 0, only slice 1 may follow. Skipping to 2 is refused.
         linesegmentation3d v =
             linesegmentation3d_bin_2_ls_cc6_first(bytes.data(), 2, 2, 255, 0, 4, 0);
         linesegmentation3d_bin_2_ls_cc6_next(&v, bytes.data(), 2, 2, 255, 0, 2, 0);
       }},
      {"ERROR: linesegmentation3d_bin_2_ls_cc26_first: slices: should be in 1..65535\n",
       [] { linesegmentation3d_bin_2_ls_cc26_first(bytes.data(), 2, 2, 255, 0, 0, 0); }},
      {"ERROR: linesegmentation3dstat_threshbyte_2_ls_cc6_first: rows: should be in 1..65535\n",
       [] { linesegmentation3dstat_threshbyte_2_ls_cc6_first(bytes.data(), 0, 2, 1, 1, 2, 0); }},
      {"ERROR: linesegmentation3dstat_threshshort_2_ls_cc26_first: cols: should be in 1..65535\n",
       [] {
         // 65536 is one past the allowed column count. 70000 slices below is refused by the same
         // 1..65535 rule.
         linesegmentation3dstat_threshshort_2_ls_cc26_first(shorts.data(), 1, 65536, 1, 1, 2, 0);
       }},
      {"ERROR: linesegmentation3dstat_bin_2_ls_cc26_first: slices: should be in 1..65535\n",
       [] { linesegmentation3dstat_bin_2_ls_cc26_first(bytes.data(), 1, 1, 255, 0, 70000, 0); }},
      // Bytes neither fg nor bg are refused, as the stored builders refuse them.
      {"ERROR: linesegmentation3d_bin_2_ls_cc6_first: image: bytes should be fg or bg\n",
       [] {
         // The value 7 matches neither fg 255 nor bg 0.
         static const uint8_t odd[] = {255, 7, 255, 0, 7, 7, 0, 255};
         linesegmentation3d_bin_2_ls_cc6_first(odd, 1, 8, 255, 0, 1, 10);
       }},
      {"ERROR: linesegmentation3dstat_bin_2_ls_cc26_next: image: bytes should be fg or bg\n",
       [] {
         static const uint8_t ok[] = {255, 0, 255}, odd[] = {7, 7, 7};
         linesegmentation3dstat v =
             linesegmentation3dstat_bin_2_ls_cc26_first(ok, 1, 3, 255, 0, 2, 10);
         linesegmentation3dstat_bin_2_ls_cc26_next(&v, odd, 1, 3, 255, 0, 1, 10);
       }},
      {"ERROR: linesegmentation3dstat_bin_2_ls_cc6_next: region_capacity: too small for the "
       "image\n",
       [] {
         // With capacity 2, slice 0 already has two regions (columns 0 and 2). Slice 1's middle
         // voxel touches neither under 6-neighbourhood, so a third region is needed and refused.
         static const uint8_t s0[] = {255, 0, 255}, s1[] = {0, 255, 0};
         linesegmentation3dstat v =
             linesegmentation3dstat_bin_2_ls_cc6_first(s0, 1, 3, 255, 0, 2, 2);
         linesegmentation3dstat_bin_2_ls_cc6_next(&v, s1, 1, 3, 255, 0, 1, 2);
       }},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.line);
    // Each call runs through tt::run_child. A case passes only when it gives status 1 and exactly
    // its expected line as output.
    const tt::ProcessResult res = tt::run_child(r.call);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, r.line);
  }
}

}  // namespace
