#pragma once

// When in a frame's time a wait may pause libvlc. Measured: a pause and play that land in the
// last third or so before the next picture is due make libvlc hand over the picture after that
// one most of a frame late (7% of waits at 2 ms each, every one of them begun 20 to 39 ms into a
// 40 ms frame); begun just after a picture and over well before the next, none did. So a wait
// begins when a picture comes and ends before the last 3/8 of a frame; what that leaves over is
// the next judgement's.
// Pure: times in us.

#include <cstdint>

namespace kt::sync {

class HoldWindow {
 public:
  // The part of a frame's time before the next picture that a wait must leave clear.
  static constexpr double kClearShare = 0.375;
  // Waits shorter than this are lost in the pause's own error: not worth one.
  static constexpr std::int64_t kShortestUs = 1'000;

  // How long of a wait of `waitUs` to take now, `sinceDueUs` after the picture just shown was
  // due on libvlc's schedule, frames `frameUs` apart; 0: not in this frame. Without a frame rate
  // (0) the whole wait, at once. Waits of several frames are taken whole but for what would end
  // them in the clear part.
  static std::int64_t Now(std::int64_t waitUs, std::int64_t sinceDueUs, double frameUs);
};

}  // namespace kt::sync
