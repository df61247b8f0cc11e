// The doubling scheme of the step sequences, shared by the sequences on runs and on bit rows.
#pragma once

#include <cstdint>

namespace tarnic {

// The doubling scheme of the step sequences: open (radius 1), then grow (one more) up to radius 3
// or, for larger radii, once before step(b) for b = 2, 4, ... while b <= a/2 doubles it; the
// remainder a mod B (B the first power of two above a/2) by grow (1) or step (2 or more).
template <class Open, class Grow, class Step>
void doubling(int64_t a, Open open, Grow grow, Step step) {
  if (a <= 0) return;
  open();
  if (a <= 3) {
    for (int64_t i = 1; i < a; ++i) grow();
    return;
  }
  grow();
  int64_t b = 2;
  for (; b <= a / 2; b *= 2) step(b);
  const int64_t rest = a % b;
  if (rest == 1) grow();
  if (rest >= 2) step(rest);
}

}  // namespace tarnic
