#include "seg2d/xml2d.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "containers/error.h"
#include "containers/outfile.h"
#include "memory/mem.h"

namespace {

// Two decimal digits per table entry: halves the divisions of the number formatting.
struct DigitPairs {
  char d[200];
  constexpr DigitPairs() : d() {
    for (int i = 0; i < 100; ++i) {
      d[2 * i] = static_cast<char>('0' + i / 10);
      d[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

// The file is assembled in a block of our own and handed to the C library in whole blocks, on
// an unbuffered stream, so that a failed write shows up at the fwrite that made it. The block
// stays below the heap's direct-mapping threshold, so that it is reused rather than mapped
// afresh by every call. The stream is a new file beside the target (outfile), which takes the
// target's name only once it is whole and closed; a failure removes it and leaves the target.
class XmlOut {
 public:
  static constexpr size_t kCapacity = size_t{128} << 10;
  // The most bytes one element (a start tag, a run) can take; callers ask for this much room.
  static constexpr size_t kElement = 512;

  XmlOut(const char* writer, const char* path) : writer_(writer), path_(path) {
    // The block first: running out of memory must not leave a new file behind.
    buf_ = static_cast<char*>(tarnic_realloc(nullptr, kCapacity, writer_));
    if (!outfile_open(&file_, path)) fail("fopen");
    std::setvbuf(file_.fp, nullptr, _IONBF, 0);
  }
  ~XmlOut() {
    outfile_discard(&file_);
    mem_free(buf_);
  }
  XmlOut(const XmlOut&) = delete;
  XmlOut& operator=(const XmlOut&) = delete;

  void room() {
    if (kCapacity - pos_ < kElement) flush();
  }
  template <size_t N>
  void text(const char (&s)[N]) {
    std::memcpy(buf_ + pos_, s, N - 1);
    pos_ += N - 1;
  }
  // name is the text up to and including the opening quote.
  template <size_t N, class T>
  void attr(const char (&name)[N], T v) {
    text(name);
    num(v);
    buf_[pos_++] = '"';
  }
  template <class T>
  void num(T v) {
    static_assert(std::is_integral<T>::value, "integers only");
    if constexpr (std::is_signed<T>::value) {
      if (v < 0) {
        buf_[pos_++] = '-';
        digits(0 - static_cast<uint64_t>(v));
        return;
      }
    }
    digits(static_cast<uint64_t>(v));
  }
  // Writes what is left, closes the file and puts it in the target's place; the caller
  // reports only after this returns.
  void close() {
    flush();
    if (!outfile_commit(&file_)) fail(outfile_error_step());
  }

 private:
  void digits(uint64_t v) {
    char tmp[20];
    char* end = tmp + sizeof tmp;
    char* p = end;
    while (v >= 100) {
      const unsigned r = static_cast<unsigned>(v % 100);
      v /= 100;
      p -= 2;
      std::memcpy(p, kPairs.d + 2 * r, 2);
    }
    if (v >= 10) {
      p -= 2;
      std::memcpy(p, kPairs.d + 2 * v, 2);
    } else {
      *--p = static_cast<char>('0' + v);
    }
    const size_t n = static_cast<size_t>(end - p);
    std::memcpy(buf_ + pos_, p, n);
    pos_ += n;
  }
  void flush() {
    if (pos_ && std::fwrite(buf_, 1, pos_, file_.fp) != pos_) {
      outfile_discard(&file_);
      fail("fwrite");
    }
    pos_ = 0;
  }
  [[noreturn]] void fail(const char* step) {
    outfile_discard(&file_);
    mem_free(buf_);
    buf_ = nullptr;
    tarnic_fail(writer_, step, nullptr, path_);
  }

  const char* writer_;
  const char* path_;
  outfile file_ = {nullptr, nullptr, nullptr};
  char* buf_ = nullptr;
  size_t pos_ = 0;
};

// The plain layout: bare region tags, counts gathered while writing.
struct PlainLayout {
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
    pixels += static_cast<int64_t>(s.columnend) - s.columnstart + 1;
  }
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
    const decltype(r.minrow) box[4] = {r.minrow, r.maxrow, r.mincol, r.maxcol};
    for (int k = 0; k < 4; ++k) {
      if (k) out.text(" ");
      out.num(box[k]);
    }
    out.text("\">\n");
  }
  template <class Run>
  void run(const Run&) {}
  template <class Image>
  void report(const Image& im) const {
    const int64_t totals[4] = {im.nregions, im.linesegments, im.pixels, im.perimeter};
    for (int i = 0; i < 4; ++i) std::printf("\n%s = %" PRId64 "\n", labels[i], totals[i]);
  }
};

// The shared core: declaration, root, the live regions in array order with their runs from
// first to last, root end; the counts are printed after the file is safely closed.
template <class Image, class Layout>
void write_regions(const Image& im, const char* path, const char* writer, Layout layout) {
  XmlOut out(writer, path);
  out.room();
  out.text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  layout.root(out, im);
  for (int32_t i = 0; i < im.regions.count; ++i) {
    const auto& r = im.regions.data[i];
    if (!r.first) continue;  // absorbed by a merge
    out.room();
    layout.region(out, r);
    for (auto* s = r.first; s; s = s == r.last ? nullptr : s->next) {
      out.room();
      out.text("\t\t<linesegment>\n\t\t\t<row>");
      out.num(s->row);
      out.text("</row>\n\t\t\t<columnstart>");
      out.num(s->columnstart);
      out.text("</columnstart>\n\t\t\t<columnend>");
      out.num(s->columnend);
      out.text("</columnend>\n\t\t</linesegment>\n");
      layout.run(*s);
    }
    out.room();
    out.text("\t</region>\n");
  }
  out.room();
  out.text("</linesegmentation2d>\n");
  out.close();
  layout.report(im);
}

const char* const kStatLabels[4] = {"number of foreground regions",
                                    "number of foreground line segments",
                                    "number of foreground pixels", "foreground perimeter"};
const char* const kStatbigLabels[4] = {"number of regions", "number of line segments",
                                       "number of pixels", "perimeter"};

}  // namespace

void linesegmentation2d_write_xml(const linesegmentation2d* image, const char* path) {
  write_regions(*image, path, "linesegmentation2d_write_xml", PlainLayout{});
}

void linesegmentation2dstat_write_xml(const linesegmentation2dstat* image, const char* path) {
  write_regions(*image, path, "linesegmentation2dstat_write_xml", StatLayout{kStatLabels});
}

void linesegmentation2dstatbig_write_xml(const linesegmentation2dstatbig* image, const char* path) {
  write_regions(*image, path, "linesegmentation2dstatbig_write_xml", StatLayout{kStatbigLabels});
}
