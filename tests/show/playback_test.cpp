// Picture and sound control, video selection and sequencing, with the fake engine.
#include <gtest/gtest.h>

#include "ShowFixture.h"

namespace kt::test {
namespace {

QStringList PictureCalls(const QString& level, int hue) {
  return {"SetAdjustEnabled 1", "SetContrast " + level, "SetBrightness " + level,
          "SetSaturation " + level, QString("SetHue %1").arg(hue)};
}

using Playback = ShowFixture;

TEST_F(Playback, PictureLevelAndHueFormulas) {
  struct Case {
    std::uint8_t dimmer, hue;
    QString level;
    int degrees;
  };
  for (const Case& c :
       {Case{0, 1, "0", 1}, Case{170, 128, "0.665", 180}, Case{255, 255, "0.9975", 360}}) {
    SCOPED_TRACE(c.dimmer);
    P().StrobeDark() = false;
    P().Dimmer() = c.dimmer;
    P().Hue() = c.hue;
    P().ApplyPicture();
    EXPECT_EQ(Take(), PictureCalls(c.level, c.degrees));
  }
  // The dark phase wins over any dimmer.
  P().StrobeDark() = true;
  P().Dimmer() = 255;
  P().ApplyPicture();
  EXPECT_EQ(Take(), PictureCalls("0", 360));
}

TEST_F(Playback, VolumeFormula) {
  for (auto [level, volume] : {std::pair{0, 1}, {128, 101}, {255, 200}}) {
    P().AudioLevel() = static_cast<std::uint8_t>(level);
    P().ApplyVolume();
    EXPECT_EQ(Take(), QStringList{QString("SetVolume %1").arg(volume)});
  }
}

// Counts the ticks of each phase by driving the timer handler, never a clock.
std::vector<int> PhaseLengths(Show& show, FakeEngine& e, int phases) {
  std::vector<int> lengths;
  int ticks = 0;
  while (static_cast<int>(lengths.size()) < phases) {
    e.calls.clear();
    show.StrobeTick();
    ++ticks;
    if (!e.calls.isEmpty()) {
      lengths.push_back(ticks);
      ticks = 0;
    }
  }
  return lengths;
}

TEST_F(Playback, StrobePhaseLengths) {
  for (auto [strobe, dark] : {std::pair{10, 53}, {75, 40}, {255, 4}}) {
    SCOPED_TRACE(strobe);
    P().Strobe() = static_cast<std::uint8_t>(strobe);
    P().StrobeDark() = false;
    P().StrobeTicks() = 0;
    // lit, dark, lit, dark
    EXPECT_EQ(PhaseLengths(*show, E(), 4), (std::vector<int>{4, dark, 4, dark}));
  }
}

TEST_F(Playback, StrobeTicksCarryOverWhenSwitchedOffAndOn) {
  show->StrobeTimer().stop();
  P().Strobe() = 255;
  P().StrobeDark() = false;
  P().StrobeTicks() = 0;
  show->StrobeTick();
  show->StrobeTick();
  // Strobe off (9) then on (255) again: the two ticks already counted still count.
  Send(Slots(0, 0, 0, 1, 9, 0, 0));
  Send(Slots(0, 0, 0, 1, 255, 0, 0));
  EXPECT_EQ(P().StrobeTicks(), 2);
  Take();
  show->StrobeTick();
  show->StrobeTick();
  EXPECT_EQ(Take(), PictureCalls("0", 0));  // 4th tick of the lit phase turns it dark
}

TEST_F(Playback, VideoFileNamePrefersMp4ThenWmvThenAvi) {
  EXPECT_EQ(P().VideoFileName(7), Media("7.avi"));  // returned unchecked
  Touch("7.avi");
  EXPECT_EQ(P().VideoFileName(7), Media("7.avi"));
  Touch("7.wmv");
  EXPECT_EQ(P().VideoFileName(7), Media("7.wmv"));
  Touch("7.mp4");
  EXPECT_EQ(P().VideoFileName(7), Media("7.mp4"));
  EXPECT_EQ(P().VideoFileName(-1), Media("-1.avi"));
}

TEST_F(Playback, SelectingAVideoPlaysItsFile) {
  Touch("7.avi");
  P().SelectVideo(7);
  QStringList calls = Take();
  ASSERT_FALSE(calls.isEmpty());
  EXPECT_EQ(calls.front(), "Play " + Media("7.avi"));
  // The video starts lit, with picture then volume re-applied.
  EXPECT_EQ(calls.mid(1), PictureCalls("0.003911765", 0) + QStringList{"SetVolume 1"});
  EXPECT_FALSE(P().StrobeDark());

  Touch("8.mp4");
  Touch("8.avi");
  P().SelectVideo(8);
  EXPECT_EQ(Take().front(), "Play " + Media("8.mp4"));
}

TEST_F(Playback, MissingFileAndZeroShowTheIdleImage) {
  const QStringList idle = {"Stop 1000", "Play " + Media("nothing.jpg")};
  P().SelectVideo(12);
  EXPECT_EQ(Take(), idle);
  EXPECT_TRUE(P().IdlePending());
  EXPECT_FALSE(AreaShown());
  P().SelectVideo(12);
  EXPECT_EQ(Take(), QStringList{});
  P().SelectVideo(0);
  P().SelectVideo(12);
  EXPECT_EQ(Take(), idle + idle);
  EXPECT_EQ(P().CurrentVideo(), 12);
}

TEST_F(Playback, EndOfVideoLoopsOrReturnsToIdleImage) {
  Touch("3.mp4");
  P().SelectVideo(3);
  P().Loop() = true;
  Take();
  show->EngineEndReached();
  EXPECT_EQ(Take().front(), "Play " + Media("3.mp4"));

  P().Loop() = false;
  show->EngineEndReached();
  EXPECT_EQ(Take(), (QStringList{"Stop 1000", "Play " + Media("nothing.jpg")}));
  EXPECT_EQ(P().CurrentVideo(), 3);
  P().SelectVideo(3);  // the same number again does not restart it
  EXPECT_EQ(Take(), QStringList{});
}

TEST_F(Playback, EndOfIdleImageWithLoopPlaysAFileForTheCurrentNumber) {
  Touch("-1.wmv");  // the current number at start is -1
  P().Loop() = true;
  show->EngineEndReached();
  EXPECT_EQ(Take().front(), "Play " + Media("-1.wmv"));
}

// The three reveal cases: the idle image's Playing event hides the area and resets the counter;
// time changes bring it to 2, which shows the area; a later video does not reset it.
TEST_F(Playback, RevealGating) {
  Touch("1.mp4");
  struct Case {
    const char* name;
    int timeChangesBeforeVideo;  // -1: the video starts before the idle image's Playing
    int timeChangesToShow;
  };
  for (const Case& c : {Case{"after the idle image was revealed", 2, 0},
                        Case{"after Playing and one time change", 1, 1},
                        Case{"before the idle image's Playing", -1, 2}}) {
    SCOPED_TRACE(c.name);
    P().CurrentVideo() = 0;
    P().ShowIdleImage();
    EXPECT_FALSE(AreaShown());
    if (c.timeChangesBeforeVideo >= 0) {
      E().FirePlaying();
      for (int i = 0; i < c.timeChangesBeforeVideo; ++i) E().FireTimeChanged();
    }
    P().SelectVideo(1);
    if (c.timeChangesBeforeVideo < 0) E().FirePlaying();  // the idle image's, late
    E().FirePlaying();                                    // the video's own
    for (int i = 0; i < c.timeChangesToShow; ++i) {
      EXPECT_FALSE(AreaShown()) << "time change " << i;
      E().FireTimeChanged();
    }
    EXPECT_TRUE(AreaShown());
  }
}

TEST_F(Playback, TimeChangesReapplyPictureOnlyUntilRevealAndSaturateAtTen) {
  E().FirePlaying();
  E().FireTimeChanged();
  EXPECT_EQ(Take().size(), 5);  // picture re-applied at counter 1
  E().FireTimeChanged();
  EXPECT_EQ(Take(), QStringList{});
  for (int i = 0; i < 20; ++i) E().FireTimeChanged();
  EXPECT_EQ(P().TimeChangedCount(), 10);
  EXPECT_TRUE(AreaShown());
}

TEST_F(Playback, PauseRequestedWhenPlayingArrivesPausesAndShowsAtOnce) {
  Touch("2.mp4");
  Send(Slots(2, 255, 0, 255, 0, 0, 0));
  EXPECT_FALSE(AreaShown());
  Take();
  E().FirePlaying();
  EXPECT_EQ(Take(), QStringList{"Pause"});
  EXPECT_TRUE(AreaShown());
}

}  // namespace
}  // namespace kt::test
