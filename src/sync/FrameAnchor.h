#pragma once

// Where a running clip's time 0 lies on this machine's clock, learned from the pictures libvlc
// hands over as it plays. A clip's first pictures say little: a pre-rolled first picture is
// shown at the cue, and the next few are paced out by the cue while libvlc catches up, so the
// picture after them can come tens of ms late. Pictures some way into the run come on libvlc's
// own schedule: picture n of a decoder shows the clip n - 1 frames after its first, and the one
// handed over soonest after its time tells where that schedule lies (the rest came later only
// because the machine was busy). Counts pictures, never callbacks: the decoder numbers each new
// picture once, and libvlc's repeats of a standing one get no number. Whole pictures can still go
// unnumbered (libvlc drops late ones; a still stretch is one picture), so the numbers only say
// where within a frame the schedule lies, and the first picture which frame.
// Pure and time-injected: times in us on this machine's clock, positions the clip's own time.

#include <cstdint>
#include <optional>

namespace kt::sync {

class FrameAnchor {
 public:
  // Pictures a cue may pace out or libvlc may have made before the run began: not used.
  static constexpr std::uint64_t kSkip = 10;
  // Then this many are used: the anchor is known with the last of them.
  static constexpr std::uint64_t kUse = 20;
  // After a hold, the pictures after these few tell where the clip is now.
  static constexpr std::uint64_t kSkipAfterHold = 3;

  // A new decoder began: its first picture is the clip at `firstUs` of its own time, and later
  // pictures follow every `frameUs` (0 when the frame rate is not known: the first picture then
  // anchors the clip at once, the best that can be done without it). `cue`: the first picture is a
  // cue's, whose next pictures come after a resume that may go early; a jump's first picture
  // may instead be the key frame libvlc decoded from, shown a moment before the frame wanted.
  void Begin(std::uint64_t stream, std::int64_t firstUs, double frameUs, bool cue = false);
  // The clip stood still for `us` (a wait, or the desk's pause): later pictures come that much
  // later.
  void Held(std::int64_t us);
  // Picture `sequence` (from 1) of decoder `stream` was handed over at `atUs`. True when the
  // anchor became known with it, or was found again after a hold.
  bool Picture(std::uint64_t stream, std::uint64_t sequence, std::int64_t atUs);

  bool Known() const { return known_; }
  // When known: this machine's time at the clip's time 0, holds so far included.
  std::int64_t OriginUs() const { return *best_ + held_; }
  // The first picture's guess, as the clip's start was judged before, holds so far included.
  std::optional<std::int64_t> FirstGuessUs() const {
    if (!firstOrigin_) return std::nullopt;
    return *firstOrigin_ + held_;
  }
  std::uint64_t Stream() const { return stream_; }

 private:
  std::int64_t Within(std::int64_t offsetUs, double fromUs) const;

  std::uint64_t stream_ = 0;
  std::int64_t firstUs_ = 0;
  double frameUs_ = 0;
  bool cue_ = false;
  std::int64_t held_ = 0;
  // Origins are kept with the holds taken off.
  std::optional<std::int64_t> best_;
  std::optional<std::int64_t> firstOrigin_;
  std::uint64_t windowFrom_ = kSkip;  // pictures after this one are used
  std::optional<std::int64_t> windowBest_;
  std::uint64_t lastSequence_ = 0;
  bool known_ = false;
};

}  // namespace kt::sync
