// Extraction of the maximal runs of one row of bytes, skipping four bytes at a time
// through gaps and through runs.
#pragma once

#include <cstdint>
#include <cstring>

namespace tarnic {

inline uint32_t load4(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// Calls on_run(columnstart, columnend) for every run of fg bytes of row[0..cols-1];
// a run starts at the first byte that is not bg and continues over fg bytes.
template <class OnRun>
inline void extract_runs(const uint8_t* row, int32_t cols, uint8_t fg, uint8_t bg,
                         OnRun&& on_run) {
  const uint32_t bg4 = 0x01010101u * bg, fg4 = 0x01010101u * fg;
  int32_t x = 0;
  while (x < cols) {
    while (x + 4 <= cols && load4(row + x) == bg4) x += 4;
    while (x < cols && row[x] == bg) ++x;
    if (x >= cols) break;
    const int32_t start = x++;
    while (x + 4 <= cols && load4(row + x) == fg4) x += 4;
    while (x < cols && row[x] == fg) ++x;
    on_run(start, x - 1);
  }
}

}  // namespace tarnic
