// The command-line program as a process: usage, argument echo and normalisation, the three
// modes' standard output, the mode-0 XML file against a flood-fill oracle, refusals and a
// failed write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "support/support.h"

namespace {

using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

// Runs the program under test with its own path as argv[0] and the given arguments after it, and
// returns its status and captured output.
tt::ProcessResult cli(const Args& args) {
  Args argv = {tt::cli_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return tt::run_process(argv);
}

void expect_well_formed(const std::string& path) {
  // xmllint --noout prints nothing for a good file and exits non-zero on a parse error, so status
  // 0 means the file is well formed.
  const tt::ProcessResult r = tt::run_process({"/usr/bin/xmllint", "--noout", path});
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
}

// The first output of every run: the path, then the normalised mode, thresh_low, thresh_high,
// neighbourhood, iterations and auto_realloc in usage order.
std::string echo(const std::string& path, const std::string& numbers) {
  return "\narguments: " + path + " " + numbers + "\n";
}

// A grey image drawn with '#' for 255 and '.' for 0, one string per row.
void write_drawing(const std::string& path, const std::vector<std::string>& rows) {
  std::vector<uint8_t> px;
  for (const auto& r : rows)
    for (char c : r) px.push_back(c == '#' ? 255 : 0);
  // The width is taken from the first row, so every row must have the same length.
  tt::write_grey8(path, static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), px);
}

const std::string kThresholding = "\nthresholding png to line segments\n";
const std::string kCalculating = "\ncalculating connected components on line segments\n";
const std::string kCreating = "\ncreating an xml file that lists the regions\n";

// The block printed after the XML is written: regions, runs, pixels and perimeter, each summed
// over all regions.
std::string totals(int64_t regions, int64_t runs, int64_t pixels, int64_t perimeter) {
  return "\nnumber of regions = " + std::to_string(regions) +
         "\n\nnumber of line segments = " + std::to_string(runs) +
         "\n\nnumber of pixels = " + std::to_string(pixels) +
         "\n\nperimeter = " + std::to_string(perimeter) + "\n";
}

// With no arguments the usage goes to standard output, the status is 1 and standard error stays
// empty.
TEST(Cli, UsageByteForByteWithStatusOne) {
  const tt::ProcessResult r = cli({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\ntarnic image.png mode thresh_low thresh_high cc_neighborhood time_iterations "
            "auto_realloc\n"
            "\nimage.png : a greyscale png image\n"
            "\nmode : 0 : creates an xml file that lists the regions\n"
            "\n       1 : times connected components on binary image\n"
            "\n       2 : times connected components on line segments\n"
            "\nthresh_low thresh_high : pixels with thresh_low <= intensity <= thresh_high are "
            "selected\n"
            "\ncc_neighborhood : neighborhood used for connected components, 4 or 8\n"
            "\ntime_iterations : number of iterations connected components is run (to get "
            "accurate timing results)\n"
            "\nauto_realloc : array for regions is reallocated in blocks of auto_realloc*rows "
            "cells\n\n");
  EXPECT_EQ(r.err, "");
}

// The echo is checked on a missing file, so that every mode stops at its reader right after
// announcing it; the echo and the announcement must have reached the output before the exit.
TEST(Cli, EchoOfNormalisedArguments) {
  tt::TempDir dir;
  // The path is never created, so each mode's reader fails at fopen.
  const std::string p = dir.file("missing.png");
  const std::string mode0 =
      kThresholding + "ERROR: linesegmentation2dstatbig_png_threshbyte_bin_2_ls: fopen: " + p +
      "\n";
  const std::string mode1 = "\nreading png\nERROR: greyscale_png_2_bytematrix: fopen: " + p + "\n";
  const std::string mode2 =
      kThresholding + "ERROR: linesegmentation2d_png_threshbyte_bin_2_ls: fopen: " + p + "\n";
  // The cases show the rules: mode is 0 unless it is 1 or 2; thresholds take the leading decimal
  // integer ("12.9" to 12, "0x20" to 0) and clamp to 0..255; the neighbourhood is 8 unless it is
  // exactly 4; iterations take the absolute value; auto_realloc takes the absolute value, with 0
  // becoming 1; leading blanks and a plus sign are accepted, and extra arguments are ignored.
  const struct {
    Args args;
    std::string numbers;
    // Refers to one of the three expected tails, chosen by the normalised mode.
    const std::string& rest;
  } cases[] = {
      {{}, "0 128 255 8 100 3", mode0},
      {{"7", "-5", "300", "6", "-20", "0"}, "0 0 255 8 20 1", mode0},
      {{"1"}, "1 128 255 8 100 3", mode1},
      {{"2"}, "2 128 255 8 100 3", mode2},
      {{"3"}, "0 128 255 8 100 3", mode0},
      {{"-1"}, "0 128 255 8 100 3", mode0},
      {{"abc"}, "0 128 255 8 100 3", mode0},
      {{"  +2xyz"}, "2 128 255 8 100 3", mode2},
      {{"4294967297"}, "0 128 255 8 100 3", mode0},
      {{"0", "300", "-5"}, "0 255 0 8 100 3", mode0},
      {{"0", "12.9", "0x20"}, "0 12 0 8 100 3", mode0},
      {{"0", "1", "2", "4"}, "0 1 2 4 100 3", mode0},
      {{"0", "1", "2", " 4"}, "0 1 2 4 100 3", mode0},
      {{"0", "1", "2", "6"}, "0 1 2 8 100 3", mode0},
      {{"0", "1", "2", "0"}, "0 1 2 8 100 3", mode0},
      {{"0", "1", "2", "44"}, "0 1 2 8 100 3", mode0},
      {{"0", "1", "2", "-4"}, "0 1 2 8 100 3", mode0},
      {{"1", "1", "2", "4", "-20"}, "1 1 2 4 20 3", mode1},
      {{"1", "1", "2", "4", "0"}, "1 1 2 4 0 3", mode1},
      {{"1", "1", "2", "4", "x"}, "1 1 2 4 0 3", mode1},
      {{"0", "1", "2", "4", "5", "0"}, "0 1 2 4 5 1", mode0},
      {{"0", "1", "2", "4", "5", "-2"}, "0 1 2 4 5 2", mode0},
      {{"0", "1", "2", "4", "5", "-2", "9", "anything"}, "0 1 2 4 5 2", mode0},
      // Beyond the 32-bit range the values saturate.
      {{"0", "1", "2", "4", "99999999999", "-2147483648"}, "0 1 2 4 2147483647 2147483647", mode0},
  };
  // Each run must end with status 1 after the echo, the mode's announcement and its reader's ERROR
  // line; shown puts each raw argument in brackets so that blanks stay visible in a failure
  // message.
  for (const auto& c : cases) {
    Args args = {p};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const tt::ProcessResult r = cli(args);
    std::string shown;
    for (const auto& a : c.args) shown += " [" + a + "]";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, echo(p, c.numbers) + c.rest) << shown;
  }
}

// One case per check of the PNG readers, in each mode (each mode has its own reader).
TEST(Cli, RefusalsOfEveryReader) {
  tt::TempDir dir;
  // Builds a 3x2 PNG description; in the PNG standard, colour type 0 is grey and 2 is RGB.
  auto spec = [](int depth, int color, bool interlaced, bool trns) {
    tt::PngSpec s;
    s.width = 3;
    s.height = 2;
    s.bit_depth = depth;
    s.color_type = color;
    s.interlaced = interlaced;
    s.trns = trns;
    return s;
  };
  const struct {
    std::string name;
    tt::PngSpec spec;  // width 0: no PNG written
    std::string step;
  } files[] = {
      {"missing.png", tt::PngSpec{}, "fopen"},
      {"short.png", tt::PngSpec{}, "png_check_sig"},
      {"text.png", tt::PngSpec{}, "png_check_sig"},
      {"interlaced.png", spec(8, 0, true, true), "png_get_IHDR: should not be interlaced"},
      {"trns.png", spec(8, 0, false, true), "png_get_tRNS: should not contain alpha channel"},
      {"rgb.png", spec(8, 2, false, false), "png_get_IHDR: color type should be grey"},
      {"deep.png", spec(16, 0, false, false), "png_get_IHDR: bit depth should be <= 8"},
  };
  // The interlaced file also carries tRNS, yet its expected message is about interlacing, so the
  // interlace check must come before the transparency check.
  for (const auto& f : files) {
    const std::string path = dir.file(f.name);
    // Four bytes are shorter than the 8-byte PNG signature, and plain text does not match it; both
    // fail at png_check_sig.
    if (f.name == "short.png") tt::write_file(path, "\x89PNG");
    if (f.name == "text.png") tt::write_file(path, "not a png file at all");
    if (f.spec.width) {
      // RGB needs three samples per pixel; all 6 pixels get the value 200.
      const int channels = f.spec.color_type == 2 ? 3 : 1;
      tt::write_png(path, f.spec, std::vector<uint16_t>(6 * channels, 200));
    }
    const struct {
      const char* mode;
      const char* reader;
      std::string announcement;
    } modes[] = {{"0", "linesegmentation2dstatbig_png_threshbyte_bin_2_ls", kThresholding},
                 {"1", "greyscale_png_2_bytematrix", "\nreading png\n"},
                 {"2", "linesegmentation2d_png_threshbyte_bin_2_ls", kThresholding}};
    // Every file is run in all three modes, because each mode reports the failure under its own
    // reader name and announcement.
    for (const auto& m : modes) {
      const tt::ProcessResult r = cli({path, m.mode});
      EXPECT_EQ(r.status, 1) << f.name << " mode " << m.mode;
      EXPECT_EQ(r.out, echo(path, std::string(m.mode) + " 128 255 8 100 3") + m.announcement +
                           "ERROR: " + m.reader + ": " + f.step + ": " + path + "\n")
          << f.name << " mode " << m.mode;
    }
  }
}

// A file that breaks off inside its image data ends the process inside the PNG library's
// reading; the echo and the announcement are on the output already.
TEST(Cli, DamagedFileKeepsTheEchoAndFails) {
  tt::TempDir dir;
  const std::string good = dir.file("good.png"), cut = dir.file("cut.png");
  std::vector<uint8_t> px(64 * 64);
  // Varied values keep the image data from compressing to almost nothing, so cutting at half the
  // bytes lands inside it.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 % 251);
  tt::write_grey8(good, 64, 64, px);
  const std::string bytes = tt::read_file(good);
  tt::write_file(cut, bytes.substr(0, bytes.size() / 2));
  const std::pair<std::string, std::string> modes[] = {
      {"0", kThresholding}, {"1", "\nreading png\n"}, {"2", kThresholding}};
  for (const auto& [mode, announcement] : modes) {
    const tt::ProcessResult r = cli({cut, mode});
    // Only a non-zero status is required, because the library's own error ends the process; the
    // head check shows that the earlier output was flushed before reading began.
    EXPECT_NE(r.status, 0) << "mode " << mode;
    const std::string head = echo(cut, mode + " 128 255 8 100 3") + announcement;
    EXPECT_EQ(r.out.substr(0, head.size()), head) << "mode " << mode;
    EXPECT_NE(r.err, "") << "mode " << mode;
  }
}

// A timing value with six decimals, as the timed modes print it.
const std::string kMs = "[0-9]+\\.[0-9]{6} ms";

// The whole expected output of mode 1; the capture group takes the run of "|" marks between the
// thresholding line and the mean line.
std::regex mode1_output(const std::string& echoed, int iterations) {
  return std::regex("\narguments: " + echoed + "\n\nreading png\n\nread png in " + kMs +
                    "\n\nthresholded image to binary image in " + kMs +
                    "\n([|]*)\ncalculated connected components on binary image in " + kMs +
                    " \\(averaged over " + std::to_string(iterations) + " iterations\\)\n\n");
}

std::regex mode2_output(const std::string& echoed, int iterations) {
  return std::regex("\narguments: " + echoed + "\n\nthresholding png to line segments\n" +
                    "\nthresholded png to line segments in " + kMs + "\n([|]*)" +
                    "\ncalculated connected components on line segments in " + kMs +
                    " \\(averaged over " + std::to_string(iterations) + " iterations\\)\n\n");
}

struct TimedRun {
  std::string out;
  std::string marks;  // the "|" printed by the labellings, between the timing lines
};

// Runs a timed mode (rest: the arguments after the path, the mode first) and checks that it
// succeeds with exactly its lines; echoed is what the echo shows after the path.
TimedRun timed_run(const std::string& path, const Args& rest, const std::string& echoed,
                   int iterations) {
  Args args = {path};
  args.insert(args.end(), rest.begin(), rest.end());
  const tt::ProcessResult r = cli(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string shown = path + " " + echoed;
  const std::regex re =
      rest[0] == "1" ? mode1_output(shown, iterations) : mode2_output(shown, iterations);
  std::smatch m;
  // regex_match requires the entire output to match, so any extra line fails the run.
  if (!std::regex_match(r.out, m, re)) {
    ADD_FAILURE() << "unexpected output:" << r.out.substr(0, 600);
    // A marker that no real string of marks can equal, so the caller's mark check fails too.
    return {r.out, "<no match>"};
  }
  return {r.out, m[1].str()};
}

// Mode 1 reports reading, thresholding and the mean; mode 2 reading with thresholding and the
// mean. Each labelling prints its own "|" per growth of the region array: 2 x 7 pixels with
// auto_realloc 1 start at 2 records and grow twice before row 0 (reserve (7+1)/2 = 4) and not
// before row 1 (1 region in use + 4 < 6), so every iteration prints "||".
TEST(Cli, TimedModesOutputAndGrowthMarksPerIteration) {
  tt::TempDir dir;
  const std::string p = dir.file("small.png");
  write_drawing(p, {"##.....", "#..##.."});
  // Negative iteration counts show that their absolute value is used; the trailing "extra"
  // argument is ignored.
  const struct {
    std::string mode;
    int iterations;
    std::string it_arg;
  } cases[] = {{"1", 3, "3"}, {"1", 1, "-1"}, {"2", 3, "3"}, {"2", 5, "-5"}};
  for (const auto& c : cases) {
    for (const std::string nb : {"4", "8"}) {
      const TimedRun t = timed_run(
          p, {c.mode, "128", "255", nb, c.it_arg, "1", "extra"},
          c.mode + " 128 255 " + nb + " " + std::to_string(c.iterations) + " 1", c.iterations);
      // Two marks per iteration: for example, 3 iterations give "||||||", with both 4 and 8
      // neighbours.
      EXPECT_EQ(t.marks, std::string(2 * c.iterations, '|')) << "mode " << c.mode;
    }
  }
}

// No iteration: nothing is labelled and the mean is shown as 0. Without foreground
// (thresh_low above thresh_high) an image without runs is labelled.
TEST(Cli, ZeroIterationsAndNoForeground) {
  tt::TempDir dir;
  const std::string p = dir.file("small.png");
  write_drawing(p, {"##.....", "#..##.."});
  for (const std::string mode : {"1", "2"}) {
    const TimedRun zero = timed_run(p, {mode, "128", "255", "8", "0"}, mode + " 128 255 8 0 3", 0);
    EXPECT_EQ(zero.marks, "");
    EXPECT_NE(zero.out.find(" in 0.000000 ms (averaged over 0 iterations)\n\n"), std::string::npos);
    // 200 above 100 selects no pixel; the run must still succeed with the same lines.
    timed_run(p, {mode, "200", "100", "4", "2"}, mode + " 200 100 4 2 3", 2);
  }
}

// Rows wider than 32767 columns: column positions must not go negative anywhere.
TEST(Cli, VeryWideImageInTimedModes) {
  tt::TempDir dir;
  const std::string p = dir.file("wide.png");
  // 40000 columns exceed 32767, the largest signed 16-bit value. Foreground stripes are 7 columns
  // wide and shift by one stripe per row, so runs join across rows; the last nine columns (39991
  // to 39999) are all foreground, so a run reaches the final column.
  const int w = 40000, h = 3;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x / 7 + y) % 3 != 0 || x > 39990) px[static_cast<size_t>(y) * w + x] = 255;
  tt::write_grey8(p, w, h, px);
  // Only success and the exact line format are checked for this image.
  for (const std::string mode : {"1", "2"})
    for (const std::string nb : {"4", "8"})
      timed_run(p, {mode, "128", "255", nb, "2"}, mode + " 128 255 " + nb + " 2 3", 2);
}

