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
    std::uint64_t first, second;
    bool late;
  };
  // In order, on one clip.
  const Step steps[] = {
      {"first deck: nothing known, learns 0 and 1", kF0, kF1, false},
      {"the same start", kF0, kF1, false},
      {"began on frame 1", kF1, kF2, true},
      {"began on frame 1, its second picture not there yet", kF1, 0, true},
      {"one picture shown: nothing to learn yet", kF0, 0, false},
      {"frame 2 first: unknown, not taken for frame 0 either", kF2, kF3, false},
      {"... but it taught the clip wrongly; a deck with frame 0 teaches it again", kF0, kF1, false},
      {"so that frame 1 first is told again", kF1, kF2, true},
  };
  FirstFrames frames;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(frames.BeganLate("1.mp4", s.first, s.second), s.late);
  }
  EXPECT_FALSE(frames.BeganLate("1.mp4", 0, 0));  // no picture yet
}

TEST(FirstFrames, TheFirstDeckBeganLateAndALaterOneTeachesFrameZero) {
  FirstFrames frames;
  EXPECT_FALSE(
      frames.BeganLate("2.mp4", kF1, kF2));  // taken for frames 0 and 1: nothing else known
  EXPECT_FALSE(frames.BeganLate("2.mp4", kF0, kF1));  // its second is the "frame 0" known: sooner
  EXPECT_TRUE(frames.BeganLate("2.mp4", kF1, kF2));
  // Clips are apart; a changed file (other pictures at its start) is learnt again.
  EXPECT_FALSE(frames.BeganLate("3.mp4", kF1, kF2));
  EXPECT_FALSE(frames.BeganLate("2.mp4", 7, 8));
  EXPECT_TRUE(frames.BeganLate("2.mp4", 8, 9));
  EXPECT_TRUE(frames.BeganLate("3.mp4", kF2, kF3));
}

TEST(FirstFrames, ForgetsWhenItKnowsTooManyClipsAndLearnsThemAgain) {
  FirstFrames frames;
  for (std::size_t i = 0; i < FirstFrames::kClips + 10; ++i) {
    const QString clip = QString::number(i);
    frames.BeganLate(clip, 1000 + i, 2000 + i);
    EXPECT_TRUE(frames.BeganLate(clip, 2000 + i, 3000 + i)) << i;
  }
}

}  // namespace
}  // namespace kt
