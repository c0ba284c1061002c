#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "sync/FrameAnchor.h"

namespace kt::sync {
namespace {

constexpr double kFrameUs = 40'000;  // 25 fps

// A pre-rolled cue as the surface sees it: the first picture at the cue (t 0), a few paced out
// soon after it, then libvlc's own schedule, which lies `scheduleUs` after the first picture's
// hand-over, with the machine's busy moments making pictures come late by up to `busyUs` (and
// once in a while much later).
struct Schedule {
  std::int64_t scheduleUs;
  std::int64_t busyUs;
  bool cue = false;
};

std::int64_t HandedOver(const Schedule& run, std::uint64_t sequence, std::mt19937& rng) {
  if (sequence == 1) return 0;
  if (sequence <= 4) return static_cast<std::int64_t>(sequence - 1) * 30'000;  // paced
  std::uniform_int_distribution<std::int64_t> late(0, run.busyUs);
  std::int64_t at = run.scheduleUs + static_cast<std::int64_t>(sequence - 1) * 40'000 + late(rng);
  if (sequence % 7 == 0) at += 35'000;  // the UI thread was busy
  return at;
}

TEST(FrameAnchor, TakesTheClipsTimeFromPicturesIntoTheRunNotFromTheFirst) {
  // -15 ms after a cue: its resume went early (no picture went unnumbered for it).
  const Schedule runs[] = {{0, 3'000},       {23'000, 3'000},        {-8'000, 5'000},
                           {29'000, 0},      {-15'000, 2'000, true}, {-19'000, 0, true},
                           {0, 3'000, true}, {29'000, 0, true}};
  for (const Schedule& run : runs) {
    SCOPED_TRACE(run.scheduleUs);
    std::mt19937 rng(7);
    FrameAnchor anchor;
    anchor.Begin(5, 0, kFrameUs, run.cue);
    std::uint64_t knownAt = 0;
    for (std::uint64_t seq = 1; seq <= 40 && knownAt == 0; ++seq) {
      if (anchor.Picture(5, seq, HandedOver(run, seq, rng))) knownAt = seq;
      if (seq == 1) {
        EXPECT_EQ(anchor.FirstGuessUs(), 0);
      }
    }
    EXPECT_EQ(knownAt, FrameAnchor::kSkip + FrameAnchor::kUse);
    ASSERT_TRUE(anchor.Known());
    // Within the soonest picture's lateness of where libvlc's schedule put time 0.
    EXPECT_GE(anchor.OriginUs(), run.scheduleUs);
    EXPECT_LE(anchor.OriginUs(), run.scheduleUs + run.busyUs / 4 + 500);
    // Later pictures change nothing.
    EXPECT_FALSE(anchor.Picture(5, 41, run.scheduleUs - 100'000));
  }
}

TEST(FrameAnchor, CountsPicturesByTheirNumberAndAllowsForHolds) {
  // A jump's decoder: its first picture is the clip at 20 s. The surface missed pictures (a busy
  // moment handed over only the latest), the clip was held for 50 ms half way, and the pictures
  // of another decoder still came in between.
  FrameAnchor anchor;
  anchor.Begin(9, 20'000'000, kFrameUs);
  const std::int64_t origin = 1'000'000 - 20'000'000;  // picture 1 due at 1 s
  auto due = [&](std::uint64_t seq) {
    return origin + 20'000'000 + static_cast<std::int64_t>(seq - 1) * 40'000;
  };
  EXPECT_FALSE(anchor.Picture(9, 1, due(1) + 8'000));
  EXPECT_EQ(anchor.FirstGuessUs(), origin + 8'000);
  for (std::uint64_t seq : {2, 3, 12, 13, 17})
    EXPECT_FALSE(anchor.Picture(9, seq, due(seq) + 4'000));
  EXPECT_FALSE(anchor.Picture(8, 14, due(14) - 30'000));  // not this clip's
  EXPECT_FALSE(anchor.Picture(9, 0, due(15) - 30'000));   // not counted
  anchor.Held(50'000);
  for (std::uint64_t seq : {18, 19, 25}) EXPECT_FALSE(anchor.Picture(9, seq, due(seq) + 51'000));
  EXPECT_TRUE(anchor.Picture(9, 33, due(33) + 52'000));  // past the window's end: known
  EXPECT_EQ(anchor.OriginUs(), origin + 50'000 + 1'000);
  // A hold after it is known counts at once, and the pictures after it say how long it really
  // was: 4 ms longer.
  anchor.Held(10'000);
  EXPECT_EQ(anchor.OriginUs(), origin + 61'000);
  std::uint64_t seq = 34;
  for (; seq < 34 + FrameAnchor::kSkipAfterHold; ++seq)
    EXPECT_FALSE(anchor.Picture(9, seq, due(seq) + 50'000));  // a burst as it plays on
  for (; !anchor.Picture(9, seq, due(seq) + 65'000); ++seq) ASSERT_LT(seq, 80u);
  EXPECT_EQ(anchor.OriginUs(), origin + 65'000);
  // After the next, the pictures say it is a whole picture later: one libvlc dropped, not a hold
  // that long. The anchor stays.
  anchor.Held(5'000);
  const std::uint64_t from = seq + 1;
  for (seq = from; seq < from + 40; ++seq)
    EXPECT_FALSE(anchor.Picture(9, seq, due(seq) + 70'000 + 40'000));
  EXPECT_EQ(anchor.OriginUs(), origin + 70'000);
}

TEST(FrameAnchor, PicturesGoneUnnumberedCountOnlyWithinAFrame) {
  // A clip that opens on two seconds of black: libvlc's pictures of it are one picture, so the
  // second number goes to frame 50, and the numbers put time 0 two seconds late. Which frame is
  // the first picture's to say; the numbers say where the schedule lies within it (12 ms on).
  FrameAnchor anchor;
  anchor.Begin(4, 0, kFrameUs);
  anchor.Picture(4, 1, 5'000);
  anchor.Held(30'000);  // a wait on the first picture
  bool known = false;
  for (std::uint64_t seq = 2; seq <= 30; ++seq)
    known = anchor.Picture(4, seq, 47'000 + static_cast<std::int64_t>(seq + 48) * 40'000);
  ASSERT_TRUE(known);
  EXPECT_EQ(anchor.OriginUs(), 47'000);
}

TEST(FrameAnchor, AJumpsKeyFrameShownFirstIsNotTakenForAnEarlySchedule) {
  // Opened at 22.6 s: libvlc shows the key frame it decodes from at once, then the frame wanted
  // 27 ms later and the rest on from it. Read as a cue's resume gone early, it would be a frame
  // off.
  FrameAnchor anchor;
  anchor.Begin(6, 22'600'000, kFrameUs);
  anchor.Picture(6, 1, 0);
  bool known = false;
  for (std::uint64_t seq = 2; seq <= 30 && !known; ++seq)
    known = anchor.Picture(6, seq, 27'000 + static_cast<std::int64_t>(seq - 2) * 40'000);
  ASSERT_TRUE(known);
  EXPECT_EQ(anchor.OriginUs(), 27'000 - 22'600'000);
}

TEST(FrameAnchor, WithoutAFrameRateTheFirstPictureAnchors) {
  for (double frameUs : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    FrameAnchor anchor;
    anchor.Begin(3, 5'000'000, frameUs);
    EXPECT_TRUE(anchor.Picture(3, 1, 7'000'000));
    EXPECT_EQ(anchor.OriginUs(), 2'000'000);
  }
  FrameAnchor none;
  EXPECT_FALSE(none.Picture(0, 1, 0));  // nothing begun
  EXPECT_FALSE(none.Known());
}

}  // namespace
}  // namespace kt::sync
