#pragma once

#include <cstdint>
#include <ctime>

namespace kt {

// CLOCK_MONOTONIC in ns: the one clock the engine, the surface and the presenter give picture
// times on.
inline std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace kt
