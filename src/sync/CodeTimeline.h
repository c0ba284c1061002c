#pragma once

// A time code's place for the running clip: the code's time (`CodeClock`), round the loop of a
// looping clip, or held at the end of one that does not loop. Unlike a group's place it cannot
// wait for a clip that is behind, so the clip is kept a little ahead and waits for the code, as
// in a group; a clip behind by less than a frame shows its pictures as they come, still within
// that frame, and only further behind does it go to the code's place. While the code is lost
// there is no place: the clip plays on by itself, and when the code returns where the clip is,
// waits bring them together again without a jump.
// Pure and time-injected: times in us on this machine's clock.

#include "sync/CodeClock.h"
#include "sync/JumpRule.h"
#include "sync/Timeline.h"

namespace kt::sync {

class CodeTimeline : public Timeline {
 public:
  // Ahead by more than this: wait.
  static constexpr std::int64_t kWaitAboveUs = 2'000;
  // Ahead by more than this, or behind by more than a frame (at 25 fps), twice: jump.
  static constexpr std::int64_t kJumpAheadUs = 250'000;
  static constexpr std::int64_t kJumpBehindUs = 40'000;

  void Code(std::int64_t codeUs, std::int64_t nowUs) { clock_.Code(codeUs, nowUs); }
  const CodeClock& Clock() const { return clock_; }

  bool Locked(std::int64_t nowUs) const override { return clock_.Locked(nowUs); }
  void Started(std::uint16_t clip, std::int64_t lengthUs, bool looping, bool loopRestart,
               std::int64_t originUs) override;
  void Anchored(std::int64_t) override {}
  void SetPaused(bool paused, std::int64_t, std::int64_t) override;
  void SetLooping(bool looping) override { looping_ = looping; }
  void Stopped() override;
  bool Running() const override { return clip_ != 0; }
  bool Looping() const override { return looping_; }

  std::optional<std::int64_t> Target(std::int64_t nowUs) const override;
  std::int64_t ErrorTo(std::int64_t positionUs, std::int64_t targetUs) const override;
  ClipAction Judge(std::int64_t positionUs, std::int64_t nowUs) override;
  bool FarOff(std::int64_t positionUs, std::int64_t nowUs) const override;
  std::optional<std::int64_t> UntilRestart(std::int64_t nowUs) const override;
  std::int64_t LastErrorUs() const override { return lastErrorUs_; }
  std::int64_t TimeAt(std::int64_t nowUs) const override {
    return clock_.TimeAt(nowUs).value_or(0);
  }
  double Slow() const override { return 0; }
  int Jumps() const { return jump_.Jumps(); }
  // Whether the running clip has been judged yet.
  bool Judged() const { return judged_; }

 private:
  CodeClock clock_;
  std::uint16_t clip_ = 0;
  std::int64_t lengthUs_ = 1;
  bool looping_ = false;
  bool paused_ = false;
  std::int64_t lastErrorUs_ = 0;
  bool judged_ = false;
  JumpRule jump_;
};

}  // namespace kt::sync
