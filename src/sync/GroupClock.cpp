#include "sync/GroupClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kt::sync {
namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

GroupClock::GroupClock(std::uint64_t self, std::int64_t nowUs)
    : self_(self), startUs_(nowUs), localBase_(nowUs), groupBase_(nowUs) {}

std::int64_t GroupClock::GroupTime(std::int64_t localUs) const {
  const std::int64_t d = localUs - localBase_;
  return groupBase_ + d + std::llround(rate_ * static_cast<double>(d));
}

void GroupClock::Heard(std::uint64_t member, const Presence& presence, std::int64_t nowUs) {
  if (member == self_) return;
  Member& m = members_[member];
  m.heardUs = nowUs;
  m.ready = presence.ready;
  // Members long gone are forgotten, so that the map stays as small as the group.
  for (auto it = members_.begin(); it != members_.end();)
    it = nowUs - it->second.heardUs > 60 * kGoneUs ? members_.erase(it) : std::next(it);
  if (members_.size() > kMaxMembers)
    members_.erase(std::min_element(members_.begin(), members_.end(), [](auto& a, auto& b) {
      return a.second.heardUs < b.second.heardUs;
    }));
}

std::size_t GroupClock::MembersHeard(std::int64_t nowUs) const {
  std::size_t n = 0;
  for (const auto& [id, m] : members_) n += nowUs - m.heardUs < kGoneUs ? 1 : 0;
  return n;
}

void GroupClock::Tick(std::int64_t nowUs) {
  if (Leading(nowUs)) locked_ = ready_ = true;
}

bool GroupClock::SelfReady(std::int64_t nowUs) const {
  if (ready_) return true;
  if (nowUs - startUs_ < kListenFirstUs) return false;
  // Nobody ready: the lowest of those present starts the group's time.
  for (const auto& [id, m] : members_) {
    if (nowUs - m.heardUs >= kGoneUs) continue;
    if (m.ready || id < self_) return false;
  }
  return true;
}

std::optional<std::uint64_t> GroupClock::Leader(std::int64_t nowUs) const {
  std::optional<std::uint64_t> best;
  if (SelfReady(nowUs)) best = self_;
  for (const auto& [id, m] : members_) {
    if (nowUs - m.heardUs >= kGoneUs || !m.ready) continue;
    if (!best || id < *best) best = id;
  }
  return best;
}

Presence GroupClock::OwnPresence(std::int64_t nowUs) const {
  return Presence{SelfReady(nowUs), Leading(nowUs)};
}

void GroupClock::Measured(std::uint64_t leader, std::int64_t t1, std::int64_t t2, std::int64_t t3,
                          std::int64_t t4) {
  // Times so far out that their differences could overflow are no clock's.
  constexpr std::int64_t kFar = std::int64_t{1} << 60;
  for (const std::int64_t t : {t1, t2, t3, t4})
    if (t > kFar || t < -kFar) return;
  if (leader == self_ || Leader(t4) != leader) return;
  const std::int64_t delay = (t4 - t1) - (t3 - t2);
  if (t4 < t1 || t3 < t2 || delay < 0 || delay > kUselessDelayUs) return;
  if (reference_ != leader) {
    reference_ = leader;
    blocks_.clear();
    current_.reset();
  }
  const Sample s{t1 + (t4 - t1) / 2, ((t2 - t1) + (t3 - t4)) / 2, delay};
  const std::int64_t block = FloorDiv(s.at, kBlockUs);
  if (current_ && block != currentBlock_) {
    blocks_.push_back(*current_);
    if (blocks_.size() > kFitBlocks) blocks_.pop_front();
    current_.reset();
  }
  if (!current_ || s.delay < current_->delay) current_ = s;
  currentBlock_ = block;
  Follow(t4);
}

void GroupClock::Follow(std::int64_t nowUs) {
  // A line through the fastest trips: the leader's offset from us, and how it moves. The block
  // being filled counts only until one is complete: its fastest trip so far may be a slow one.
  double n = 0, sx = 0, sy = 0;
  const auto each = [&](auto&& f) {
    for (const Sample& b : blocks_) f(b);
    if (blocks_.empty()) f(*current_);
  };
  const std::int64_t x0 = blocks_.empty() ? current_->at : blocks_.back().at;
  each([&](const Sample& s) {
    n += 1;
    sx += static_cast<double>(s.at - x0);
    sy += static_cast<double>(s.offset);
  });
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  each([&](const Sample& s) {
    const double dx = static_cast<double>(s.at - x0) - mx;
    sxx += dx * dx;
    sxy += dx * (static_cast<double>(s.offset) - my);
  });
  // Over a few blocks the slope is mostly noise: keep the rate already known (a new leader runs
  // at the pace of the one before, which it followed).
  if (sxx > 0 && blocks_.size() >= kRateBlocks)
    rateEstimate_ = std::clamp(sxy / sxx, -kMaxRate, kMaxRate);
  if (blocks_.size() >= kReadyBlocks) ready_ = true;
  const double rate = rateEstimate_;
  const std::int64_t target =
      nowUs + std::llround(my + rate * (static_cast<double>(nowUs - x0) - mx));
  const std::int64_t ours = GroupTime(nowUs);
  const std::int64_t error = target - ours;
  lastErrorUs_ = error;
  if (!locked_ || std::llabs(error) > kStepUs) {
    if (locked_) ++steps_;
    Rebase(nowUs, target, rate);
    if (blocks_.size() >= 2) locked_ = true;
    return;
  }
  const double slew = std::clamp(static_cast<double>(error) / kSlewUs, -kMaxSlew, kMaxSlew);
  Rebase(nowUs, ours, rate + slew);
}

void GroupClock::Rebase(std::int64_t nowUs, std::int64_t groupUs, double rate) {
  localBase_ = nowUs;
  groupBase_ = groupUs;
  rate_ = rate;
}

}  // namespace kt::sync
