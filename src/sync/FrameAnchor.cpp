#include "sync/FrameAnchor.h"

#include <algorithm>
#include <cmath>

namespace kt::sync {

void FrameAnchor::Begin(std::uint64_t stream, std::int64_t firstUs, double frameUs) {
  *this = FrameAnchor{};
  stream_ = stream;
  firstUs_ = firstUs;
  frameUs_ = frameUs > 0 && std::isfinite(frameUs) ? frameUs : 0;
}

void FrameAnchor::Held(std::int64_t us) {
  if (us > 0) held_ += us;
}

bool FrameAnchor::Picture(std::uint64_t stream, std::uint64_t sequence, std::int64_t atUs) {
  if (known_ || stream != stream_ || stream == 0 || sequence == 0) return false;
  const auto clipUs = firstUs_ + static_cast<std::int64_t>(
                                     std::llround(static_cast<double>(sequence - 1) * frameUs_));
  const std::int64_t origin = atUs - clipUs - held_;
  if (sequence == 1 || !firstGuess_) firstGuess_ = origin + held_;
  if (frameUs_ == 0) {
    best_ = origin;
    known_ = true;
    return true;
  }
  if (sequence <= kSkip) return false;
  // Late pictures only ever come later than their time: the soonest is the truest.
  best_ = best_ ? std::min(*best_, origin) : origin;
  known_ = sequence >= kSkip + kUse;
  return known_;
}

}  // namespace kt::sync
