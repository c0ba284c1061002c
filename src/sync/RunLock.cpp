#include "sync/RunLock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kt::sync {
namespace {

std::int64_t Wrap(std::int64_t v, std::int64_t period) {
  v %= period;
  return v < 0 ? v + period : v;
}

}  // namespace

void RunLock::Started(std::uint16_t clip, std::int64_t lengthUs, bool looping, bool loopRestart,
                      std::int64_t startUs) {
  const bool same = loopRestart && own_.clip == clip;
  own_.clip = clip;
  own_.lengthUs = std::max<std::int64_t>(lengthUs, 1);
  own_.looping = looping;
  own_.paused = false;
  if (!same) {
    own_.startUs = startUs;
    farJudged_ = 0;
    jumped_ = false;
  }
}

void RunLock::SetPaused(bool paused, std::int64_t positionUs, std::int64_t nowUs) {
  if (!Running() || paused == own_.paused) return;
  own_.paused = paused;
  if (!paused) own_.startUs = nowUs - static_cast<std::int64_t>(positionUs / (1 - kSlow));
  farJudged_ = 0;
}

void RunLock::Stopped() {
  own_ = Run{};
  farJudged_ = 0;
  jumped_ = false;
}

void RunLock::Heard(std::uint64_t member, const Run& run, std::int64_t nowUs) {
  if (heard_.size() >= 256 && heard_.count(member) == 0) {
    // More than a show has: the one heard longest ago goes.
    heard_.erase(std::min_element(heard_.begin(), heard_.end(),
                                  [](auto& a, auto& b) { return a.second.atUs < b.second.atUs; }));
  }
  heard_[member] = {run, nowUs};
}

std::int64_t RunLock::SharedStart(std::int64_t nowUs) {
  std::vector<std::int64_t> starts{own_.startUs};
  for (auto it = heard_.begin(); it != heard_.end();) {
    if (nowUs - it->second.atUs > kHeardUs) {
      it = heard_.erase(it);
      continue;
    }
    const Run& r = it->second.run;
    if (r.clip == own_.clip && !r.paused) starts.push_back(r.startUs);
    ++it;
  }
  const std::int64_t earliest = *std::min_element(starts.begin(), starts.end());
  std::int64_t shared = earliest;
  for (std::int64_t s : starts)
    if (s - earliest <= kSameCueUs) shared = std::max(shared, s);
  // Started well after the others (late, or restarted): this player joins their run.
  if (own_.startUs - earliest > kSameCueUs) own_.startUs = shared;
  return shared;
}

std::optional<std::int64_t> RunLock::Target(std::int64_t nowUs) {
  if (!Running() || own_.paused) return std::nullopt;
  const auto elapsed = static_cast<std::int64_t>((nowUs - SharedStart(nowUs)) * (1 - kSlow));
  if (own_.looping) return Wrap(elapsed, Period());
  if (elapsed < 0 || elapsed > own_.lengthUs) return std::nullopt;
  return elapsed;
}

RunLock::Action RunLock::Judge(std::int64_t positionUs, std::int64_t nowUs) {
  const auto target = Target(nowUs);
  if (!target) return {};
  std::int64_t error = positionUs - *target;
  if (own_.looping) {
    error = Wrap(error, Period());
    if (error > Period() / 2) error -= Period();
  }
  lastErrorUs_ = error;
  if (std::exchange(jumped_, false)) {
    // Landed `error` from where it should have: the next jump goes that much nearer, staying
    // ahead (which waiting mends).
    leadUs_ = std::clamp<std::int64_t>(leadUs_ - error + kWaitAboveUs * 5, 20'000, 2'000'000);
  }
  const bool far = error > kJumpAheadUs || error < -kJumpBehindUs;
  farJudged_ = far ? farJudged_ + 1 : 0;
  // Far off twice in a row: not an announcement caught half way through a cue.
  if (farJudged_ >= 2) {
    farJudged_ = 0;
    jumped_ = true;
    ++jumps_;
    std::int64_t to = *target + leadUs_;
    if (own_.looping) to = Wrap(to, Period());
    return {Action::Kind::Jump, std::min(to, own_.lengthUs)};
  }
  if (!far && error > kWaitAboveUs) return {Action::Kind::Wait, error};
  return {};
}

}  // namespace kt::sync
