#include "morphology/bitrows.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TARNIC_BITROWS_X86 1
#endif

namespace tarnic::bitrows {
namespace {

// The bodies below are compiled twice: for the baseline instruction set, and into the wrappers
// that ask for popcnt, tzcnt and AVX2 where the processor has them.
#define TARNIC_INLINE inline __attribute__((always_inline))

TARNIC_INLINE int popcount_portable(uint64_t x) {  // the baseline has no popcnt
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return int((x * 0x0101010101010101ull) >> 56);
}

// The columns where the row changes, in order: starts and the columns after the ends by turns.
// Slots positions are written from every word whatever it holds, so that a word costs no branch
// unless it changes more often; pos needs room for kSlots more.
template <bool Hardware, int Slots>
TARNIC_INLINE int32_t transitions_body(const uint64_t* w, int64_t words, int32_t* pos) {
  constexpr uint64_t kTop = uint64_t(1) << 63;
  int32_t n = 0;
  uint64_t prev = 0;
  for (int64_t k = 0; k < words; ++k) {
    const uint64_t v = w[k];
    uint64_t t = v ^ (v << 1 | prev >> 63);
    prev = v;
    const int c = Hardware ? __builtin_popcountll(t) : popcount_portable(t);
    const int32_t base = int32_t(k * 64);
    int32_t* p = pos + n;
    for (int u = 0; u < Slots; ++u) {
      p[u] = base + __builtin_ctzll(t | kTop);
      t &= t - 1;
    }
    for (p += Slots; t; t &= t - 1) *p++ = base + __builtin_ctzll(t);
    n += c;
  }
  return n;
}

TARNIC_INLINE void spread_body(uint64_t* __restrict dst, const uint64_t* __restrict src,
                               const uint64_t* __restrict x1, const uint64_t* __restrict x2,
                               int64_t words, int d) {
  if (d == 0) {
    for (int64_t k = 0; k < words; ++k) dst[k] = src[k] | x1[k] | x2[k];
    return;
  }
  const int e = 64 - d;
  for (int64_t k = 0; k < words; ++k) {
    const uint64_t v = src[k];
    dst[k] = v | v << d | src[k - 1] >> e | v >> d | src[k + 1] << e | x1[k] | x2[k];
  }
}

void parity_portable(uint64_t* w, int64_t words) {
  uint64_t carry = 0;
  for (int64_t k = 0; k < words; ++k) {
    uint64_t x = w[k];
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    w[k] = x ^ carry;
    carry = uint64_t(0) - (w[k] >> 63);
  }
}

template <int Slots>
int32_t transitions_portable(const uint64_t* w, int64_t words, int32_t* pos) {
  return transitions_body<false, Slots>(w, words, pos);
}

void spread_portable(uint64_t* dst, const uint64_t* src, const uint64_t* x1, const uint64_t* x2,
                     int64_t words, int d) {
  spread_body(dst, src, x1, x2, words, d);
}

#ifdef TARNIC_BITROWS_X86
// A carry-less product with all ones is the running parity of a word's bits.
__attribute__((target("pclmul"))) void parity_hardware(uint64_t* w, int64_t words) {
  const __m128i ones = _mm_set1_epi64x(-1);
  uint64_t carry = 0;
  for (int64_t k = 0; k < words; ++k) {
    const __m128i x = _mm_cvtsi64_si128(int64_t(w[k]));
    const uint64_t p = uint64_t(_mm_cvtsi128_si64(_mm_clmulepi64_si128(x, ones, 0))) ^ carry;
    w[k] = p;
    carry = uint64_t(0) - (p >> 63);
  }
}

template <int Slots>
__attribute__((target("popcnt,bmi"))) int32_t transitions_hardware(const uint64_t* w, int64_t words,
                                                                   int32_t* pos) {
  return transitions_body<true, Slots>(w, words, pos);
}

__attribute__((target("avx2"))) void spread_hardware(uint64_t* dst, const uint64_t* src,
                                                     const uint64_t* x1, const uint64_t* x2,
                                                     int64_t words, int d) {
  spread_body(dst, src, x1, x2, words, d);
}
#endif

const Kernels kPortable = {parity_portable,
                           {transitions_portable<kSlots / 2>, transitions_portable<kSlots>},
                           spread_portable};

const Kernels* choose() {
#ifdef TARNIC_BITROWS_X86
  static const Kernels hardware = {parity_hardware,
                                   {transitions_hardware<kSlots / 2>, transitions_hardware<kSlots>},
                                   spread_hardware};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt") &&
      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("avx2"))
    return &hardware;
#endif
  return &kPortable;
}

const Kernels* best() {
  static const Kernels* const b = choose();
  return b;
}

const Kernels*& current() {
  static const Kernels* c = best();
  return c;
}

}  // namespace

const Kernels& kernels() { return *current(); }

void use_portable_kernels(bool on) { current() = on ? &kPortable : best(); }

}  // namespace tarnic::bitrows
