// Refusals of the functions that write at a run's columns, made in a child process: the n bytes
// it is given are followed by a guard of one canary value, and the child's exit, the refusal's,
// ends it with status 3 instead of 1 if any byte of the guard changed. So a write past the buffer
// before the refusal shows even where it would not crash.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "support/support.h"

namespace tt {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kGuardBytes = 64;

inline ProcessResult guarded_child(size_t n, const std::function<void(uint8_t*)>& write) {
  return run_child([&] {
    static std::vector<uint8_t> bytes;
    static size_t size = 0;
    size = n;
    bytes.assign(n + kGuardBytes, kCanary);
    std::atexit([] {
      for (size_t i = size; i < bytes.size(); ++i)
        if (bytes[i] != kCanary) _exit(3);
    });
    write(bytes.data());
  });
}

}  // namespace tt
