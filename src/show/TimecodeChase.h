#pragma once

// Following a time code from a desk or a time code source: when the running clip is too far from
// the code's time it is moved there; small differences are left alone (a clip moved for each
// frame of jitter would stutter), and when the code stops the clip plays on by itself and is
// found in step when the code returns. Pure and time-injected.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace kt {

class TimecodeChase {
 public:
  // Further apart than this, the clip is moved; libvlc reads its own time only so finely.
  static constexpr std::int64_t kToleranceMs = 100;
  // A move takes a while to land and the clip's time to settle: judged again only after this.
  static constexpr std::int64_t kSettleMs = 1000;
  // A code older than this: the code has stopped and the clip plays on by itself.
  static constexpr std::int64_t kLostMs = 1000;

  // A code for `codeMs` arrived at `nowMs`, with the running clip at `positionMs` of `lengthMs`
  // (-1: no clip runs, or its length is not known). Where to move the clip, if anywhere.
  std::optional<std::int64_t> Follow(std::int64_t codeMs, std::int64_t positionMs,
                                     std::int64_t lengthMs, bool loop, std::int64_t nowMs);
  // Whether codes are arriving.
  bool Locked(std::int64_t nowMs) const;
  // A new clip was cued: judge it afresh.
  void ClipChanged() {
    lastMove_.reset();
    errors_.clear();
  }
  // Codes judged together: a code is late by however long it took to come, so the smallest
  // difference of a few is the truest (as a network clock keeps its fastest round trip).
  static constexpr std::int64_t kWindowMs = 500;
  static constexpr std::size_t kEnough = 3;

 private:
  std::optional<std::int64_t> lastCode_;
  std::optional<std::int64_t> lastMove_;
  // What the last move fell short by, learned so that the next lands closer.
  std::int64_t lead_ = 0;
  std::optional<std::int64_t> movedTo_;
  struct Sample {
    std::int64_t at;
    std::int64_t error;  // the clip's time minus the code's
  };
  std::deque<Sample> errors_;  // within the window, since the last move
};

}  // namespace kt
