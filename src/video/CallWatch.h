#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kt {

// Told how long each libvlc call took, and each look at the heap for a trim, for the trace: the UI
// thread, which hands the desk's changes to the show, must not wait in them. Unset, nothing is
// timed.
using CallWatch = std::function<void(const char* what, std::int64_t us)>;

// Times the call it is alive for.
class TimedCall {
 public:
  TimedCall(const CallWatch* watch, const char* what)
      : watch_(watch != nullptr && *watch ? watch : nullptr), what_(what) {
    if (watch_ != nullptr) start_ = std::chrono::steady_clock::now();
  }
  ~TimedCall() {
    if (watch_ == nullptr) return;
    const auto took = std::chrono::steady_clock::now() - start_;
    (*watch_)(what_, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  }
  TimedCall(const TimedCall&) = delete;
  TimedCall& operator=(const TimedCall&) = delete;

 private:
  const CallWatch* watch_;
  const char* what_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace kt
