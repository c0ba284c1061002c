#include <gtest/gtest.h>

#include <cstdint>

#include "video/FirstFrames.h"

namespace kt {
namespace {

// Marks of one clip's frames; another clip's are other numbers.
constexpr std::uint64_t kF0 = 100, kF1 = 101, kF2 = 102, kF3 = 103;

TEST(FirstFrames, ADeckThatPassedOverFrameZeroIsToldFromTheOnesThatShowedIt) {
  struct Step {
    const char* what;
    std::uint64_t deck, first, second;
    bool late, sure;
  };
  // In order, on one clip.
  const Step steps[] = {
      {"first deck, one picture: nothing to learn yet", 1, kF0, 0, false, false},
      {"first deck: learns 0 and 1, not sure yet", 1, kF0, kF1, false, false},
      {"the same deck again counts once", 1, kF0, kF1, false, false},
      {"a second deck on the same start: sure", 2, kF0, kF1, false, true},
      {"began on frame 1", 3, kF1, kF2, true, true},
      {"began on frame 1, its second picture not there yet", 4, kF1, 0, true, true},
      {"frame 2 first: unknown, taken for another clip", 5, kF2, kF3, false, false},
      {"a deck with frame 0 teaches it again", 6, kF0, kF1, false, false},
      {"so that frame 1 first is told again", 7, kF1, kF2, true, false},
  };
  FirstFrames frames;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(frames.BeganLate("1.mp4", s.deck, s.first, s.second), s.late);
    EXPECT_EQ(frames.Sure("1.mp4"), s.sure);
  }
  EXPECT_FALSE(frames.BeganLate("1.mp4", 8, 0, 0));  // no picture yet
}

TEST(FirstFrames, TheFirstDeckBeganLateAndALaterOneTeachesFrameZero) {
  FirstFrames frames;
  EXPECT_FALSE(frames.BeganLate("2.mp4", 1, kF1, kF2));  // taken for frames 0 and 1
  EXPECT_FALSE(frames.BeganLate("2.mp4", 2, kF0, kF1));  // its second is "frame 0": it was sooner
  EXPECT_FALSE(frames.Sure("2.mp4"));
  EXPECT_TRUE(frames.BeganLate("2.mp4", 3, kF1, kF2));
  // Clips are apart; a changed file (other pictures at its start) is learnt again.
  EXPECT_FALSE(frames.BeganLate("3.mp4", 4, kF1, kF2));
  EXPECT_FALSE(frames.BeganLate("2.mp4", 5, 7, 8));
  EXPECT_TRUE(frames.BeganLate("2.mp4", 6, 8, 9));
  EXPECT_TRUE(frames.BeganLate("3.mp4", 7, kF2, kF3));
}

TEST(FirstFrames, ForgetsWhenItKnowsTooManyClipsAndLearnsThemAgain) {
  FirstFrames frames;
  for (std::size_t i = 0; i < FirstFrames::kClips + 10; ++i) {
    const QString clip = QString::number(i);
    frames.BeganLate(clip, 1, 1000 + i, 2000 + i);
    EXPECT_TRUE(frames.BeganLate(clip, 2, 2000 + i, 3000 + i)) << i;
  }
}

}  // namespace
}  // namespace kt
