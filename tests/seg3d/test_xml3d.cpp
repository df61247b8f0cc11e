// The 3D XML writer on statbig volumes laid out by hand as the labellers leave them: exact
// bytes, the printed totals, well-formedness, and what a failed write leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "seg3d/xml3d.h"
#include "support/support.h"

namespace {

struct Run3 {
  int32_t slice, row, cs, ce;
};
// A region's runs in list order; an empty list stands for a record with a null `first`.
using Region3 = std::vector<Run3>;

// A labelled volume: records in creation order, each with its runs linked from `first` to
// `last` and the back link to the record in `last`'s `next`, as the compaction leaves them.
// The writer reads no row table, so none is built.
struct HandVolume {
  HandVolume(int32_t slices, int32_t rows, int32_t cols, const std::vector<Region3>& spec)
      : runs(spec.size()), regions(spec.size()) {
    volume.slices = slices;
    volume.rows = rows;
    volume.cols = cols;
    for (size_t i = 0; i < spec.size(); ++i) {
      for (const Run3& s : spec[i]) runs[i].push_back({s.slice, s.row, s.cs, s.ce, nullptr});
      for (size_t k = 0; k + 1 < runs[i].size(); ++k) runs[i][k].next = &runs[i][k + 1];
      if (runs[i].empty()) continue;
      region3dstatbig& r = regions[i];
      r.first = r.prevhead = &runs[i].front();
      r.last = r.prevlast = &runs[i].back();
      r.last->next = reinterpret_cast<linesegment3dbig*>(&r);
    }
    volume.regions.count = static_cast<int32_t>(regions.size());
    volume.regions.data = regions.empty() ? nullptr : regions.data();
  }
  HandVolume(const HandVolume&) = delete;
  void stats(size_t i, int64_t linesegments, int64_t vol, int64_t surface,
             std::vector<int32_t> box) {
    region3dstatbig& r = regions[i];
    r.linesegments = linesegments, r.volume = vol, r.surface = surface;
    r.minslice = box[0], r.maxslice = box[1], r.minrow = box[2], r.maxrow = box[3];
    r.mincol = box[4], r.maxcol = box[5];
  }
  void totals(int64_t nregions, int64_t linesegments, int64_t voxels, int64_t surface) {
    volume.nregions = nregions, volume.linesegments = linesegments;
    volume.voxels = voxels, volume.surface = surface;
  }

