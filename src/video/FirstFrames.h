#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <utility>

namespace kt {

// Which frame a deck opened at a clip's start began on, told by the pictures' content: libvlc
// numbers no frames, and passes over a first picture that comes after the second is due (a deck
// opened beside a playing clip, on a busy machine). A deck that began on frame 1 would run a frame
// early for its whole run, as every later picture is placed from its first.
// Learns each clip's frames 0 and 1 from the decks that show them (marks of their pixels,
// `VideoFrame::Mark`): a deck whose second picture is the frame 0 known so far began a frame
// sooner than the one that taught it, and teaches it again. What one deck taught is sure once a
// second deck began on the same picture.
class FirstFrames {
 public:
  // Clips remembered at most; more are forgotten, to be learnt again.
  static constexpr std::size_t kClips = 256;

  // Deck `deck` of `clip` began on the pictures marked `first` and `second` (0: not shown yet).
  // True when it began on the clip's frame 1.
  bool BeganLate(const QString& clip, std::uint64_t deck, std::uint64_t first,
                 std::uint64_t second);
  // Whether two decks began on the clip's frame 0 as known.
  bool Sure(const QString& clip) const;
  // The marks of the clip's frames 0 and 1 as known so far (0: not known).
  std::pair<std::uint64_t, std::uint64_t> Known(const QString& clip) const;

 private:
  struct Marks {
    std::uint64_t frame0 = 0;
    std::uint64_t frame1 = 0;
    int decks = 0;  // that began on frame0
    std::uint64_t lastDeck = 0;
  };
  std::map<QString, Marks> clips_;
};

}  // namespace kt
