#pragma once

// Keeps this player's running clip at the same place as the same clip on the other players of
// its sync group. Each player says when its clip's time 0 was, on the group's time; the players
// that started one cue together take the latest of their starts, so that every one of them is
// at or ahead of that place and only ever has to wait, never to hurry (libvlc cannot hurry
// smoothly). The group's clips also run a little slow, by more than any crystal is off, for the
// same reason. A player far off (started late, restarted mid-show) goes to the right place.
// Pure and time-injected: positions are the clip's own time and times the group's, in us.

#include <cstdint>
#include <map>
#include <optional>

#include "sync/GroupMessages.h"
#include "sync/JumpRule.h"
#include "sync/Timeline.h"

namespace kt::sync {

class RunLock {
 public:
  // The group's clips run this much slower than their own rate.
  static constexpr double kSlow = 1e-3;
  // Each loop lasts this much longer than the clip, so that every player's restart is early and
  // waits on frame 0 for the group's.
  static constexpr std::int64_t kLoopAllowanceUs = 20'000;
  // Starts this close together are one cue given to several players.
  static constexpr std::int64_t kSameCueUs = 500'000;
  // Ahead by more than this: wait. Below it, waiting would be lost in the pause's own error.
  static constexpr std::int64_t kWaitAboveUs = 2'000;
  // Behind by more than this (twice in a row, so not the error of one look): the others wait.
  // Less is mended by the group's place running slow.
  static constexpr std::int64_t kFollowBehindUs = 6'000;
  // Off by more than this (ahead) or behind by more than a frame: go to the right place.
  static constexpr std::int64_t kJumpAheadUs = 250'000;
  static constexpr std::int64_t kJumpBehindUs = 40'000;
  // A run not heard for this long is gone.
  static constexpr std::int64_t kHeardUs = 1'000'000;

  using Action = ClipAction;

  // The clip's time 0 was on screen at the group time `startUs`. A loop's restart stays in the
  // run it restarts.
  void Started(std::uint16_t clip, std::int64_t lengthUs, bool looping, bool loopRestart,
               std::int64_t startUs);
  // The clip's time 0 is now known better (`startUs`, on the group's time): a run of its own
  // announces it; a run joined keeps the group's start, and a loop's restart the run's.
  void Anchored(std::int64_t startUs);
  // Paused; or resumed at `positionUs` at the group time `nowUs`.
  void SetPaused(bool paused, std::int64_t positionUs, std::int64_t nowUs);
  void SetLooping(bool looping) { own_.looping = looping; }
  // No clip runs any more.
  void Stopped();
  void Heard(std::uint64_t member, const Run& run, std::int64_t nowUs);
  // What this player announces; clip 0 when none runs.
  const Run& Own() const { return own_; }
  bool Running() const { return own_.clip != 0; }

  // Where the clip should be at the group time `nowUs`, when there is a place to be.
  std::optional<std::int64_t> Target(std::int64_t nowUs) const;
  // What to do with the running clip, at `positionUs` of its own time, at the group time `nowUs`.
  // A player that started well after the others of its clip joins their run here.
  Action Judge(std::int64_t positionUs, std::int64_t nowUs);
  // Whether the clip at `positionUs` is so far from the group's place (a quarter second) that
  // going there cannot wait for its place to be known better.
  bool FarOff(std::int64_t positionUs, std::int64_t nowUs) const;
  // How long after the group time `nowUs` the group's loop restarts: 0 when it restarted a
  // moment ago (the first half of its loop), none when the clip does not loop.
  std::optional<std::int64_t> UntilRestart(std::int64_t nowUs) const;
  // The last error judged: the clip's place minus the group's (us).
  std::int64_t LastErrorUs() const { return lastErrorUs_; }
  int Jumps() const { return jump_.Jumps(); }
  // The clip's place minus the target (us), the shorter way round a loop.
  std::int64_t ErrorTo(std::int64_t positionUs, std::int64_t targetUs) const;

 private:
  std::int64_t Period() const { return own_.lengthUs + kLoopAllowanceUs; }
  struct Starts {
    std::int64_t earliest = 0;  // of every player running this clip
    std::int64_t shared = 0;    // the latest of those that started with the earliest
  };
  Starts SharedStart(std::int64_t nowUs) const;
  std::optional<std::int64_t> Place(std::int64_t startUs, std::int64_t nowUs) const;

  Run own_;
  struct HeardRun {
    Run run;
    std::int64_t atUs = 0;
  };
  std::map<std::uint64_t, HeardRun> heard_;
  std::int64_t lastErrorUs_ = 0;
  bool joined_ = false;  // the run is another player's, joined late
  int behindJudged_ = 0;
  JumpRule jump_;
};

}  // namespace kt::sync
