// Following a time code: when the running clip is moved, and when it is left to play on.
#include <gtest/gtest.h>

#include "ShowFixture.h"
#include "show/TimecodeChase.h"

namespace kt::test {
namespace {

// The decisions alone, step by step: the clip's time as libvlc would report it.
TEST(TimecodeChase, MovesOnlyWhenFarOffAndLetsTheClipFreewheel) {
  TimecodeChase chase;
  struct Step {
    const char* what;
    std::int64_t now;
    std::int64_t code;
    std::int64_t position;
    std::int64_t length;
    bool loop;
    std::int64_t movedTo;  // -1: left alone
  };
  const Step steps[] = {
      {"no clip runs: nothing to move", 0, 5000, -1, -1, false, -1},
      {"in step within the tolerance", 100, 5000, 5060, 60000, false, -1},
      {"far behind: moved", 200, 9000, 5100, 60000, false, 9000},
      {"not judged again while the move settles", 700, 9500, 5200, 60000, false, -1},
      {"landed 80 ms behind: in step, and the next move leads by it", 1300, 10300, 10220, 60000,
       false, -1},
      {"a late start far ahead: moved, with the lead", 2400, 20000, 50000, 60000, false, 20080},
      {"past the end of a looping clip: where its loops put it", 3500, 125000, 21000, 60000, true,
       5080},
      {"past the end without loop: the clip ends", 4600, 70000, 6200, 60000, false, 60000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const auto moved = chase.Follow(s.code, s.position, s.length, s.loop, s.now);
    EXPECT_EQ(moved.value_or(-1), s.movedTo);
  }
  EXPECT_TRUE(chase.Locked(4600 + 1000));
  EXPECT_FALSE(chase.Locked(4600 + 1001)) << "the code has stopped: freewheeling";
}

class FollowTimecode : public ShowFixture {};

TEST_F(FollowTimecode, TheRunningClipFollowsAndNeitherIdleNorStillsMove) {
  Touch("1.mp4");
  Touch("2.jpg");
  engine.length = 60000;
  Send(Dmx(0, {1, 0, 0, 255, 0, 0, 127}));
  Take();
  engine.position = 1000;
  show->FollowTimecode(30000);
  EXPECT_EQ(Take(), QStringList{"SeekMs 30000"});
  EXPECT_TRUE(show->FollowingTimecode());
  EXPECT_EQ(show->ClipPositionMs(), 30000);

  // A still and the idle image have no time to follow.
  for (std::uint8_t video : {2, 0}) {
    Send(Dmx(0, {video, 0, 0, 255, 0, 0, 127}));
    Take();
    clock->AdvanceMs(2000);
    engine.position = 0;
    show->FollowTimecode(45000);
    EXPECT_EQ(Take(), QStringList{}) << "video " << int(video);
    EXPECT_EQ(show->ClipPositionMs(), -1);
  }
  clock->AdvanceMs(1001);
  EXPECT_FALSE(show->FollowingTimecode());
}

}  // namespace
}  // namespace kt::test
