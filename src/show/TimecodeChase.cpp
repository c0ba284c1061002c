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
  if (lastMove_ && nowMs - *lastMove_ < kSettleMs) return std::nullopt;
  std::int64_t target = codeMs;
  if (lengthMs > 0 && target >= lengthMs) {
    // Past the end: a looping clip is where its loops put it; another ends, as it would.
    if (!loop) {
      if (positionMs >= lengthMs) return std::nullopt;
      lastMove_ = nowMs;
      return lengthMs;
    }
    target %= lengthMs;
  }
  errors_.push_back({nowMs, positionMs - target});
  while (nowMs - errors_.front().at > kWindowMs) errors_.pop_front();
  if (errors_.size() < kEnough) return std::nullopt;
  const std::int64_t error =
      std::min_element(errors_.begin(), errors_.end(), [](const Sample& a, const Sample& b) {
        return a.error < b.error;
      })->error;
  // The first judgment after a move tells how far moves fall behind the code.
  if (movedTo_) {
    if (std::llabs(error) < 3 * kToleranceMs)
      lead_ = std::clamp<std::int64_t>(lead_ - error, 0, 500);
    movedTo_.reset();
  }
  if (std::llabs(error) <= kToleranceMs) return std::nullopt;
  lastMove_ = nowMs;
  errors_.clear();
  std::int64_t to = target + lead_;
  if (lengthMs > 0) to = loop ? to % lengthMs : std::min(to, lengthMs);
  movedTo_ = to;
  return to;
}

}  // namespace kt
