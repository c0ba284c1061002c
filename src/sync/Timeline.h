#pragma once

// Where the running clip should be, as a player keeps it there: a sync group's shared place, or
// a time code's. The keeper (the app's glue) finds where the clip really is from its pictures and
// asks the timeline what to do; the timeline alone knows what its time is. Times in us on this
// machine's monotonic clock; positions are the clip's own time.

#include <cstdint>
#include <optional>

namespace kt::sync {

// `v` round a loop of `period`: from 0 to period - 1.
inline std::int64_t Wrap(std::int64_t v, std::int64_t period) {
  v %= period;
  return v < 0 ? v + period : v;
}

// What to do with the running clip.
struct ClipAction {
  enum class Kind { None, Wait, Jump };
  Kind kind = Kind::None;
  std::int64_t us = 0;  // how long to wait, or the clip time to go to
};

class Timeline {
 public:
  virtual ~Timeline() = default;

  // Whether it has a time to give at `nowUs`: a group's clock locked, a code arriving.
  virtual bool Locked(std::int64_t nowUs) const = 0;
  // The running clip's time 0 was (or is guessed to have been) on screen at `originUs`. A loop's
  // restart stays in the run it restarts.
  virtual void Started(std::uint16_t clip, std::int64_t lengthUs, bool looping, bool loopRestart,
                       std::int64_t originUs) = 0;
  // The clip's time 0 is now known better.
  virtual void Anchored(std::int64_t originUs) = 0;
  // Paused by the desk; or resumed at `positionUs` at `nowUs`.
  virtual void SetPaused(bool paused, std::int64_t positionUs, std::int64_t nowUs) = 0;
  virtual void SetLooping(bool looping) = 0;
  // No clip runs any more.
  virtual void Stopped() = 0;
  virtual bool Running() const = 0;
  virtual bool Looping() const = 0;
  // Often (every few tens of ms): says where the clip is to whoever listens.
  virtual void Announce() {}
  // Before each judgement: takes in what others said meanwhile.
  virtual void Listen() {}

  // Where the clip should be at `nowUs`, when there is a place to be.
  virtual std::optional<std::int64_t> Target(std::int64_t nowUs) const = 0;
  // The clip's place minus the target, the shorter way round a loop.
  virtual std::int64_t ErrorTo(std::int64_t positionUs, std::int64_t targetUs) const = 0;
  // What to do with the clip at `positionUs` of its own time at `nowUs`.
  virtual ClipAction Judge(std::int64_t positionUs, std::int64_t nowUs) = 0;
  // Whether the clip is so far off (a quarter second) that going to its place cannot wait for
  // its time to be known better.
  virtual bool FarOff(std::int64_t positionUs, std::int64_t nowUs) const = 0;
  // How long after `nowUs` the loop restarts: 0 when it restarted a moment ago (the first half
  // of the loop), none when the clip does not loop.
  virtual std::optional<std::int64_t> UntilRestart(std::int64_t nowUs) const = 0;
  // The last error judged: the clip's place minus the target (us).
  virtual std::int64_t LastErrorUs() const = 0;
  // Its own time at `nowUs` (the group's, the code's), for the trace.
  virtual std::int64_t TimeAt(std::int64_t nowUs) const = 0;
  // How much slower than the clip's own rate the target runs: a wait of the error, stretched by
  // this, lands on it.
  virtual double Slow() const = 0;
};

}  // namespace kt::sync
