#pragma once

// The timeline of a pre-rolled cue's first pictures: picture k of the cue is due k frame times
// after it. The pictures kept while parking follow it; so do the player's own once it is resumed
// (as early as the last cues showed it needs), as long as they come ahead of their time; the
// timeline then closes on the player's own schedule a small step a frame, rather than with one
// short frame. The resume aims at the timeline itself, not before it: the player's schedule is
// the clip's from there on, and a sync group would have to take back any lead given to it.
// Pure: times from the cue.

#include <chrono>
#include <cstddef>
#include <vector>

namespace kt {

class CuePace {
 public:
  using us = std::chrono::microseconds;
  // The last cues' leads the next one's is the median of.
  static constexpr std::size_t kLeads = 5;
  // Pictures of the player's own paced at most: the timeline has closed by then.
  static constexpr int kClosing = 8;

  // A new cue of frame time `frame`, whose pictures up to `paced` (the first is 0) are each shown
  // a whole frame time.
  void Begin(us frame, int paced);
  us Frame() const { return frame_; }
  // When picture `k` is due.
  us Slot(int k) const;
  // Whether picture `k` still goes by the timeline, the one before it having come ahead of its
  // time or not. A late picture ends it: the player's schedule is the one to keep.
  bool Paces(int k, bool cameAhead) const;
  // How long before its first picture is due the player is resumed.
  us Lead() const;
  // The player, resumed `used` before its first picture was due, brought it `late` (negative:
  // early): what a resume takes, for the next cues.
  void Learn(us used, us late);

 private:
  us frame_{40'000};
  int paced_ = 3;
  us learned_{0};
  std::vector<us> leads_;  // newest last
};

}  // namespace kt
