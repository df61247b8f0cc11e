/*
 * Writes a labelled 2D line-segment image as XML by handing tarnic::write_regions one of two
 * layouts, each supplying root, region, run, end and report hooks. PlainLayout writes bare tags
 * and counts regions, runs and pixels as its hooks are called, then prints those counts.
 * StatLayout writes the statistics already stored in the image and its regions as attributes, and
 * prints the image totals under one of two label sets.
 */
#include "seg2d/xml2d.h"

#include <cinttypes>
#include <cstdio>

#include "containers/xmlwriter.h"

namespace {

using tarnic::XmlOut;

void end_2d(XmlOut& out) { out.text("</linesegmentation2d>\n"); }

// The plain layout: bare region tags, counts gathered while writing.
struct PlainLayout {
  // The counts start at zero because each writer passes a fresh PlainLayout{}.
  int64_t regions = 0, runs = 0, pixels = 0;

  template <class Image>
  void root(XmlOut& out, const Image&) {
    out.text("<linesegmentation2d>\n");
  }
  template <class Region>
  void region(XmlOut& out, const Region&) {
    out.text("\t<region>\n");
    ++regions;
  }
  template <class Run>
  void run(const Run& s) {
    ++runs;
    // Runs are inclusive spans, widened to int64_t before subtracting: columnstart 3, columnend 7
    // counts 5 pixels.
    pixels += static_cast<int64_t>(s.columnend) - s.columnstart + 1;
  }
  void end(XmlOut& out) { end_2d(out); }
  template <class Image>
  void report(const Image&) const {
    std::printf("\nnumber of foreground regions = %" PRId64 "\n", regions);
    std::printf("\nnumber of foreground line segments = %" PRId64 "\n", runs);
    std::printf("\nnumber of foreground pixels = %" PRId64 "\n", pixels);
  }
};

// The stat and statbig layouts: the same attributes at their own widths; the printed totals
// differ only in their wording.
struct StatLayout {
  // Four strings, indexed in the same order as the totals array in report.
  const char* const* labels;  // regions, line segments, pixels, perimeter

  template <class Image>
  void root(XmlOut& out, const Image& im) {
    out.text("<linesegmentation2d");
    out.attr(" rows=\"", im.rows);
    out.attr(" cols=\"", im.cols);
    out.attr(" regions=\"", im.nregions);
    out.attr(" linesegments=\"", im.linesegments);
    out.attr(" pixels=\"", im.pixels);
    out.attr(" perimeter=\"", im.perimeter);
    out.text(">\n");
  }
  template <class Region>
  void region(XmlOut& out, const Region& r) {
    out.text("\t<region");
    out.attr(" linesegments=\"", r.linesegments);
    out.attr(" surface=\"", r.surface);
    out.attr(" perimeter=\"", r.perimeter);
    out.text(" boundingbox=\"");
    // The box is written as minrow, maxrow, mincol, maxcol, in the region's own coordinate type.
    const decltype(r.minrow) box[4] = {r.minrow, r.maxrow, r.mincol, r.maxcol};
    out.list(box);
    out.text("\">\n");
  }
  template <class Run>
  void run(const Run&) {}
  void end(XmlOut& out) { end_2d(out); }
  template <class Image>
  void report(const Image& im) const {
    // Each total is widened to int64_t, so one PRId64 format serves both the 32-bit and the 64-bit
    // statistics.
    const int64_t totals[4] = {im.nregions, im.linesegments, im.pixels, im.perimeter};
    for (int i = 0; i < 4; ++i) std::printf("\n%s = %" PRId64 "\n", labels[i], totals[i]);
  }
};

const char* const kStatLabels[4] = {"number of foreground regions",
                                    "number of foreground line segments",
                                    "number of foreground pixels", "foreground perimeter"};
const char* const kStatbigLabels[4] = {"number of regions", "number of line segments",
                                       "number of pixels", "perimeter"};

}  // namespace

void linesegmentation2d_write_xml(const linesegmentation2d* image, const char* path) {
  tarnic::write_regions(*image, path, "linesegmentation2d_write_xml", PlainLayout{});
}

void linesegmentation2dstat_write_xml(const linesegmentation2dstat* image, const char* path) {
  tarnic::write_regions(*image, path, "linesegmentation2dstat_write_xml", StatLayout{kStatLabels});
}

void linesegmentation2dstatbig_write_xml(const linesegmentation2dstatbig* image, const char* path) {
  tarnic::write_regions(*image, path, "linesegmentation2dstatbig_write_xml",
                        StatLayout{kStatbigLabels});
}
