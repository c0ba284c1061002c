// Which clips the show asks the engine to keep ready: the desk's "next video", the looping clip's
// own restart, else a guess.
#include <gtest/gtest.h>

#include "ShowFixture.h"

namespace kt::test {
namespace {

class Preroll : public ShowFixture {
 protected:
  void SetUp() override {
    ShowFixture::SetUp();
    for (const char* f : {"1.mp4", "2.mp4", "3.avi", "5.jpg", "7.mkv", "nothing.jpg"}) Touch(f);
  }
  // Eight slots: the seven functions (playing, full light) and the next video.
  void Frame(std::uint8_t video, bool loop, std::uint8_t next) {
    Send(Dmx(0, {video, 0, static_cast<std::uint8_t>(loop ? 0 : 255), 255, 0, 0, 127, next}));
  }
  // The list the engine was given last, file names only.
  QString Last() {
    const QStringList lists = TakePrerolls();
    return lists.isEmpty() ? QString("(unchanged)") : QString(lists.back()).remove(mediaDir);
  }
};

TEST_F(Preroll, FollowsTheDeskThenTheLoopThenGuesses) {
  struct Step {
    std::uint8_t video;
    bool loop;
    std::uint8_t next;
    const char* expected;
  };
  const Step steps[] = {
      // From idle the first clip is the likely one.
      {0, false, 0, "1.mp4"},
      // The next number, nothing played before.
      {2, false, 0, "3.avi"},
      // No 4: the clip played before.
      {3, false, 0, "2.mp4"},
      // The desk names one: only that, with the loop's own restart when looping.
      {3, false, 7, "7.mkv"},
      {3, true, 7, "7.mkv 3.avi"},
      // A still needs no preparing; a number without a file prepares nothing.
      {3, true, 5, "3.avi"},
      {3, false, 9, ""},
      // Back to guessing, after the idle image the clip played before it.
      {0, false, 0, "1.mp4 3.avi"},
      // The same state again changes nothing.
      {0, false, 0, "(unchanged)"},
  };
  TakePrerolls();
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message()
                 << "video " << int(s.video) << " loop " << s.loop << " next " << int(s.next));
    Frame(s.video, s.loop, s.next);
    EXPECT_EQ(Last(), s.expected);
  }
}

// A desk toggling between two looping clips finds the other one ready both ways, and a cue list
// run before is guessed from what followed each clip, ahead of the next number.
TEST_F(Preroll, KeepsTheClipJustLeftAndLearnsTheCueList) {
  struct Step {
    std::uint8_t video;
    const char* expected;
  };
  const Step toggling[] = {
      {1, "1.mp4 2.mp4"},  // nothing left yet: the restart and the next number
      {2, "2.mp4 1.mp4"},  // the clip just left, not the next number 3
      {1, "1.mp4 2.mp4"},
      {2, "2.mp4 1.mp4"},
  };
  for (const Step& s : toggling) {
    SCOPED_TRACE(testing::Message() << "toggling to " << int(s.video));
    Send(Dmx(0, {s.video, 0, 0, 255, 0, 0, 127, 0}));
    EXPECT_EQ(Last(), s.expected);
  }
  // A cue list 3, 7, 1 once through; loop off, so only guesses count.
  for (std::uint8_t v : {3, 7, 1}) Frame(v, false, 0);
  Frame(3, false, 0);
  EXPECT_EQ(Last(), "7.mkv 1.mp4");  // what followed 3 last time, then the clip just left
  Frame(7, false, 0);
  EXPECT_EQ(Last(), "1.mp4 3.avi");
}

// The seven-channel personality leaves slot 8 to whatever the desk patches after it.
TEST_F(Preroll, SevenChannelsIgnoreTheNextVideoSlot) {
  Frame(2, false, 7);
  EXPECT_EQ(Last(), "7.mkv");
  show->SetFootprintChannels(7);
  EXPECT_EQ(Last(), "3.avi");
  Frame(2, false, 1);
  EXPECT_EQ(Last(), "(unchanged)");
  show->SetFootprintChannels(8);
  Frame(2, false, 1);
  EXPECT_EQ(Last(), "1.mp4");
}

TEST_F(Preroll, LimitKeepsTheMostLikely) {
  Frame(3, true, 7);
  show->SetPrerollLimit(1);
  EXPECT_EQ(Last(), "7.mkv");
  show->SetPrerollLimit(0);
  EXPECT_EQ(Last(), "");
  Frame(2, true, 1);
  EXPECT_EQ(Last(), "(unchanged)");
}

}  // namespace
}  // namespace kt::test
