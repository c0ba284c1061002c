// Taking the running clip to a time, as a sync group or a time code asks: a new start from there,
// or, at its end without loop, the end the clip would come to by itself.
#include <gtest/gtest.h>

#include "ShowFixture.h"

namespace kt::test {
namespace {

class JumpClip : public ShowFixture {};

TEST_F(JumpClip, StartsAfreshThereOrEndsTheClipAndLeavesStillsAlone) {
  Touch("1.mp4");
  Touch("2.jpg");
  engine.length = 60000;
  const QString clip = Media("1.mp4");
  struct Case {
    const char* what;
    std::uint8_t loop;  // 0 loops, 255 does not
    std::int64_t to;
    QStringList calls;
  };
  const Case cases[] = {
      {"inside the clip", 255, 30000, {"Play " + clip, "SeekMs 30000"}},
      {"at its end without loop: it ends", 255, 60000, {"SeekMs 60000"}},
      {"at its end with loop: a start from there", 0, 60000, {"Play " + clip, "SeekMs 60000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Send(Slots(1, 0, c.loop, 255, 0, 0, 127));
    Take();
    show->JumpClip(c.to);
    EXPECT_EQ(Take(), c.calls);
  }
  // A still and the idle image have no time to go to.
  for (std::uint8_t video : {2, 0}) {
    Send(Slots(video, 0, 0, 255, 0, 0, 127));
    Take();
    show->JumpClip(30000);
    EXPECT_EQ(Take(), QStringList{}) << "video " << int(video);
  }
}

}  // namespace
}  // namespace kt::test
