#pragma once

// The time a sync group shares, without any time service on the machines. The player with the
// lowest member id among those ready leads: its time is the group's. Every other player learns
// the leader's time by round trips (as a network clock does: the fastest trips of each moment
// are the truest), fits a line through them, so that a clock that runs fast or slow is followed
// in rate and not only in offset, and slews towards it: the group time a player gives never
// jumps once locked, unless it is found far off.
//
// A player is ready to lead once it has followed the group (or has listened long enough to know
// it is alone). A player that comes back therefore first takes the group's time and only then
// its lead, and when the leader goes, the next in line leads with the time it had. Pure and
// time-injected: every time is the caller's own clock in microseconds.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "sync/GroupMessages.h"

namespace kt::sync {

class GroupClock {
 public:
  // More members than a show has are not remembered: the longest silent one is forgotten.
  static constexpr std::size_t kMaxMembers = 256;
  // A member not heard for this long has gone.
  static constexpr std::int64_t kGoneUs = 1'000'000;
  // How long a player listens before it leads a group in which it has heard no one.
  static constexpr std::int64_t kListenFirstUs = 1'500'000;
  // Round trips are judged in blocks: the fastest of each block is kept.
  static constexpr std::int64_t kBlockUs = 500'000;
  static constexpr std::size_t kFitBlocks = 30;
  // A rate is read from this many blocks at least; before, the rate known is kept.
  static constexpr std::size_t kRateBlocks = 6;
  // A follower is ready to lead once its rate is read from this many blocks: a player that took
  // the lead with a rate guessed from a second of trips would move the whole group's pace.
  static constexpr std::size_t kReadyBlocks = 20;
  // Round trips slower than this say nothing useful.
  static constexpr std::int64_t kUselessDelayUs = 100'000;
  // Found further off than this once locked, the time is stepped rather than slewed.
  static constexpr std::int64_t kStepUs = 20'000;
  // An error is slewed away over about this long, never faster than kMaxSlew.
  static constexpr double kSlewUs = 2'000'000.0;
  static constexpr double kMaxSlew = 1e-3;
  // A clock further off in rate than this is not believed (crystals are within 100 ppm).
  static constexpr double kMaxRate = 1e-3;

  GroupClock(std::uint64_t self, std::int64_t nowUs);

  std::uint64_t Self() const { return self_; }
  // The group's time at the caller's time `localUs`.
  std::int64_t GroupTime(std::int64_t localUs) const;

  void Heard(std::uint64_t member, const Presence& presence, std::int64_t nowUs);
  // Called now and then (with each presence sent): a player that leads is the group's time, so
  // it counts as locked from then on.
  void Tick(std::int64_t nowUs);
  Presence OwnPresence(std::int64_t nowUs) const;
  std::size_t MembersHeard(std::int64_t nowUs) const;
  bool Knows(std::uint64_t member) const { return members_.count(member) != 0; }
  // The member whose time is the group's; none while still listening alone.
  std::optional<std::uint64_t> Leader(std::int64_t nowUs) const;
  bool Leading(std::int64_t nowUs) const { return Leader(nowUs) == self_; }

  // How often to ask the leader for its time: often until locked.
  std::int64_t RequestIntervalUs() const { return locked_ ? 125'000 : 50'000; }
  // A round trip to `leader`: t1 sent and t4 received on our clock, t2 received and t3 sent on
  // the group's time as the leader gave it. Ignored unless `leader` leads now.
  void Measured(std::uint64_t leader, std::int64_t t1, std::int64_t t2, std::int64_t t3,
                std::int64_t t4);

  // Whether this player has followed a leader closely (or leads): its group time can be shown.
  bool Locked() const { return locked_; }
  // Whether it could lead: it leads, or has followed long enough to know the group's pace.
  bool Ready() const { return ready_; }
  // Estimated group time minus ours, last judged (us); 0 when leading.
  std::int64_t LastErrorUs() const { return lastErrorUs_; }
  // Steps taken once locked: each is a jump of the group's time on this player.
  int Steps() const { return steps_; }
  // Our rate against the group's (e.g. +2e-4 when the group runs 200 ppm faster than us).
  double Rate() const { return rate_; }

 private:
  struct Sample {
    std::int64_t at;      // middle of the trip, our time
    std::int64_t offset;  // group time minus ours
    std::int64_t delay;
  };
  bool SelfReady(std::int64_t nowUs) const;
  void Follow(std::int64_t nowUs);
  void Rebase(std::int64_t nowUs, std::int64_t groupUs, double rate);

  std::uint64_t self_;
  std::int64_t startUs_;
  struct Member {
    std::int64_t heardUs = 0;
    bool ready = false;
  };
  std::map<std::uint64_t, Member> members_;

  // Our group time: groupBase_ at localBase_, running at 1 + rate_ of our clock.
  std::int64_t localBase_;
  std::int64_t groupBase_;
  double rate_ = 0;

  std::optional<std::uint64_t> reference_;  // whom the samples are from
  std::deque<Sample> blocks_;               // the fastest trip of each block, oldest first
  std::optional<Sample> current_;           // the fastest of the block being filled
  std::int64_t currentBlock_ = 0;
  bool locked_ = false;
  bool ready_ = false;
  double rateEstimate_ = 0;  // the group's rate against ours, without the slew
  std::int64_t lastErrorUs_ = 0;
  int steps_ = 0;
};

}  // namespace kt::sync
