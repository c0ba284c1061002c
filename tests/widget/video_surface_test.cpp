// Counting the pictures that never reach the screen, which the web console reports; pictures that
// wait for their time (a sync group's).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

#include "video/VideoSurface.h"

namespace kt {
namespace {

std::shared_ptr<VideoFrame> Frame() {
  auto f = std::make_shared<VideoFrame>(64, 36, YuvMatrix::Bt709, false);
  f->Rgb();  // converted pictures carry their screen pixels
  return f;
}

Picture Converted(std::uint64_t stream, std::uint64_t sequence) {
  return Picture{Frame(), true, {}, stream, sequence};
}

TEST(VideoSurface, CountsPicturesPassedOverOrReplacedBeforeTheyWerePainted) {
  VideoSurface surface;
  struct Case {
    const char* what;
    Picture picture;
    std::uint64_t dropped;  // in all, after it
  };
  const Case cases[] = {
      {"a clip's first pictures, in turn", Converted(7, 1), 0},
      {"", Converted(7, 2), 0},
      {"", Converted(7, 3), 0},
      {"three made and passed over", Converted(7, 7), 3},
      {"another clip starts from its own count", Converted(8, 5), 3},
      {"an uncounted picture (a still)", Picture{Frame(), true, {}, 0, 0}, 3},
      {"the clip after the still goes on", Converted(8, 6), 3},
      // Still to be converted: painted only when the conversion comes back.
      {"waits for its conversion", Picture{Frame(), false, {}, 8, 7}, 3},
      {"replaces it first", Converted(8, 8), 4},
  };
  for (const Case& c : cases) {
    surface.ShowPicture(c.picture);
    EXPECT_EQ(surface.FramesDropped(), c.dropped) << c.what;
  }
  EXPECT_EQ(surface.FramesShown(), std::size(cases));
}

TEST(VideoSurface, APictureAskedToWaitShowsOnItsTime) {
  VideoSurface surface;
  std::int64_t delayUs = 30'000;
  std::vector<std::uint64_t> asked;
  surface.SetPictureDelay([&](std::uint64_t, std::uint64_t sequence) {
    asked.push_back(sequence);
    return delayUs;
  });
  const Picture first = Converted(7, 1);
  surface.ShowPicture(first);
  EXPECT_NE(surface.Frame(), first.frame) << "waits";
  QElapsedTimer clock;
  clock.start();
  while (surface.Frame() != first.frame && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(surface.Frame(), first.frame);
  EXPECT_GE(clock.elapsed(), 25);

  // The next of the same clip shows the waiting one first, never passing over it.
  const Picture second = Converted(7, 2);
  const Picture third = Converted(7, 3);
  surface.ShowPicture(second);
  surface.ShowPicture(third);
  EXPECT_EQ(surface.Frame(), second.frame);
  // Another clip's, or an uncounted picture, takes the waiting one's place.
  const Picture cue = Converted(8, 1);
  surface.ShowPicture(cue);
  delayUs = 0;
  const Picture still{Frame(), true, {}, 0, 0};
  surface.ShowPicture(still);
  EXPECT_EQ(surface.Frame(), still.frame);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(surface.Frame(), still.frame) << "the replaced ones never show";
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 2, 3, 1})) << "uncounted pictures are not asked";
  EXPECT_EQ(surface.FramesShown(), 3u);
  EXPECT_EQ(surface.FramesDropped(), 2u);
}

}  // namespace
}  // namespace kt
