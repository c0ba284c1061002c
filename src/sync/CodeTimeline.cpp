/*
 * Compares the running clip's position with the code clock's time and answers with nothing, a wait
 * or a jump. Target gives the place, ErrorTo the signed distance (positive: the clip is ahead),
 * and Judge decides from both. With no clip, a pause or an unlocked clock there is no target, and
 * so no correction.
 */
#include "sync/CodeTimeline.h"

#include <algorithm>
#include <cstdlib>

namespace kt::sync {

void CodeTimeline::Started(std::uint16_t clip, std::int64_t lengthUs, bool looping,
                           bool loopRestart, std::int64_t) {
  // A loop's restart of the same clip keeps its judgment; any other start is judged afresh.
  const bool same = loopRestart && clip_ == clip;
  clip_ = clip;
  lengthUs_ = std::max<std::int64_t>(lengthUs, 1);
  looping_ = looping;
  paused_ = false;
  if (!same) {
    judged_ = false;
    jump_.Restart();
  }
}

void CodeTimeline::SetPaused(bool paused, std::int64_t, std::int64_t) {
  paused_ = paused;
  jump_.Forget();
}

void CodeTimeline::Stopped() {
  clip_ = 0;
  judged_ = false;
  paused_ = false;
  jump_.Restart();
}

std::optional<std::int64_t> CodeTimeline::Target(std::int64_t nowUs) const {
  if (!Running() || paused_ || !clock_.Locked(nowUs)) return std::nullopt;
  const std::int64_t code = *clock_.TimeAt(nowUs);
  // Past the end: a looping clip is where its loops put it; another stands at its end.
  return looping_ ? Wrap(code, lengthUs_) : std::clamp<std::int64_t>(code, 0, lengthUs_);
}

std::int64_t CodeTimeline::ErrorTo(std::int64_t positionUs, std::int64_t targetUs) const {
  std::int64_t error = positionUs - targetUs;
  if (looping_) {
    // Takes the shorter way round: in a 10 s loop, position 0.1 s against target 9.9 s is 0.2 s
    // ahead, not 9.8 s behind.
    error = Wrap(error, lengthUs_);
    if (error > lengthUs_ / 2) error -= lengthUs_;
  }
  return error;
}

bool CodeTimeline::FarOff(std::int64_t positionUs, std::int64_t nowUs) const {
  const auto target = Target(nowUs);
  return target && std::llabs(ErrorTo(positionUs, *target)) > kJumpAheadUs;
}

std::optional<std::int64_t> CodeTimeline::UntilRestart(std::int64_t nowUs) const {
  if (!looping_) return std::nullopt;
  const auto place = Target(nowUs);
  if (!place) return std::nullopt;
  // In the first half the code has already gone round, so restart at once; at 9.7 s of 10 s, wait
  // 0.3 s.
  if (*place < lengthUs_ / 2) return 0;
  return lengthUs_ - *place;
}

ClipAction CodeTimeline::Judge(std::int64_t positionUs, std::int64_t nowUs) {
  const auto target = Target(nowUs);
  if (!target) {
    jump_.Forget();
    return {};
  }
  const std::int64_t error = ErrorTo(positionUs, *target);
  lastErrorUs_ = error;
  judged_ = true;
  const bool far = error > kJumpAheadUs || error < -kJumpBehindUs;
  if (jump_.Judge(error, far)) {
    std::int64_t to = *target + jump_.LeadUs();
    // The lead can carry the jump past the clip's end.
    to = looping_ ? Wrap(to, lengthUs_) : std::min(to, lengthUs_);
    return {ClipAction::Kind::Jump, to};
  }
  if (!far && error > kWaitAboveUs) return {ClipAction::Kind::Wait, error};
  return {};
}

}  // namespace kt::sync
