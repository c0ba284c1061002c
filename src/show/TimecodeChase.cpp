#include "show/TimecodeChase.h"

#include <algorithm>
#include <cstdlib>

namespace kt {

bool TimecodeChase::Locked(std::int64_t nowMs) const {
  return lastCode_ && nowMs - *lastCode_ <= kLostMs;
}

std::optional<std::int64_t> TimecodeChase::Follow(std::int64_t codeMs, std::int64_t positionMs,
                                                  std::int64_t lengthMs, bool loop,
                                                  std::int64_t nowMs) {
  lastCode_ = nowMs;
  if (positionMs < 0 || codeMs < 0) return std::nullopt;
  std::int64_t target = codeMs;
  if (lengthMs > 0 && target >= lengthMs) {
    // Past the end: a looping clip is where its loops put it; another ends, as it would.
    if (!loop) return positionMs < lengthMs ? std::optional(lengthMs) : std::nullopt;
    target %= lengthMs;
  }
  if (lastMove_ && nowMs - *lastMove_ < kSettleMs) return std::nullopt;
  const std::int64_t error = positionMs - target;
  // The first judgment after a move tells how far moves fall behind the code.
  if (movedTo_) {
    if (std::llabs(error) < 2 * kToleranceMs + lead_)
      lead_ = std::clamp<std::int64_t>(lead_ - error, 0, 500);
    movedTo_.reset();
  }
  if (std::llabs(error) <= kToleranceMs) return std::nullopt;
  lastMove_ = nowMs;
  std::int64_t to = target + lead_;
  if (lengthMs > 0) to = loop ? to % lengthMs : std::min(to, lengthMs);
  movedTo_ = to;
  return to;
}

}  // namespace kt
