// The sync group's corrections go through the show: they never fight the desk's pause, and a
// loop's restart is told apart from a cue.
#include <gtest/gtest.h>

#include <QTimer>

#include "ShowFixture.h"

namespace kt::test {
namespace {

class SyncCorrections : public ShowFixture {};

TEST_F(SyncCorrections, HoldsAndJumpsNeverFightTheDesk) {
  Touch("1.mp4");
  Touch("2.jpg");
  engine.length = 30000;
  Send(Dmx(0, {1, 0, 0, 255, 0, 0, 127}));
  Take();
  EXPECT_EQ(show->ClipRuns(), 1u);
  EXPECT_FALSE(show->LastRunRestartedLoop());

  show->HoldClip(true);
  show->HoldClip(false);
  EXPECT_EQ(Take(), (QStringList{"Pause", "Resume"}));
  show->JumpClip(5000);
  EXPECT_EQ(Take(), (QStringList{"Play " + Media("1.mp4"), "SeekMs 5000"}));
  EXPECT_EQ(show->ClipRuns(), 1u) << "a jump is not a new run";

  // Paused by the desk: a hold's end does not play the clip on.
  Send(Dmx(0, {1, 255, 0, 255, 0, 0, 127}));
  Take();
  show->HoldClip(true);
  show->HoldClip(false);
  EXPECT_EQ(Take(), QStringList{"Pause"});
  Send(Dmx(0, {1, 0, 0, 255, 0, 0, 127}));
  Take();

  // The loop's restart is a run of its own, marked as such; the next cue is not.
  show->EngineEndReached();
  EXPECT_EQ(show->ClipRuns(), 2u);
  EXPECT_TRUE(show->LastRunRestartedLoop());
  Send(Dmx(0, {2, 0, 0, 255, 0, 0, 127}));
  Send(Dmx(0, {1, 0, 0, 255, 0, 0, 127}));
  EXPECT_FALSE(show->LastRunRestartedLoop());
  Take();

  // A still or the idle image has nothing to hold or move.
  for (std::uint8_t video : {2, 0}) {
    Send(Dmx(0, {video, 0, 0, 255, 0, 0, 127}));
    Take();
    show->HoldClip(true);
    show->JumpClip(1000);
    EXPECT_EQ(Take(), QStringList{}) << "video " << int(video);
  }
}

TEST_F(SyncCorrections, ALoopsRestartWaitsForTheGroupsTime) {
  Touch("1.mp4");
  Touch("2.mp4");
  engine.length = 30000;
  std::int64_t waitUs = 60'000;
  show->SetLoopCue([&waitUs] { return waitUs; });
  Send(Dmx(0, {1, 0, 0, 255, 0, 0, 127}));
  Take();

  // The last picture stands until the group restarts; then it is a loop's restart as ever.
  show->EngineEndReached();
  EXPECT_EQ(Take(), QStringList{});
  EXPECT_TRUE(show->LoopTimer().isActive());
  EXPECT_EQ(show->LoopTimer().interval(), 60);
  show->EngineEndReached();  // said twice: still one restart
  // Asked again while the restart lets events through (the sync group's own cue of it).
  bool nested = false;
  QTimer::singleShot(0, show.get(), [&] {
    nested = true;
    show->RestartLoop();
  });
  show->RestartLoop();
  EXPECT_TRUE(nested);
  EXPECT_EQ(Take().filter("Play ").size(), 1);
  EXPECT_TRUE(show->LastRunRestartedLoop());
  EXPECT_FALSE(show->LoopTimer().isActive());

  // A cue meanwhile wins: the restart that waited never comes.
  show->EngineEndReached();
  Send(Dmx(0, {2, 0, 0, 255, 0, 0, 127}));
  EXPECT_FALSE(show->LoopTimer().isActive());
  EXPECT_FALSE(show->LastRunRestartedLoop());
  Take();

  // The loop switched off meanwhile: the idle image, as at an end without the loop.
  show->EngineEndReached();
  Send(Dmx(0, {2, 0, 200, 255, 0, 0, 127}));
  Take();
  show->RestartLoop();
  EXPECT_EQ(Take(), (QStringList{"Stop 1000", "Play " + Media("nothing.jpg")}));

  // Nothing to wait for (the group restarted already): at once.
  waitUs = 0;
  Send(Dmx(0, {1, 0, 0, 255, 0, 0, 127}));
  Take();
  show->EngineEndReached();
  EXPECT_EQ(Take().front(), "Play " + Media("1.mp4"));
}

}  // namespace
}  // namespace kt::test
