// Counting the pictures that never reach the screen, which the web console reports.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kt
