#include "sync/CodeTimeline.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kt::sync {
namespace {

std::int64_t Wrap(std::int64_t v, std::int64_t period) {
  v %= period;
  return v < 0 ? v + period : v;
}

}  // namespace

void CodeTimeline::Started(std::uint16_t clip, std::int64_t lengthUs, bool looping,
                           bool loopRestart, std::int64_t) {
  const bool same = loopRestart && clip_ == clip;
  clip_ = clip;
  lengthUs_ = std::max<std::int64_t>(lengthUs, 1);
  looping_ = looping;
  paused_ = false;
  if (!same) {
    judged_ = false;
    farJudged_ = 0;
    jumped_ = false;
  }
}

void CodeTimeline::SetPaused(bool paused, std::int64_t, std::int64_t) {
  paused_ = paused;
  farJudged_ = 0;
}

void CodeTimeline::Stopped() {
  clip_ = 0;
  judged_ = false;
  paused_ = false;
  farJudged_ = 0;
  jumped_ = false;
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
  if (*place < lengthUs_ / 2) return 0;
  return lengthUs_ - *place;
}

ClipAction CodeTimeline::Judge(std::int64_t positionUs, std::int64_t nowUs) {
  const auto target = Target(nowUs);
  if (!target) {
    farJudged_ = 0;
    return {};
  }
  const std::int64_t error = ErrorTo(positionUs, *target);
  lastErrorUs_ = error;
  judged_ = true;
  if (std::exchange(jumped_, false)) {
    // Landed `error` from where it should have: the next jump goes that much nearer, staying
    // ahead (which waiting mends).
    leadUs_ = std::clamp<std::int64_t>(leadUs_ - error + kWaitAboveUs * 5, 20'000, 2'000'000);
  }
  const bool far = error > kJumpAheadUs || error < -kJumpBehindUs;
  farJudged_ = far ? farJudged_ + 1 : 0;
  // Twice in a row: not one late look at a code that just changed.
  if (farJudged_ >= 2) {
    farJudged_ = 0;
    jumped_ = true;
    ++jumps_;
    std::int64_t to = *target + leadUs_;
    to = looping_ ? Wrap(to, lengthUs_) : std::min(to, lengthUs_);
    return {ClipAction::Kind::Jump, to};
  }
  if (!far && error > kWaitAboveUs) return {ClipAction::Kind::Wait, error};
  return {};
}

}  // namespace kt::sync