// --- mode 0 -------------------------------------------------------------------------------

const std::string kWorkedXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<linesegmentation2d rows=\"2\" cols=\"3\" regions=\"1\" linesegments=\"2\" pixels=\"4\" "
    "perimeter=\"10\">\n"
    "\t<region linesegments=\"2\" surface=\"4\" perimeter=\"10\" boundingbox=\"0 1 0 2\">\n"
    "\t\t<linesegment>\n\t\t\t<row>0</row>\n\t\t\t<columnstart>0</columnstart>\n"
    "\t\t\t<columnend>1</columnend>\n\t\t</linesegment>\n"
    "\t\t<linesegment>\n\t\t\t<row>1</row>\n\t\t\t<columnstart>1</columnstart>\n"
    "\t\t\t<columnend>2</columnend>\n\t\t</linesegment>\n"
    "\t</region>\n"
    "</linesegmentation2d>\n";

// Mode 0 prints all three announcements, then the totals, then one more blank line.
std::string mode0_output(const std::string& echoed, const std::string& totals_text) {
  return "\narguments: " + echoed + "\n" + kThresholding + kCalculating + kCreating + totals_text +
         "\n";
}

TEST(Mode0, DefaultNameAndWorkedExample) {
  tt::TempDir dir;
  const std::string p = dir.file("worked.png");
  // One region under both neighbourhoods: runs 0..1 in row 0 and 1..2 in row 1 share column 1. It
  // has 4 pixels, and its perimeter is 4*4 minus 2 for each of the 3 shared edges, which gives 10;
  // the bounding box is rows 0..1, columns 0..2.
  write_drawing(p, {"##.", ".##"});
  for (const char* nb : {"4", "8"}) {
    // Without further arguments the defaults apply, including neighbourhood 8; the 4 case passes
    // its neighbourhood explicitly.
    const tt::ProcessResult r = nb[0] == '8' ? cli({p}) : cli({p, "0", "128", "255", "4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, mode0_output(p + " 0 128 255 " + nb + " 100 3", totals(1, 2, 4, 10)));
    EXPECT_EQ(r.err, "");
    // The output name appends -low-high-neighbourhood.xml to the whole input path, extension
    // included.
    const std::string xml = p + "-128-255-" + nb + ".xml";
    EXPECT_EQ(tt::read_file(xml), kWorkedXml);
    expect_well_formed(xml);
  }
}

TEST(Mode0, PathWithFoldersAndSpaces) {
  tt::TempDir dir;
  const std::string sub = dir.file("a folder");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((sub + "/deeper still").c_str(), 0755), 0);
  const std::string p = sub + "/deeper still/my image.png";
  write_drawing(p, {"##.", ".##"});
  // Spaces and nested folders must pass through into the output name unchanged.
  const tt::ProcessResult r = cli({p, "0", "100", "255", "4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, mode0_output(p + " 0 100 255 4 100 3", totals(1, 2, 4, 10)));
  const std::string xml = p + "-100-255-4.xml";
  EXPECT_EQ(tt::read_file(xml), kWorkedXml);
  expect_well_formed(xml);
}

TEST(Mode0, LongPathNamesItsOutputAfterTheWholePath) {
  tt::TempDir dir;
  std::string p = dir.path;
  // Eight folders with 200-character names make a path of more than 1600 bytes.
  for (int i = 0; i < 8; ++i) {
    p += "/" + std::string(200, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
  }
  p += "/x.png";
  write_drawing(p, {"#"});
  // The neighbourhood defaults to 8, so the name ends in -8.xml; a one-pixel image gives one
  // region with bounding box 0 0 0 0.
  const tt::ProcessResult r = cli({p, "0", "1", "255"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string xml = p + "-1-255-8.xml";
  EXPECT_NE(tt::read_file(xml).find("boundingbox=\"0 0 0 0\""), std::string::npos);
  expect_well_formed(xml);
}

TEST(Mode0, ThreshLowAboveThreshHighGivesNoRegions) {
  tt::TempDir dir;
  const std::string p = dir.file("worked.png");
  write_drawing(p, {"##.", ".##"});
  // No value satisfies 200 <= v <= 100, so the XML holds only the top element, with every count at
  // 0.
  const tt::ProcessResult r = cli({p, "0", "200", "100"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, mode0_output(p + " 0 200 100 8 100 3", totals(0, 0, 0, 0)));
  const std::string xml = p + "-200-100-8.xml";
  EXPECT_EQ(tt::read_file(xml),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<linesegmentation2d rows=\"2\" cols=\"3\" regions=\"0\" linesegments=\"0\" "
            "pixels=\"0\" perimeter=\"0\">\n"
            "</linesegmentation2d>\n");
  expect_well_formed(xml);
}

// A folder where the output file would go: the writer's ERROR line, no totals, status 1.
TEST(Mode0, WriteFailureEndsWithErrorAndStatusOne) {
  tt::TempDir dir;
  const std::string p = dir.file("worked.png");
  write_drawing(p, {"##.", ".##"});
  const std::string xml = p + "-128-255-8.xml";
  // A directory at the output name makes the writer's fopen fail, so the totals are never printed.
  ASSERT_EQ(mkdir(xml.c_str(), 0755), 0);
  const tt::ProcessResult r = cli({p});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\narguments: " + p + " 0 128 255 8 100 3\n" + kThresholding + kCalculating +
                       kCreating + "ERROR: linesegmentation2dstatbig_write_xml: fopen: " + xml +
                       "\n");
}

// A write of the XML that fails part way (a file-size limit, with SIGXFSZ as the shell leaves
// it) leaves the file of an earlier run byte for byte and nothing beside it; a symlink at the
// name is replaced by the XML and the file it pointed at is untouched.
TEST(Mode0, OutputReplacesTheNameOnlyWhenWhole) {
  tt::TempDir dir;
  const std::string p = dir.file("img.png");
  // Foreground in every even column of 64 rows gives 32 one-pixel-wide stripes, each a region of
  // 64 runs, so the XML is far larger than 32 KiB.
  std::vector<std::string> stripes(64, std::string(64, '.'));
  for (auto& row : stripes)
    for (size_t c = 0; c < row.size(); c += 2) row[c] = '#';
  write_drawing(p, stripes);
  const std::string xml = p + "-100-255-8.xml";
  const Args args = {p, "0", "100", "255"};
  ASSERT_EQ(cli(args).status, 0);
  const std::string earlier = tt::read_file(xml);
  // The earlier file must be larger than the 16 KiB limit used below, so the limited run cannot
  // write a whole copy.
  ASSERT_GT(earlier.size(), size_t{32} << 10);
  const Names entries = tt::folder_entries(dir.path);

  const std::string cmd = tt::cli_path();
  const tt::ProcessResult r = tt::run_child_file_limit(
      size_t{16} << 10,
      [&] {
        // execl replaces the child; _exit(127) runs only if the exec fails.
        execl(cmd.c_str(), cmd.c_str(), p.c_str(), "0", "100", "255", nullptr);
        _exit(127);
      },
      true);
  EXPECT_EQ(r.status, 1);
  // The writer names fwrite as the failing step and reports the final XML path.
  EXPECT_EQ(r.out, echo(p, "0 100 255 8 100 3") + kThresholding + kCalculating + kCreating +
                       "ERROR: linesegmentation2dstatbig_write_xml: fwrite: " + xml + "\n");
  // The earlier file is unchanged byte for byte and the folder has the same entries, so no partial
  // file is left beside it.
  EXPECT_EQ(tt::read_file(xml), earlier);
  EXPECT_EQ(tt::folder_entries(dir.path), entries);

  const std::string victim = dir.file("victim.txt");
  tt::write_file(victim, "keep me\n");
  ASSERT_EQ(unlink(xml.c_str()), 0);
  // The XML name now holds a symlink to victim.txt; a successful run must leave a regular file
  // there and victim.txt unchanged.
  ASSERT_EQ(symlink("victim.txt", xml.c_str()), 0);
  EXPECT_EQ(cli(args).status, 0);
  struct stat st;
  ASSERT_EQ(lstat(xml.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(tt::read_file(xml), earlier);
  EXPECT_EQ(tt::read_file(victim), "keep me\n");
}

// Results that cannot reach standard output are a failed run, in every mode.
TEST(Cli, StandardOutputThatCannotBeWrittenEndsWithStatusOne) {
  tt::TempDir dir;
  const std::string p = dir.file("worked.png");
  write_drawing(p, {"##.", ".##"});
  const std::string cmd = tt::cli_path();
  for (const char* mode : {"0", "1", "2"}) {
    SCOPED_TRACE(mode);
    const tt::ProcessResult r = tt::run_child([&] {
      // Standard output goes to /dev/full before the exec, so every write to it fails with ENOSPC;
      // the program must report this on standard error from its fflush in main.
      if (!std::freopen("/dev/full", "w", stdout)) _exit(126);
      execl(cmd.c_str(), cmd.c_str(), p.c_str(), mode, "128", "255", "8", "1", nullptr);
      _exit(127);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ERROR: main: fflush: " + std::string(std::strerror(ENOSPC)) + ": standard output\n");
  }
}

// --- mode 0 against a flood-fill oracle ---------------------------------------------------

struct Region {
  std::vector<std::tuple<int, int, int>> runs;  // sorted (row, columnstart, columnend)
  int64_t linesegments = 0, surface = 0, perimeter = 0;
  int minrow = 0, maxrow = 0, mincol = 0, maxcol = 0;
  // Ordering by runs alone puts both region lists in the same order; distinct regions never share
  // a run.
  bool operator<(const Region& o) const { return runs < o.runs; }
  bool operator==(const Region& o) const {
    return runs == o.runs && linesegments == o.linesegments && surface == o.surface &&
           perimeter == o.perimeter && minrow == o.minrow && maxrow == o.maxrow &&
           mincol == o.mincol && maxcol == o.maxcol;
  }
};

// Labels foreground pixels by depth-first search with an explicit stack over 4 or 8 neighbours. It
// then derives each region's runs, bounding box, surface and 4-neighbour perimeter from its
// pixels.
std::vector<Region> flood_fill(const std::vector<uint8_t>& fg, int w, int h, int nb) {
  std::vector<int> label(fg.size(), -1);
  std::vector<Region> out;
  // Pixels are scanned in row-major order, so region ids follow the position of each region's
  // first pixel.
  for (int start = 0; start < w * h; ++start) {
    if (!fg[start] || label[start] >= 0) continue;
    const int id = static_cast<int>(out.size());
    std::vector<int> stack = {start};
    // A pixel is labelled when it is pushed, not when it is popped, so it never enters the stack
    // twice.
    label[start] = id;
    std::vector<int> pixels;
    while (!stack.empty()) {
      const int q = stack.back();
      stack.pop_back();
      pixels.push_back(q);
      const int y = q / w, x = q % w;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // With nb 4, the four diagonal offsets are skipped.
          if ((dx == 0 && dy == 0) || (nb == 4 && dx != 0 && dy != 0)) continue;
          const int yy = y + dy, xx = x + dx;
          if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
          const int n = yy * w + xx;
          if (fg[n] && label[n] < 0) {
            label[n] = id;
            stack.push_back(n);
          }
        }
    }
    Region r;
    // Sorting the indices puts the pixels in row-major order, so a run shows up as consecutive
    // indices.
    std::sort(pixels.begin(), pixels.end());
    r.minrow = h, r.mincol = w, r.maxrow = -1, r.maxcol = -1;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const int y = pixels[i] / w, x = pixels[i] % w;
      r.minrow = std::min(r.minrow, y), r.maxrow = std::max(r.maxrow, y);
      r.mincol = std::min(r.mincol, x), r.maxcol = std::max(r.maxcol, x);
      // A run starts at the first pixel, after a gap in the indices, or at column 0, because the
      // last pixel of one row and the first of the next are consecutive. For example, with w = 3,
      // indices 2 and 3 are (0,2) and (1,0), and x == 0 splits them.
      const bool begins = i == 0 || pixels[i - 1] != pixels[i] - 1 || x == 0;
      if (begins) r.runs.emplace_back(y, x, x);
      // Moves the current run's end to this pixel; for a new run, this sets the end equal to the
      // start.
      std::get<2>(r.runs.back()) = x;
      const int nbrs[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
      for (const auto& d : nbrs) {
        const int yy = y + d[0], xx = x + d[1];
        // Counts each side that touches the image border or a pixel outside this region.
        if (yy < 0 || yy >= h || xx < 0 || xx >= w || label[yy * w + xx] != id) ++r.perimeter;
      }
    }
    r.surface = static_cast<int64_t>(pixels.size());
    r.linesegments = static_cast<int64_t>(r.runs.size());
    out.push_back(r);
  }
  // Sorted by runs so the order matches parse_regions and does not depend on label order.
  std::sort(out.begin(), out.end());
  return out;
}

// Finds key from pos onward, moves pos past it and parses the integer that follows; stoll stops at
// the closing quote or tag. A missing key fails the test and returns -1.
int64_t number_after(const std::string& s, const std::string& key, size_t& pos) {
  pos = s.find(key, pos);
  EXPECT_NE(pos, std::string::npos) << key;
  if (pos == std::string::npos) return -1;
  pos += key.size();
  return std::stoll(s.substr(pos, 24));
}

// Reads back the regions of the file's fixed layout.
std::vector<Region> parse_regions(const std::string& xml) {
  std::vector<Region> out;
  size_t pos = 0;
  while ((pos = xml.find("\t<region ", pos)) != std::string::npos) {
    // Each region's body runs up to its closing tag; starting at "\t<region " keeps the top
    // element's attributes out of it.
    const size_t end = xml.find("\t</region>\n", pos);
    const std::string body = xml.substr(pos, end - pos);
    Region r;
    size_t p = 0;
    // Attributes are read in file order (linesegments, surface, perimeter), and p advances so each
    // search starts after the previous one.
    r.linesegments = number_after(body, "linesegments=\"", p);
    r.surface = number_after(body, "surface=\"", p);
    r.perimeter = number_after(body, "perimeter=\"", p);
    // 13 is the length of boundingbox=" ; the four numbers are minrow maxrow mincol maxcol, as in
    // the worked example's "0 1 0 2".
    p = body.find("boundingbox=\"") + 13;
    std::sscanf(body.c_str() + p, "%d %d %d %d", &r.minrow, &r.maxrow, &r.mincol, &r.maxcol);
    // Reads every run of the region; sorting them afterwards keeps the comparison independent of
    // their order in the file.
    while (body.find("<row>", p) != std::string::npos) {
      const int row = static_cast<int>(number_after(body, "<row>", p));
      const int cs = static_cast<int>(number_after(body, "<columnstart>", p));
      const int ce = static_cast<int>(number_after(body, "<columnend>", p));
      r.runs.emplace_back(row, cs, ce);
    }
    std::sort(r.runs.begin(), r.runs.end());
    out.push_back(r);
    pos = end;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Mode0, RegionsMatchFloodFill) {
  tt::TempDir dir;
  // The fixed seed 7 makes the random images the same on every run.
  std::mt19937 gen(7);
  const struct {
    // The shapes include a single column, a single row and a 40000-column image wider than 32767.
    int w, h;
    double density;
  } shapes[] = {{53, 37, 0.5}, {61, 40, 0.62}, {1, 30, 0.5}, {30, 1, 0.5}, {40000, 3, 0.55}};
  int n = 0;
  for (const auto& s : shapes) {
    std::vector<uint8_t> grey(static_cast<size_t>(s.w) * s.h);
    std::uniform_int_distribution<int> value(0, 255);
    for (auto& v : grey) v = static_cast<uint8_t>(value(gen));
    // low is chosen so that about a density share of values falls in low..255. For example,
    // density 0.5 gives 255 - 127 = 128, which selects values 128..255.
    const int low = 255 - static_cast<int>(s.density * 255);
    std::vector<uint8_t> fg(grey.size());
    for (size_t i = 0; i < grey.size(); ++i) fg[i] = grey[i] >= low;
    const std::string p = dir.file("random" + std::to_string(n++) + ".png");
    tt::write_grey8(p, s.w, s.h, grey);
    for (int nb : {4, 8}) {
      const std::vector<Region> expected = flood_fill(fg, s.w, s.h, nb);
      const tt::ProcessResult r =
          cli({p, "0", std::to_string(low), "255", std::to_string(nb), "1", "1"});
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string xml = p + "-" + std::to_string(low) + "-255-" + std::to_string(nb) + ".xml";
      expect_well_formed(xml);
      const std::vector<Region> got = parse_regions(tt::read_file(xml));
      // Equality compares every field of every region, not only the counts shown on failure.
      EXPECT_TRUE(got == expected) << s.w << "x" << s.h << " nb " << nb << ": " << got.size()
                                   << " regions, expected " << expected.size();
      int64_t runs = 0, pixels = 0, perimeter = 0;
      for (const auto& e : expected)
        runs += e.linesegments, pixels += e.surface, perimeter += e.perimeter;
      // The totals printed after the XML must equal the sums over the flood-fill regions.
      EXPECT_NE(
          r.out.find(kCreating +
                     totals(static_cast<int64_t>(expected.size()), runs, pixels, perimeter) + "\n"),
          std::string::npos)
          << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    }
  }
}

}  // namespace