  std::vector<std::vector<linesegment3dbig>> runs;
  std::vector<region3dstatbig> regions;
  linesegmentation3dstatbig volume{};
};

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string run_xml(const Run3& s) {
  return "\t\t<linesegment>\n\t\t\t<slice>" + std::to_string(s.slice) + "</slice>\n\t\t\t<row>" +
         std::to_string(s.row) + "</row>\n\t\t\t<columnstart>" + std::to_string(s.cs) +
         "</columnstart>\n\t\t\t<columnend>" + std::to_string(s.ce) +
         "</columnend>\n\t\t</linesegment>\n";
}

std::string totals_out(int64_t regions, int64_t runs, int64_t voxels, int64_t surface) {
  return "\nnumber of regions = " + std::to_string(regions) +
         "\n\nnumber of line segments = " + std::to_string(runs) +
         "\n\nnumber of voxels = " + std::to_string(voxels) +
         "\n\nsurface = " + std::to_string(surface) + "\n";
}

// Writes the volume to a fresh file, checks it with xmllint, returns {file, stdout}.
std::pair<std::string, std::string> write(const HandVolume& h) {
  tt::TempDir dir;
  const std::string path = dir.file("volume.xml");
  testing::internal::CaptureStdout();
  linesegmentation3dstatbig_write_xml(&h.volume, path.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  const tt::ProcessResult lint = tt::run_process({"/usr/bin/xmllint", "--noout", path});
  EXPECT_EQ(lint.status, 0) << lint.err;
  return {tt::read_file(path), out};
}

// The U in slice 0 (row 0: columns 0 and 2; row 1: columns 0 to 2): the run of row 1 joins the
// region of column 0 and merges that of column 2, whose list comes first.
TEST(Xml3d, UInOneSliceByteForByte) {
  HandVolume h(1, 2, 3, {{{0, 0, 2, 2}, {0, 0, 0, 0}, {0, 1, 0, 2}}});
  h.stats(0, 3, 5, 22, {0, 0, 0, 1, 0, 2});
  h.totals(1, 3, 5, 22);
  const auto [file, out] = write(h);
  EXPECT_EQ(file,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<linesegmentation3d slices=\"1\" rows=\"2\" cols=\"3\" regions=\"1\" "
            "linesegments=\"3\" voxels=\"5\" surface=\"22\">\n"
            "\t<region linesegments=\"3\" volume=\"5\" surface=\"22\" "
            "boundingbox=\"0 0 0 1 0 2\">\n"
            "\t\t<linesegment>\n"
            "\t\t\t<slice>0</slice>\n"
            "\t\t\t<row>0</row>\n"
            "\t\t\t<columnstart>2</columnstart>\n"
            "\t\t\t<columnend>2</columnend>\n"
            "\t\t</linesegment>\n"
            "\t\t<linesegment>\n"
            "\t\t\t<slice>0</slice>\n"
            "\t\t\t<row>0</row>\n"
            "\t\t\t<columnstart>0</columnstart>\n"
            "\t\t\t<columnend>0</columnend>\n"
            "\t\t</linesegment>\n"
            "\t\t<linesegment>\n"
            "\t\t\t<slice>0</slice>\n"
            "\t\t\t<row>1</row>\n"
            "\t\t\t<columnstart>0</columnstart>\n"
            "\t\t\t<columnend>2</columnend>\n"
            "\t\t</linesegment>\n"
            "\t</region>\n"
            "</linesegmentation3d>\n");
  EXPECT_EQ(out,
            "\nnumber of regions = 1\n\nnumber of line segments = 3\n\nnumber of voxels = 5\n"
            "\nsurface = 22\n");
}

// Two columns of voxels (columns 0 and 2, slices 0 to 2) joined in slice 3 by a run over
// columns 0 to 2, and a lone voxel at column 4. Both merged regions are older than slice 2, so
// the list is m's older runs, d's older runs, m's and d's runs of slice 2, then slice 3: not in
// slice order. The absorbed record is gone from the compacted array.
TEST(Xml3d, MergedRegionGolden) {
  HandVolume h(4, 1, 5,
               {{{0, 0, 2, 2},
                 {1, 0, 2, 2},
                 {0, 0, 0, 0},
                 {1, 0, 0, 0},
                 {2, 0, 2, 2},
                 {2, 0, 0, 0},
                 {3, 0, 0, 2}},
                {{0, 0, 4, 4}}});
  h.stats(0, 7, 9, 38, {0, 3, 0, 0, 0, 2});
  h.stats(1, 1, 1, 6, {0, 0, 0, 0, 4, 4});
  h.totals(2, 8, 10, 44);
  const auto [file, out] = write(h);
  EXPECT_EQ(file,
            tt::read_file(std::string(TARNIC_SOURCE_DIR) + "/tests/data/statbig3d_merged.xml"));
  EXPECT_EQ(out, totals_out(2, 8, 10, 44));
}

TEST(Xml3d, EmptyVolumeGivesThreeLines) {
  HandVolume h(2, 3, 4, {});
  const auto [file, out] = write(h);
  EXPECT_EQ(file, std::string(kDecl) +
                      "<linesegmentation3d slices=\"2\" rows=\"3\" cols=\"4\" regions=\"0\" "
                      "linesegments=\"0\" voxels=\"0\" surface=\"0\">\n"
                      "</linesegmentation3d>\n");
  EXPECT_EQ(out, totals_out(0, 0, 0, 0));
}

// A record with a null `first` writes nothing and the root carries `nregions` as stored; values
// past 32 bits (totals) and past 16 bits (columns, slices) are written whole.
TEST(Xml3d, SkippedRecordsAndFullWidthValues) {
  const Run3 far = {70000, 2147483646, 65536, 2147483646};
  HandVolume h(70001, 2147483647, 2147483647, {{}, {far}, {}});
  h.stats(1, 3000000000LL, 4611686014132420609LL, -1, {70000, 70000, 0, 2147483646, 65536, 65537});
  h.totals(5000000000LL, 4294967296LL, 9223372036854775807LL, -9223372036854775807LL - 1);
  const auto [file, out] = write(h);
  EXPECT_EQ(file, std::string(kDecl) +
                      "<linesegmentation3d slices=\"70001\" rows=\"2147483647\" "
                      "cols=\"2147483647\" regions=\"5000000000\" linesegments=\"4294967296\" "
                      "voxels=\"9223372036854775807\" surface=\"-9223372036854775808\">\n"
                      "\t<region linesegments=\"3000000000\" volume=\"4611686014132420609\" "
                      "surface=\"-1\" boundingbox=\"70000 70000 0 2147483646 65536 65537\">\n" +
                      run_xml(far) + "\t</region>\n</linesegmentation3d>\n");
  EXPECT_EQ(out, totals_out(5000000000LL, 4294967296LL, 9223372036854775807LL,
                            -9223372036854775807LL - 1));
}

// Many blocks' worth of runs with values of every length, against an independent formatting.
TEST(Xml3d, OutputLargerThanOneBlockIsWrittenWhole) {
  std::mt19937 gen(3);
  std::uniform_int_distribution<int32_t> any(0, 2147483647);
  std::vector<Region3> spec(40);
  for (Region3& r : spec)
    for (int k = 0; k < 500; ++k) {
      const int32_t cs = any(gen) >> (gen() % 31);
      r.push_back(
          {any(gen) >> (gen() % 31), any(gen) >> (gen() % 31), cs, cs + int32_t(gen() % 9)});
    }
  HandVolume h(1, 1, 1, spec);
  std::string expected = kDecl;
  expected +=
      "<linesegmentation3d slices=\"1\" rows=\"1\" cols=\"1\" regions=\"0\" linesegments=\"0\" "
      "voxels=\"0\" surface=\"0\">\n";
  for (size_t i = 0; i < spec.size(); ++i) {
    const int64_t v = int64_t(i) * 123456789011LL;
    h.stats(i, v, v + 1, -v, {int32_t(i), 2, 3, 4, 5, int32_t(-i)});
    char tag[256];
    std::snprintf(tag, sizeof tag,
                  "\t<region linesegments=\"%" PRId64 "\" volume=\"%" PRId64 "\" surface=\"%" PRId64
                  "\" boundingbox=\"%d 2 3 4 5 %d\">\n",
                  v, v + 1, -v, int(i), -int(i));
    expected += tag;
    for (const Run3& s : spec[i]) expected += run_xml(s);
    expected += "\t</region>\n";
  }
  expected += "</linesegmentation3d>\n";
  ASSERT_GT(expected.size(), size_t{1} << 20);
  EXPECT_EQ(write(h).first, expected);
}

// A file that cannot be created, written or closed: the ERROR line, no totals, status 1; an
// earlier file at the name stays byte for byte with nothing left beside it, and a symlink at
// the name is replaced, not followed.
TEST(Xml3d, FailedWritesLeaveTheNameAsItWas) {
  tt::TempDir dir;
  std::vector<Run3> many;
  for (int32_t r = 0; r < 2000; ++r) many.push_back({r % 7, r, 1, 3});
  HandVolume h(7, 2000, 5, {many});
  h.totals(1, 2000, 6000, 100);
  auto write_to = [&](const std::string& path) {
    return [&h, path] { linesegmentation3dstatbig_write_xml(&h.volume, path.c_str()); };
  };
  const std::string folder = dir.file("taken.xml");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::pair<std::string, const char*> targets[] = {{folder, "fopen"},
                                                         {"/dev/full", "fwrite"}};
  for (const auto& [path, step] : targets) {
    SCOPED_TRACE(path);
    const tt::ProcessResult r = tt::run_child(write_to(path));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("ERROR: linesegmentation3dstatbig_write_xml: ") + step + ": " +
                         path + "\n");
  }

  const std::string xml = dir.file("volume.xml");
  const std::string earlier = std::string(kDecl) + "<linesegmentation3d>\n</linesegmentation3d>\n";
  tt::write_file(xml, earlier);
  const tt::ProcessResult r = tt::run_child_file_limit(size_t{64} << 10, write_to(xml));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR: linesegmentation3dstatbig_write_xml: fwrite: " + xml + "\n");
  EXPECT_EQ(tt::read_file(xml), earlier);
  EXPECT_EQ(tt::folder_entries(dir.path), (std::vector<std::string>{"taken.xml", "volume.xml"}));

  const std::string victim = dir.file("victim.txt");
  tt::write_file(victim, "not an XML file\n");
  ASSERT_EQ(unlink(xml.c_str()), 0);
  ASSERT_EQ(symlink("victim.txt", xml.c_str()), 0);
  const tt::ProcessResult ok = tt::run_child(write_to(xml));
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, totals_out(1, 2000, 6000, 100));
  struct stat st;
  ASSERT_EQ(lstat(xml.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(tt::read_file(xml).substr(0, sizeof kDecl - 1), kDecl);
  EXPECT_EQ(tt::run_process({"/usr/bin/xmllint", "--noout", xml}).status, 0);
  EXPECT_EQ(tt::read_file(victim), "not an XML file\n");
}

}  // namespace
