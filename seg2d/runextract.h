// Extraction of the maximal runs of one row of bytes.
//
// The row is read 64 bytes at a time into two bit masks (bytes other than bg, bytes equal to fg),
// with SSE2 or AVX2 compares where the compiler targets them and a portable loop otherwise; run
// starts and ends are then found with bit scans, so the cost follows the number of runs and the
// row length / 64, with no branch per pixel.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tarnic {

inline uint32_t load4(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

namespace detail {

// Bit i of *s: byte i is not bg; bit i of *f: byte i is fg (64 bytes at p).
inline void block_masks(const uint8_t* p, uint8_t fg, uint8_t bg, uint64_t* s, uint64_t* f) {
#if defined(__AVX2__)
  const __m256i vb = _mm256_set1_epi8(char(bg)), vf = _mm256_set1_epi8(char(fg));
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const uint64_t bga = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, vb)));
  const uint64_t bgb = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, vb)));
  const uint64_t fga = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, vf)));
  const uint64_t fgb = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, vf)));
  *s = ~(bga | bgb << 32);
  *f = fga | fgb << 32;
#elif defined(__SSE2__)
  const __m128i vb = _mm_set1_epi8(char(bg)), vf = _mm_set1_epi8(char(fg));
  uint64_t bgm = 0, fgm = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    bgm |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb)))) << (16 * i);
    fgm |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vf)))) << (16 * i);
  }
  *s = ~bgm;
  *f = fgm;
#else
  uint64_t sm = 0, fm = 0;
  for (int i = 0; i < 64; ++i) {
    sm |= uint64_t(p[i] != bg) << i;
    fm |= uint64_t(p[i] == fg) << i;
  }
  *s = sm;
  *f = fm;
#endif
}

}  // namespace detail

// Calls on_run(columnstart, columnend) for every run of row[0..cols-1], left to right: a run
// starts at a byte that is not bg and continues over the fg bytes that follow it (for rows of fg
// and bg bytes only: the maximal runs of fg bytes). Returns whether every byte was fg or bg.
// FgOnly: the maximal runs of fg bytes whatever the other bytes hold (bg any value other than fg).
template <bool FgOnly = false, class OnRun>
inline bool extract_runs(const uint8_t* row, int32_t cols, uint8_t fg, uint8_t bg, OnRun&& on_run) {
  int32_t open = -1;   // start of a run that continues into the next block
  uint64_t carry = 0;  // bit 0: the last byte of the previous block lies in a run
  uint64_t other = 0;  // bytes neither bg nor fg
  for (int32_t base = 0; base < cols; base += 64) {
    uint64_t s, f;
    if (cols - base >= 64) {
      detail::block_masks(row + base, fg, bg, &s, &f);
    } else {
      uint8_t tail[64];
      std::memset(tail, bg, sizeof tail);
      std::memcpy(tail, row + base, size_t(cols - base));
      detail::block_masks(tail, fg, bg, &s, &f);
    }
    if (FgOnly) s = f;
    // A byte continues a run when it is fg and the byte before it lies in a run; every other
    // byte ends the run in hand, and a byte not bg that does not continue one starts one.
    other |= s & ~f;
    const uint64_t cont = ((s << 1) | carry) & f;
    const uint64_t stops = ~cont;
    uint64_t starts = s & stops;
    carry = s >> 63;
    if (open >= 0) {
      if (!stops) continue;
      on_run(open, base + __builtin_ctzll(stops) - 1);
      open = -1;
    }
    while (starts) {
      const int b = __builtin_ctzll(starts);
      const uint64_t after = stops & (~uint64_t(1) << b);
      if (!after) {
        open = base + b;
        break;
      }
      on_run(base + b, base + __builtin_ctzll(after) - 1);
      starts &= starts - 1;
    }
  }
  if (open >= 0) on_run(open, cols - 1);
  return other == 0;
}

}  // namespace tarnic
