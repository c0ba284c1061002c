#include "sync/RunLock.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

namespace kt::sync {

void RunLock::Started(std::uint16_t clip, std::int64_t lengthUs, bool looping, bool loopRestart,
                      std::int64_t startUs) {
  const bool same = loopRestart && own_.clip == clip;
  own_.clip = clip;
  own_.lengthUs = std::max<std::int64_t>(lengthUs, 1);
  own_.looping = looping;
  own_.paused = false;
  if (!same) {
    own_.startUs = startUs;
    joined_ = false;
    behindJudged_ = 0;
    jump_.Restart();
  }
}

void RunLock::Anchored(std::int64_t startUs) {
  if (Running() && !joined_) own_.startUs = startUs;
}

void RunLock::SetPaused(bool paused, std::int64_t positionUs, std::int64_t nowUs) {
  if (!Running() || paused == own_.paused) return;
  own_.paused = paused;
  if (!paused) own_.startUs = nowUs - static_cast<std::int64_t>(positionUs / (1 - kSlow));
  jump_.Forget();
  behindJudged_ = 0;
}

void RunLock::Stopped() {
  own_ = Run{};
  joined_ = false;
  behindJudged_ = 0;
  jump_.Restart();
}

void RunLock::Heard(std::uint64_t member, const Run& run, std::int64_t nowUs) {
  if (heard_.size() >= 256 && heard_.count(member) == 0) {
    // More than a show has: the one heard longest ago goes.
    heard_.erase(std::min_element(heard_.begin(), heard_.end(),
                                  [](auto& a, auto& b) { return a.second.atUs < b.second.atUs; }));
  }
  heard_[member] = {run, nowUs};
}

RunLock::Starts RunLock::SharedStart(std::int64_t nowUs) const {
  std::vector<std::int64_t> starts{own_.startUs};
  for (const auto& [member, heard] : heard_) {
    const Run& r = heard.run;
    if (nowUs - heard.atUs <= kHeardUs && r.clip == own_.clip && !r.paused)
      starts.push_back(r.startUs);
  }
  Starts out;
  out.earliest = *std::min_element(starts.begin(), starts.end());
  out.shared = out.earliest;
  for (std::int64_t s : starts)
    if (s - out.earliest <= kSameCueUs) out.shared = std::max(out.shared, s);
  return out;
}

std::optional<std::int64_t> RunLock::Place(std::int64_t startUs, std::int64_t nowUs) const {
  if (!Running() || own_.paused) return std::nullopt;
  const auto elapsed = static_cast<std::int64_t>((nowUs - startUs) * (1 - kSlow));
  if (own_.looping) return Wrap(elapsed, Period());
  if (elapsed < 0 || elapsed > own_.lengthUs) return std::nullopt;
  return elapsed;
}

std::optional<std::int64_t> RunLock::Target(std::int64_t nowUs) const {
  if (!Running()) return std::nullopt;
  return Place(SharedStart(nowUs).shared, nowUs);
}

std::int64_t RunLock::ErrorTo(std::int64_t positionUs, std::int64_t targetUs) const {
  std::int64_t error = positionUs - targetUs;
  if (own_.looping) {
    // The shorter way round the loop.
    error = Wrap(error, Period());
    if (error > Period() / 2) error -= Period();
  }
  return error;
}

bool RunLock::FarOff(std::int64_t positionUs, std::int64_t nowUs) const {
  const auto target = Target(nowUs);
  if (!target) return false;
  return std::abs(ErrorTo(positionUs, *target)) > kJumpAheadUs;
}

std::optional<std::int64_t> RunLock::UntilRestart(std::int64_t nowUs) const {
  if (!own_.looping) return std::nullopt;
  const auto place = Target(nowUs);
  if (!place) return std::nullopt;
  if (*place < Period() / 2) return 0;
  return static_cast<std::int64_t>(static_cast<double>(Period() - *place) / (1 - kSlow));
}

RunLock::Action RunLock::Judge(std::int64_t positionUs, std::int64_t nowUs) {
  for (auto it = heard_.begin(); it != heard_.end();)
    it = nowUs - it->second.atUs > kHeardUs ? heard_.erase(it) : std::next(it);
  if (!Running() || own_.paused) return {};
  const Starts starts = SharedStart(nowUs);
  // Started well after the others (late, or restarted): this player joins their run, and says
  // so from now on.
  if (own_.startUs - starts.earliest > kSameCueUs) {
    own_.startUs = starts.shared;
    joined_ = true;
  }
  const auto target = Place(starts.shared, nowUs);
  if (!target) return {};
  const std::int64_t error = ErrorTo(positionUs, *target);
  lastErrorUs_ = error;
  const bool far = error > kJumpAheadUs || error < -kJumpBehindUs;
  // Not an announcement caught half way through a cue.
  if (jump_.Judge(error, far)) {
    std::int64_t to = *target + jump_.LeadUs();
    if (own_.looping) to = Wrap(to, Period());
    return {Action::Kind::Jump, std::min(to, own_.lengthUs)};
  }
  if (far) {
    behindJudged_ = 0;
    return {};
  }
  // In step: the group's run is this player's too, so that a later start any of them announces
  // becomes everyone's.
  own_.startUs = std::max(own_.startUs, starts.shared);
  if (error > kWaitAboveUs) return {Action::Kind::Wait, error};
  behindJudged_ = error < -kFollowBehindUs ? behindJudged_ + 1 : 0;
  if (behindJudged_ >= 2) {
    // Behind by less than a frame, twice (a restart or a jump that came late): it cannot hurry,
    // so the group's place comes back to it, and the others wait.
    behindJudged_ = 0;
    own_.startUs =
        starts.shared + static_cast<std::int64_t>(static_cast<double>(-error) / (1 - kSlow));
  }
  return {};
}

}  // namespace kt::sync
