// Milliseconds since a point of the monotonic clock, for tests that time what they wait for.
#pragma once

#include <chrono>
#include <cstdint>

namespace vyn::test {

inline int64_t MsSince(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count();
}

}  // namespace vyn::test
