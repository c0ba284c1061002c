// Following a time code: when the running clip is moved, and when it is left to play on.
#include <gtest/gtest.h>

#include "ShowFixture.h"
#include "show/TimecodeChase.h"

namespace kt::test {
namespace {

// The decisions alone, code by code: the clip's time as the engine reports it. A clip is
// judged on a few codes at once, by the smallest difference (codes only come late).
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
      {"in step: one code late by 150 ms is not enough", 100, 5000, 5150, 60000, false, -1},
      {"", 140, 5040, 5060, 60000, false, -1},
      {"", 180, 5080, 5100, 60000, false, -1},
      {"far behind: a code cannot come early, so one is enough beside two", 200, 9000, 5100, 60000,
       false, 9000},
      {"", 240, 9040, 5140, 60000, false, -1},
      {"", 280, 9080, 5180, 60000, false, -1},
      {"not judged again while the move settles", 700, 9500, 5200, 60000, false, -1},
      {"landed 80 ms behind: in step, and the next move leads by it", 1300, 10300, 10220, 60000,
       false, -1},
      {"", 1340, 10340, 10260, 60000, false, -1},
      {"", 1380, 10380, 10300, 60000, false, -1},
      {"a late start far ahead: moved once three codes agree, with the lead", 2400, 20000, 50000,
       60000, false, -1},
      {"", 2440, 20040, 50040, 60000, false, -1},
      {"", 2480, 20080, 50080, 60000, false, 20160},
      {"past the end of a looping clip: where its loops put it", 3500, 125000, 21000, 60000, true,
       -1},
      {"", 3540, 125040, 21040, 60000, true, -1},
      {"", 3580, 125080, 21080, 60000, true, 5160},
      {"past the end without loop: the clip ends, once", 4600, 70000, 6200, 60000, false, 60000},
      {"", 4640, 70040, 6240, 60000, false, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.what << " at " << s.now);
    const auto moved = chase.Follow(s.code, s.position, s.length, s.loop, s.now);
    EXPECT_EQ(moved.value_or(-1), s.movedTo);
  }
  EXPECT_TRUE(chase.Locked(4640 + 1000));
  EXPECT_FALSE(chase.Locked(4640 + 1001)) << "the code has stopped: freewheeling";
}

class FollowTimecode : public ShowFixture {};

TEST_F(FollowTimecode, TheRunningClipFollowsAndNeitherIdleNorStillsMove) {
  Touch("1.mp4");
  Touch("2.jpg");
  engine.length = 60000;
  Send(Dmx(0, {1, 0, 0, 255, 0, 0, 127}));
  Take();
  engine.position = 1000;
  for (int i = 0; i < 3; ++i) show->FollowTimecode(30000);
  EXPECT_EQ(Take(), QStringList{"SeekMs 30000"});
  EXPECT_TRUE(show->FollowingTimecode());
  EXPECT_EQ(show->ClipPositionMs(), 30000);

  // A still and the idle image have no time to follow.
  for (std::uint8_t video : {2, 0}) {
    Send(Dmx(0, {video, 0, 0, 255, 0, 0, 127}));
    Take();
    clock->AdvanceMs(2000);
    engine.position = 0;
    for (int i = 0; i < 3; ++i) show->FollowTimecode(45000);
    EXPECT_EQ(Take(), QStringList{}) << "video " << int(video);
    EXPECT_EQ(show->ClipPositionMs(), -1);
  }
  clock->AdvanceMs(1001);
  EXPECT_FALSE(show->FollowingTimecode());
}

}  // namespace
}  // namespace kt::test
