/*
 * Writes a labelled statbig volume as XML through tarnic::write_regions, which takes a layout
 * object that supplies each piece of text. StatbigLayout3d writes the root element with the size
 * and totals, one element per region with its statistics and bounding box, and the closing tag.
 * Its report method prints the four totals.
 */
#include "seg3d/xml3d.h"

#include <cinttypes>
#include <cstdio>

#include "containers/xmlwriter.h"

namespace {

using tarnic::XmlOut;

struct StatbigLayout3d {
  void root(XmlOut& out, const linesegmentation3dstatbig& v) {
    out.text("<linesegmentation3d");
    out.attr(" slices=\"", v.slices);
    out.attr(" rows=\"", v.rows);
    out.attr(" cols=\"", v.cols);
    out.attr(" regions=\"", v.nregions);
    out.attr(" linesegments=\"", v.linesegments);
    out.attr(" voxels=\"", v.voxels);
    out.attr(" surface=\"", v.surface);
    out.text(">\n");
  }
  void region(XmlOut& out, const region3dstatbig& r) {
    out.text("\t<region");
    out.attr(" linesegments=\"", r.linesegments);
    out.attr(" volume=\"", r.volume);
    out.attr(" surface=\"", r.surface);
    out.text(" boundingbox=\"");
    // Bounding box order is slices, then rows, then columns, each minimum before its maximum.
    const int32_t box[6] = {r.minslice, r.maxslice, r.minrow, r.maxrow, r.mincol, r.maxcol};
    out.list(box);
    out.text("\">\n");
  }
  void run(const linesegment3dbig&) {}
  void end(XmlOut& out) { out.text("</linesegmentation3d>\n"); }
  void report(const linesegmentation3dstatbig& v) const {
    std::printf("\nnumber of regions = %" PRId64 "\n", v.nregions);
    std::printf("\nnumber of line segments = %" PRId64 "\n", v.linesegments);
    std::printf("\nnumber of voxels = %" PRId64 "\n", v.voxels);
    std::printf("\nsurface = %" PRId64 "\n", v.surface);
  }
};

}  // namespace

void linesegmentation3dstatbig_write_xml(const linesegmentation3dstatbig* volume,
                                         const char* path) {
  // The name passed here is the one the error lines carry.
  tarnic::write_regions(*volume, path, "linesegmentation3dstatbig_write_xml", StatbigLayout3d{});
}
