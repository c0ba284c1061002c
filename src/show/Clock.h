#pragma once

#include <chrono>
#include <cstdint>

namespace kt {

// Wall-clock time in microseconds since the epoch; injectable so that tests set the time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t NowUs() const = 0;
};

class SystemClock : public Clock {
 public:
  std::int64_t NowUs() const override {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  }
};

// Whole milliseconds between two times, whichever comes first, the fraction dropped.
inline std::int64_t ElapsedMs(std::int64_t aUs, std::int64_t bUs) {
  const std::int64_t d = aUs > bUs ? aUs - bUs : bUs - aUs;
  return d / 1000;
}

}  // namespace kt
