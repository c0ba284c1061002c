#include "sync/FrameAnchor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace kt::sync {

void FrameAnchor::Begin(std::uint64_t stream, std::int64_t firstUs, double frameUs, bool cue) {
  *this = FrameAnchor{};
  stream_ = stream;
  cue_ = cue;
  firstUs_ = firstUs;
  frameUs_ = frameUs > 0 && std::isfinite(frameUs) ? frameUs : 0;
}

void FrameAnchor::Held(std::int64_t us) {
  if (us <= 0) return;
  held_ += us;
  // libvlc takes a pause and a play when it gets to them: where the clip is now is told by the
  // pictures after it.
  if (known_ && frameUs_ > 0) {
    windowFrom_ = lastSequence_ + kSkipAfterHold;
    windowBest_.reset();
  }
}

bool FrameAnchor::Picture(std::uint64_t stream, std::uint64_t sequence, std::int64_t atUs) {
  if (stream != stream_ || stream == 0 || sequence == 0) return false;
  lastSequence_ = std::max(lastSequence_, sequence);
  const auto clipUs = firstUs_ + static_cast<std::int64_t>(
                                     std::llround(static_cast<double>(sequence - 1) * frameUs_));
  const std::int64_t origin = atUs - clipUs - held_;
  if (!firstOrigin_) firstOrigin_ = origin;
  if (frameUs_ == 0) {
    if (known_) return false;
    best_ = origin;
    known_ = true;
    return true;
  }
  if (sequence <= windowFrom_) return false;
  // Late pictures only ever come later than their time: the soonest is the truest.
  windowBest_ = windowBest_ ? std::min(*windowBest_, origin) : origin;
  if (sequence < windowFrom_ + kUse) return false;
  const std::int64_t found = *std::exchange(windowBest_, std::nullopt);
  windowFrom_ = std::numeric_limits<std::uint64_t>::max();
  // Whole pictures can go unnumbered (libvlc drops late ones, a still stretch is one picture):
  // the numbers are trusted for where in a frame's time the schedule lies, and the first picture
  // for which frame.
  if (!known_) {
    known_ = true;
    // The next picture after the first comes late, not early: mostly, the schedule lies after it.
    // After a cue, up to half a frame before it is no picture gone unnumbered, though (that only
    // ever puts the schedule later): the cue's resume went early.
    const std::int64_t offset = found - *firstOrigin_;
    const bool early = cue_ && offset >= -frameUs_ / 2 && offset < -frameUs_ / 4;
    best_ = *firstOrigin_ + (early ? offset : Within(offset, -frameUs_ / 4));
    return true;
  }
  // After a hold: off by what the hold was off by. Half a frame or more is not a hold's error
  // but pictures gone unnumbered, or a busy moment that makes which frame unsure: it stays.
  if (std::abs(found - *best_) >= frameUs_ / 2) return false;
  best_ = found;
  return true;
}

std::int64_t FrameAnchor::Within(std::int64_t offsetUs, double fromUs) const {
  // The offset less whole frames, in [from, from + one frame).
  const double frames = std::floor((static_cast<double>(offsetUs) - fromUs) / frameUs_);
  return offsetUs - static_cast<std::int64_t>(std::llround(frames * frameUs_));
}

}  // namespace kt::sync
