// The core of the XML region writers, 2D and 3D: a file assembled in a block of our own, with
// our own integer formatting, handed to the C library in whole blocks, and the walk over the
// live regions and their runs that every layout shares.
//
// A file that cannot be created, written or closed ends the process with
// "ERROR: <writer>: fopen|fwrite|fclose: <path>" (or "rename" when the finished file cannot
// take the name) and exit status 1, leaving no new file and whatever was at path as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "containers/outfile.h"

namespace tarnic {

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
inline constexpr DigitPairs kDigitPairs;

// The stream is unbuffered, so that a failed write shows up at the fwrite that made it, and is
// a new file beside the target (outfile), which takes the target's name only once it is whole
// and closed. The block stays below the heap's direct-mapping threshold, so that it is reused
// rather than mapped afresh by every call.
class XmlOut {
 public:
  static constexpr size_t kCapacity = size_t{128} << 10;
  // The most bytes one element (a start tag, a run) can take; callers ask for this much room.
  static constexpr size_t kElement = 512;

  XmlOut(const char* writer, const char* path);
  ~XmlOut();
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
  // Values separated by one blank (a bounding box).
  template <class T, size_t N>
  void list(const T (&v)[N]) {
    for (size_t k = 0; k < N; ++k) {
      if (k) buf_[pos_++] = ' ';
      num(v[k]);
    }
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
  // Writes what is left, closes the file and puts it in the target's place; the caller reports
  // only after this returns.
  void close();

 private:
  static unsigned count_digits(uint64_t v) {
    for (unsigned n = 1;; n += 4) {
      if (v < 10) return n;
      if (v < 100) return n + 1;
      if (v < 1000) return n + 2;
      if (v < 10000) return n + 3;
      v /= 10000;
    }
  }
  // Straight into the block from its last digit back: no copy of variable length, which would
  // cost a library call per number.
  void digits(uint64_t v) {
    const unsigned n = count_digits(v);
    char* p = buf_ + pos_ + n;
    pos_ += n;
    while (v >= 100) {
      const unsigned r = static_cast<unsigned>(v % 100);
      v /= 100;
      p -= 2;
      std::memcpy(p, kDigitPairs.d + 2 * r, 2);
    }
    if (v >= 10) {
      std::memcpy(p - 2, kDigitPairs.d + 2 * v, 2);
    } else {
      p[-1] = static_cast<char>('0' + v);
    }
  }
  void flush();
  [[noreturn]] void fail(const char* step);

  const char* writer_;
  const char* path_;
  outfile file_ = {nullptr, nullptr, nullptr};
  char* buf_ = nullptr;
  size_t pos_ = 0;
};

template <class Run, class = void>
struct HasSlice : std::false_type {};
template <class Run>
struct HasSlice<Run, std::void_t<decltype(Run::slice)>> : std::true_type {};

// One run element: its slice (3D runs only), row and columns.
template <class Run>
void write_run(XmlOut& out, const Run& s) {
  out.text("\t\t<linesegment>\n");
  if constexpr (HasSlice<Run>::value) {
    out.text("\t\t\t<slice>");
    out.num(s.slice);
    out.text("</slice>\n");
  }
  out.text("\t\t\t<row>");
  out.num(s.row);
  out.text("</row>\n\t\t\t<columnstart>");
  out.num(s.columnstart);
  out.text("</columnstart>\n\t\t\t<columnend>");
  out.num(s.columnend);
  out.text("</columnend>\n\t\t</linesegment>\n");
}

// The walk every layout shares: declaration, root, the live regions in array order (a record
// with a null `first` was absorbed and writes nothing) with their runs from `first` to `last`
// (the `next` of `last` is never followed: the compacting labellers keep a back link there),
// root end; the layout prints its counts after the file is safely closed.
//
// Layout: root(out, image) and end(out) write the root's start and end tags, region(out, r) a
// region's start tag; run(s) sees every run written, report(image) prints the counts.
template <class Image, class Layout>
void write_regions(const Image& im, const char* path, const char* writer, Layout layout) {
  XmlOut out(writer, path);
  out.room();
  out.text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  layout.root(out, im);
  for (int32_t i = 0; i < im.regions.count; ++i) {
    const auto& r = im.regions.data[i];
    if (!r.first) continue;
    out.room();
    layout.region(out, r);
    for (auto* s = r.first; s; s = s == r.last ? nullptr : s->next) {
      out.room();
      write_run(out, *s);
      layout.run(*s);
    }
    out.room();
    out.text("\t</region>\n");
  }
  out.room();
  layout.end(out);
  out.close();
  layout.report(im);
}

}  // namespace tarnic
