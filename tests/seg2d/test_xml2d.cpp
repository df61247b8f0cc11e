// The 2D XML writers on images filled by hand: exact bytes, printed counts, well-formedness,
// and the ERROR line with exit status 1 when the file cannot be created or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "seg2d/xml2d.h"
#include "support/support.h"

namespace {

// One hand-laid run: row, then first and last column (both inclusive, judging by the pixel counts
// below); the columns are cast to whatever column type the image's run uses, so one spec serves
// all three widths.
struct RunSpec {
  int32_t row, cs, ce;
};
// A region's runs in list order; an empty list stands for a record absorbed by a merge.
using RegionSpec = std::vector<RunSpec>;

// An image whose region records and run lists are laid out by hand; the writers read only
// the dimensions, totals and region records, so no row table is built.
template <class Image>
struct HandImage {
  using Region = std::remove_reference_t<decltype(*Image{}.regions.data)>;
  using Run = std::remove_pointer_t<decltype(Region{}.first)>;

  // The outer vectors are sized once before any pointer is taken, and each record's runs are
  // linked only after all its push_backs, so no later reallocation can move a run that `first`,
  // `last` or `next` points to.
  HandImage(int32_t rows, int32_t cols, const std::vector<RegionSpec>& spec) {
    image.rows = rows;
    image.cols = cols;
    runs.resize(spec.size());
    regions.resize(spec.size());
    for (size_t i = 0; i < spec.size(); ++i) {
      for (const RunSpec& s : spec[i]) {
        Run r{};
        r.row = s.row;
        r.columnstart = static_cast<decltype(r.columnstart)>(s.cs);
        r.columnend = static_cast<decltype(r.columnend)>(s.ce);
        runs[i].push_back(r);
      }
      // Chains the runs in spec order; the last run's `next` is set below instead.
      for (size_t k = 0; k + 1 < runs[i].size(); ++k) runs[i][k].next = &runs[i][k + 1];
      // An empty spec leaves the record as `resize` made it, value-initialized with null `first`
      // and `last`, which is how an absorbed record looks to the writers.
      if (!runs[i].empty()) {
        regions[i].first = &runs[i].front();
        regions[i].last = &runs[i].back();
        // The stat labellers link the last run back to its record; the writer must stop at
        // `last` and never follow it.
        regions[i].last->next = reinterpret_cast<Run*>(&regions[i]);
      }
    }
    // The count includes absorbed records; the image totals and per-region statistics stay zero
    // unless a test sets them.
    image.regions.count = static_cast<int32_t>(regions.size());
    // With no records the array pointer is null rather than pointing into an empty vector.
    image.regions.data = regions.empty() ? nullptr : regions.data();
  }
  // A copy would keep `first`, `last` and `next` pointing into the source object's vectors.
  HandImage(const HandImage&) = delete;

  // One run vector per record, in record order; `regions[i]` points into `runs[i]`.
  std::vector<std::vector<Run>> runs;
  std::vector<Region> regions;
  Image image{};
};

// The three writers on the same hand-laid regions, each with its name.
struct WriterCase {
  // The writer's name as it must appear in its ERROR line.
  const char* writer;
  // Calls the writer on this case's image with the given output path.
  std::function<void(const char*)> call;
};
// Builds the same spec in all three widths; the lambdas capture `this`, and since HandImage cannot
// be copied, neither can this struct.
struct EveryWriter {
  EveryWriter(const std::vector<RegionSpec>& spec, int32_t rows, int32_t cols)
      : plain(rows, cols, spec), stat(rows, cols, spec), big(rows, cols, spec) {}
  HandImage<linesegmentation2d> plain;
  HandImage<linesegmentation2dstat> stat;
  HandImage<linesegmentation2dstatbig> big;
  // Declared after the three images, so those are constructed before the lambdas that use them.
  const WriterCase cases[3] = {
      {"linesegmentation2d_write_xml",
       [this](const char* p) { linesegmentation2d_write_xml(&plain.image, p); }},
      {"linesegmentation2dstat_write_xml",
       [this](const char* p) { linesegmentation2dstat_write_xml(&stat.image, p); }},
      {"linesegmentation2dstatbig_write_xml",
       [this](const char* p) { linesegmentation2dstatbig_write_xml(&big.image, p); }},
  };
};

using tt::captured;

// Runs xmllint in its own process; a nonzero status fails the test and shows xmllint's stderr.
void expect_well_formed(const std::string& path) {
  const tt::ProcessResult r = tt::run_process({"/usr/bin/xmllint", "--noout", path});
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
}

// The expected bytes of one run element at three tab levels; `int64_t` lets 32-bit column values
// print exactly as given.
std::string run_xml(int64_t row, int64_t cs, int64_t ce) {
  return "\t\t<linesegment>\n\t\t\t<row>" + std::to_string(row) + "</row>\n\t\t\t<columnstart>" +
         std::to_string(cs) + "</columnstart>\n\t\t\t<columnend>" + std::to_string(ce) +
         "</columnend>\n\t\t</linesegment>\n";
}

// `sizeof kDecl - 1` drops the terminator when used as a prefix length.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Writes the image to a fresh file, checks it with xmllint, returns {file, stdout}.
template <class Image>
std::pair<std::string, std::string> write(void (*writer)(const Image*, const char*),
                                          const Image& image) {
  // A fresh directory per call, so writes never see each other's files; the file is read before
  // the directory goes out of scope.
  tt::TempDir dir;
  const std::string path = dir.file("out.xml");
  // Collects what the writer prints to stdout, which is where the counts go.
  const std::string out = captured([&] { writer(&image, path.c_str()); });
  expect_well_formed(path);
  return {tt::read_file(path), out};
}

// The writer prints the statistics stored in the records and totals, so every value is set by hand
// here.
TEST(Xml2d, StatbigWorkedExampleByteForByte) {
  // Rows 2, cols 3: runs 0..1 in row 0 and 1..2 in row 1 give 2 + 2 = 4 pixels.
  HandImage<linesegmentation2dstatbig> h(2, 3, {{{0, 0, 1}, {1, 1, 2}}});
  h.image.nregions = 1;
  h.image.linesegments = 2;
  h.image.pixels = 4;
  h.image.perimeter = 10;
  auto& r = h.regions[0];
  r.linesegments = 2;
  r.surface = 4;
  r.perimeter = 10;
  // The bounding box prints as minrow, maxrow, mincol, maxcol: "0 1 0 2".
  r.minrow = 0, r.maxrow = 1, r.mincol = 0, r.maxcol = 2;
  const auto [file, out] = write(linesegmentation2dstatbig_write_xml, h.image);
  EXPECT_EQ(file,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<linesegmentation2d rows=\"2\" cols=\"3\" regions=\"1\" linesegments=\"2\" "
            "pixels=\"4\" perimeter=\"10\">\n"
            "\t<region linesegments=\"2\" surface=\"4\" perimeter=\"10\" "
            "boundingbox=\"0 1 0 2\">\n"
            "\t\t<linesegment>\n"
            "\t\t\t<row>0</row>\n"
            "\t\t\t<columnstart>0</columnstart>\n"
            "\t\t\t<columnend>1</columnend>\n"
            "\t\t</linesegment>\n"
            "\t\t<linesegment>\n"
            "\t\t\t<row>1</row>\n"
            "\t\t\t<columnstart>1</columnstart>\n"
            "\t\t\t<columnend>2</columnend>\n"
            "\t\t</linesegment>\n"
            "\t</region>\n"
            "</linesegmentation2d>\n");
  // 1 declaration + 1 root + 1 region open + 2 runs × 5 lines + 1 region close + 1 root close =
  // 15.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 15);
  // Each count line is preceded by a blank line; statbig prints no "foreground" prefix.
  EXPECT_EQ(out,
            "\nnumber of regions = 1\n\nnumber of line segments = 2\n\nnumber of pixels = 4\n"
            "\nperimeter = 10\n");
}

// No records at all: the region array is null and the count is zero for every width.
TEST(Xml2d, EmptyImageInEveryWidth) {
  HandImage<linesegmentation2d> plain(3, 4, {});
  HandImage<linesegmentation2dstat> stat(3, 4, {});
  HandImage<linesegmentation2dstatbig> big(3, 4, {});
  const std::string root0 =
      "<linesegmentation2d rows=\"3\" cols=\"4\" regions=\"0\" linesegments=\"0\" pixels=\"0\" "
      "perimeter=\"0\">\n";
  const std::string end = "</linesegmentation2d>\n";
  auto p = write(linesegmentation2d_write_xml, plain.image);
  // The plain writer's root has no attributes, even with rows and cols set.
  EXPECT_EQ(p.first, kDecl + std::string("<linesegmentation2d>\n") + end);
  // The plain writer prints three counts and no perimeter line.
  EXPECT_EQ(p.second,
            "\nnumber of foreground regions = 0\n\nnumber of foreground line segments = 0\n"
            "\nnumber of foreground pixels = 0\n");
  auto s = write(linesegmentation2dstat_write_xml, stat.image);
  // Stat and statbig write the same root, with zero totals as attributes.
  EXPECT_EQ(s.first, kDecl + root0 + end);
  EXPECT_EQ(s.second,
            "\nnumber of foreground regions = 0\n\nnumber of foreground line segments = 0\n"
            "\nnumber of foreground pixels = 0\n\nforeground perimeter = 0\n");
  auto b = write(linesegmentation2dstatbig_write_xml, big.image);
  EXPECT_EQ(b.first, kDecl + root0 + end);
  EXPECT_EQ(b.second,
            "\nnumber of regions = 0\n\nnumber of line segments = 0\n\nnumber of pixels = 0\n"
            "\nperimeter = 0\n");
}

// Records 1 and 3 are empty, so only two regions are written, and record 2's runs come out in list
// order, not sorted by row.
TEST(Xml2d, PlainSkipsAbsorbedRecordsAndKeepsListOrder) {
  // Record 1 was absorbed by record 2; record 2's list is not in row order after the merge.
  HandImage<linesegmentation2d> h(
      3, 6, {{{0, 0, 0}}, {}, {{0, 4, 5}, {1, 3, 5}, {0, 2, 2}, {2, 2, 4}}, {}});
  const auto [file, out] = write(linesegmentation2d_write_xml, h.image);
  EXPECT_EQ(file, kDecl + std::string("<linesegmentation2d>\n") + "\t<region>\n" +
                      run_xml(0, 0, 0) + "\t</region>\n" + "\t<region>\n" + run_xml(0, 4, 5) +
                      run_xml(1, 3, 5) + run_xml(0, 2, 2) + run_xml(2, 2, 4) + "\t</region>\n" +
                      "</linesegmentation2d>\n");
  // These totals are not set by hand, so the plain writer counts non-empty records and runs
  // itself: 1 + (2 + 3 + 1 + 3) = 10 pixels, 1 + 4 = 5 runs, 2 regions.
  EXPECT_EQ(out,
            "\nnumber of foreground regions = 2\n\nnumber of foreground line segments = 5\n"
            "\nnumber of foreground pixels = 10\n");
}

// Ring: 3 + 2 + 3 = 8 pixels with perimeter 16, plus one pixel with perimeter 4: totals 9 and 20.
TEST(Xml2d, StatGoldenExample) {
  // A ring around one hole pixel, and a single pixel.
  HandImage<linesegmentation2dstat> h(4, 5,
                                      {{{0, 0, 2}, {1, 0, 0}, {1, 2, 2}, {2, 0, 2}}, {{3, 4, 4}}});
  h.image.nregions = 2;
  h.image.linesegments = 5;
  h.image.pixels = 9;
  h.image.perimeter = 20;
  auto& a = h.regions[0];
  a.linesegments = 4, a.surface = 8, a.perimeter = 16;
  a.minrow = 0, a.maxrow = 2, a.mincol = 0, a.maxcol = 2;
  auto& b = h.regions[1];
  b.linesegments = 1, b.surface = 1, b.perimeter = 4;
  b.minrow = 3, b.maxrow = 3, b.mincol = 4, b.maxcol = 4;
  const auto [file, out] = write(linesegmentation2dstat_write_xml, h.image);
  // The expected bytes are kept in a file in the source tree.
  EXPECT_EQ(file, tt::read_file(std::string(TARNIC_SOURCE_DIR) + "/tests/data/stat_ring.xml"));
  EXPECT_EQ(out,
            "\nnumber of foreground regions = 2\n\nnumber of foreground line segments = 5\n"
            "\nnumber of foreground pixels = 9\n\nforeground perimeter = 20\n");
}

// Columns past 32767 (and past 65535 for the 32-bit columns of statbig) come out whole.
TEST(Xml2d, WideColumnsAreWrittenWhole) {
  // 3 + 3 = 6 pixels; 40000 is past 32767, and 65535 is the largest 16-bit unsigned value.
  const RegionSpec wide = {{0, 40000, 40002}, {1, 65533, 65535}};
  const std::string runs = run_xml(0, 40000, 40002) + run_xml(1, 65533, 65535);
  {
    HandImage<linesegmentation2d> h(2, 65536, {wide});
    const auto [file, out] = write(linesegmentation2d_write_xml, h.image);
    EXPECT_EQ(file, kDecl + std::string("<linesegmentation2d>\n\t<region>\n") + runs +
                        "\t</region>\n</linesegmentation2d>\n");
    EXPECT_NE(out.find("pixels = 6\n"), std::string::npos) << out;
  }
  {
    HandImage<linesegmentation2dstat> h(2, 65535, {wide});
    auto& r = h.regions[0];
    // Values beyond the image's two rows are printed unchanged; the writer does not check the
    // bounding box against the dimensions.
    r.minrow = 0, r.maxrow = 65535, r.mincol = 40000, r.maxcol = 65535;
    const auto [file, out] = write(linesegmentation2dstat_write_xml, h.image);
    EXPECT_NE(file.find("boundingbox=\"0 65535 40000 65535\">\n" + runs), std::string::npos);
  }
  {
    // Statbig columns go past 65535; cols 100000 must appear whole in the root.
    HandImage<linesegmentation2dstatbig> h(2, 100000, {{{0, 40000, 40002}, {1, 70000, 99999}}});
    const auto [file, out] = write(linesegmentation2dstatbig_write_xml, h.image);
    EXPECT_NE(file.find("cols=\"100000\""), std::string::npos);
    EXPECT_NE(file.find(run_xml(0, 40000, 40002) + run_xml(1, 70000, 99999)), std::string::npos);
  }
}

TEST(Xml2d, StatbigCountsAboveTwoToTheThirtyOnePrintedWhole) {
  // Every total and region statistic is above 2^31, up to the largest `int64_t`, so any 32-bit
  // narrowing would show in the bytes.
  HandImage<linesegmentation2dstatbig> h(2147483647, 2147483647, {{{2147483646, 0, 2147483646}}});
  h.image.nregions = 2147483648LL;
  h.image.linesegments = 4294967296LL;
  h.image.pixels = 4611686014132420609LL;
  h.image.perimeter = 9223372036854775807LL;
  auto& r = h.regions[0];
  r.linesegments = 3000000000LL;
  r.surface = 4611686014132420609LL;
  r.perimeter = 8589934594LL;
  r.minrow = 0, r.maxrow = 2147483646, r.mincol = 0, r.maxcol = 2147483646;
  const auto [file, out] = write(linesegmentation2dstatbig_write_xml, h.image);
  EXPECT_EQ(file, kDecl +
                      std::string("<linesegmentation2d rows=\"2147483647\" cols=\"2147483647\" "
                                  "regions=\"2147483648\" linesegments=\"4294967296\" "
                                  "pixels=\"4611686014132420609\" "
                                  "perimeter=\"9223372036854775807\">\n"
                                  "\t<region linesegments=\"3000000000\" "
                                  "surface=\"4611686014132420609\" perimeter=\"8589934594\" "
                                  "boundingbox=\"0 2147483646 0 2147483646\">\n") +
                      run_xml(2147483646, 0, 2147483646) + "\t</region>\n</linesegmentation2d>\n");
  EXPECT_EQ(out,
            "\nnumber of regions = 2147483648\n\nnumber of line segments = 4294967296\n"
            "\nnumber of pixels = 4611686014132420609\n\nperimeter = 9223372036854775807\n");
}

TEST(Xml2d, StatUnsignedStatisticsAndNegativeTotals) {
  // The 32-bit unsigned region statistics print without sign; signed totals keep theirs.
  HandImage<linesegmentation2dstat> h(1, 1, {{{0, 0, 0}}});
  // Written as `-2147483647 - 1` because the literal 2147483648 does not fit in `int`.
  h.image.perimeter = -2147483647 - 1;
  // The largest 32-bit unsigned value; a signed print would show it as -1.
  h.regions[0].surface = 4294967295u;
  const auto [file, out] = write(linesegmentation2dstat_write_xml, h.image);
  EXPECT_NE(file.find("perimeter=\"-2147483648\">\n"), std::string::npos);
  EXPECT_NE(file.find("surface=\"4294967295\""), std::string::npos);
  EXPECT_NE(out.find("\nforeground perimeter = -2147483648\n"), std::string::npos);
}

// The test only checks that the output exceeds 3 MiB; element counts are checked by searching the
// written file.
TEST(Xml2d, OutputLargerThanOneBlockIsWrittenWhole) {
  // Many regions, so the file spans several blocks of the writer; counts checked against the
  // number of elements actually written.
  std::vector<RegionSpec> spec;
  // Region i has runs (i, 1..3) and (i + 1, 0..65535), so each region has 3 + 65536 pixels.
  for (int32_t i = 0; i < 40000; ++i) spec.push_back({{i, 1, 3}, {i + 1, 0, 65535}});
  HandImage<linesegmentation2d> h(40001, 65536, spec);
  const auto [file, out] = write(linesegmentation2d_write_xml, h.image);
  size_t regions = 0, runs = 0;
  // "<region>" does not match "</region>", and `++p` steps past each match so every element is
  // counted once.
  for (size_t p = 0; (p = file.find("<region>", p)) != std::string::npos; ++p) ++regions;
  for (size_t p = 0; (p = file.find("<linesegment>", p)) != std::string::npos; ++p) ++runs;
  EXPECT_EQ(regions, 40000u);
  EXPECT_EQ(runs, 80000u);
  EXPECT_GT(file.size(), size_t{3} << 20);
  // The last region (i = 39999) and the root close must end the file intact.
  EXPECT_NE(file.find(run_xml(39999, 1, 3) + run_xml(40000, 0, 65535) + "\t</region>\n" +
                      "</linesegmentation2d>\n"),
            std::string::npos);
  EXPECT_EQ(out,
            "\nnumber of foreground regions = 40000\n\nnumber of foreground line segments = "
            "80000\n\nnumber of foreground pixels = " +
                std::to_string(40000LL * (3 + 65536)) + "\n");
}

// A writer that cannot create or write its file prints its ERROR line, prints no counts and
// ends with exit status 1.
TEST(Xml2d, FailuresEndTheProcessWithTheirStep) {
  // Creating a directory at the name makes the writer's fopen fail there.
  tt::TempDir dir;
  const std::string blocked = dir.file("taken.xml");
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  const EveryWriter every({{{0, 0, 1}}}, 1, 2);
  // /dev/full opens but every write to it fails, so the failing step there is fwrite.
  const std::pair<std::string, const char*> targets[] = {{blocked, "fopen"},
                                                         {"/dev/full", "fwrite"}};
  // 3 writers × 2 targets = 6 death tests.
  for (const WriterCase& c : every.cases) {
    for (const auto& [path, step] : targets) {
      const std::string log = dir.file("stdout.txt");
      // The body runs in a child; stdout goes to a file, since the ERROR line is read from it
      // afterwards and the regex is left empty.
      EXPECT_EXIT(
          {
            if (!std::freopen(log.c_str(), "w", stdout)) std::_Exit(99);
            c.call(path.c_str());
            std::fflush(stdout);
            std::_Exit(0);
          },
          testing::ExitedWithCode(1), "")
          << c.writer << " " << path;
      // The log holding only this line shows that no counts were printed before or after the
      // error.
      EXPECT_EQ(tt::read_file(log),
                std::string("ERROR: ") + c.writer + ": " + step + ": " + path + "\n");
    }
  }
}

// A write that fails part way (a file-size limit) leaves an earlier file at the name byte for
// byte, no new file beside it, the ERROR line and status 1; a symlink at the name is replaced
// by the file, and what it pointed at is untouched.
TEST(Xml2d, OutputReplacesTheNameOnlyWhenWhole) {
  // Enough runs for a file well past the limit.
  std::vector<RunSpec> many;
  // 4000 runs of about a hundred bytes each, far beyond the 64 KiB limit below.
  for (int32_t r = 0; r < 4000; ++r) many.push_back({r, 1, 3});
  const EveryWriter every({many}, 4000, 5);
  for (const WriterCase& c : every.cases) {
    SCOPED_TRACE(c.writer);
    tt::TempDir dir;
    // Used as the name exactly as written; only its presence and contents are checked.
    const std::string xml = dir.file("img.png-100-255-8.xml");
    const std::string earlier =
        std::string(kDecl) + "<linesegmentation2d>\n</linesegmentation2d>\n";
    tt::write_file(xml, earlier);
    // The child runs under a 64 KiB file-size limit, so the writer's fwrite fails part way.
    const tt::ProcessResult r =
        tt::run_child_file_limit(size_t{64} << 10, [&] { c.call(xml.c_str()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("ERROR: ") + c.writer + ": fwrite: " + xml + "\n");
    // The earlier file at the name must still hold its old bytes after the failed write.
    EXPECT_EQ(tt::read_file(xml), earlier);
    // No other entry may be left in the directory.
    EXPECT_EQ(tt::folder_entries(dir.path), std::vector<std::string>{"img.png-100-255-8.xml"});

    const std::string victim = dir.file("victim.txt");
    tt::write_file(victim, "not an XML file\n");
    // The name is replaced by a relative symlink, resolved against the link's own directory, to
    // victim.txt.
    ASSERT_EQ(unlink(xml.c_str()), 0);
    ASSERT_EQ(symlink("victim.txt", xml.c_str()), 0);
    // Stdout is captured only to keep the counts out of the test log.
    captured([&] { c.call(xml.c_str()); });
    struct stat st;
    // `lstat` does not follow the link, so a regular file here means the link itself was replaced.
    ASSERT_EQ(lstat(xml.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(tt::read_file(xml).substr(0, sizeof kDecl - 1), kDecl);
    expect_well_formed(xml);
    // The file the link pointed to must keep its contents.
    EXPECT_EQ(tt::read_file(victim), "not an XML file\n");
  }
}

}  // namespace
