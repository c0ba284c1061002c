// Counting the pictures that never reach the screen, which the web console reports; pictures that
// wait for their time (a sync group's); what a presenter is handed, and the fall-back to Qt's
// painting when none starts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <ctime>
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
  surface.SetPictureDelay([&](std::uint64_t, std::uint64_t sequence, std::int64_t) {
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

std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Records what the surface hands over.
struct Handed {
  char what;  // 'S' show, 'R' restate, 'H' hurry
  Shot shot;
  bool after = false;
};

class RecordingPresenter final : public Presenter {
 public:
  explicit RecordingPresenter(std::vector<Handed>& calls) : calls_(calls) {}
  void Show(Shot shot, bool after) override { calls_.push_back({'S', std::move(shot), after}); }
  void Restate(Shot shot) override { calls_.push_back({'R', std::move(shot), false}); }
  void Hurry() override { calls_.push_back({'H', {}, false}); }
  void Repaint() override {}
  void SetVisible(bool) override {}
  void SetWindow(std::uint32_t) override {}

 private:
  std::vector<Handed>& calls_;
};

TEST(VideoSurface, HandsThePresenterEachPictureWithItsTimeAndTheControlsAtOnce) {
  std::vector<Handed> calls;
  VideoSurface surface(nullptr, [&](std::uint32_t, Presenter::Hooks) {
    return std::make_unique<RecordingPresenter>(calls);
  });
  ASSERT_TRUE(surface.Presents());
  surface.resize(64, 36);
  surface.show();
  calls.clear();  // what was up when it started: nothing

  std::int64_t delayUs = 30'000;
  std::int64_t askedAt = 0;
  surface.SetPictureDelay([&](std::uint64_t, std::uint64_t, std::int64_t atNs) {
    askedAt = atNs;
    return delayUs;
  });
  const Picture first = Converted(7, 1);
  const std::int64_t before = MonotonicNs();
  surface.ShowPicture(first);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, 'S');
  EXPECT_EQ(calls[0].shot.frame, first.frame) << "handed at once, its pixels the frame's";
  EXPECT_FALSE(calls[0].shot.black);
  EXPECT_FALSE(calls[0].after);
  EXPECT_GE(calls[0].shot.dueNs, before + 30'000'000) << "the presenter waits for it";
  EXPECT_LE(calls[0].shot.dueNs, MonotonicNs() + 30'000'000);
  EXPECT_EQ(calls[0].shot.dueNs, askedAt + 30'000'000) << "the wait counts from when it was asked";

  // The next of the same clip goes after it, and one given a time of its own (a cue's pace)
  // waits from that time; another clip's takes its place.
  const std::int64_t paced = MonotonicNs() + 20'000'000;
  surface.ShowPicture(Converted(7, 2), paced);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].after);
  EXPECT_EQ(askedAt, paced) << "asked about its own time, not the hand-over";
  EXPECT_EQ(calls[1].shot.dueNs, paced + 30'000'000);
  delayUs = 0;
  surface.ShowPicture(Converted(8, 1));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_FALSE(calls[2].after);
  EXPECT_EQ(calls[2].shot.dueNs, 0) << "no wait asked: at once";

  // The dimmer at black: the same picture, black, at once; lit again: the picture.
  PictureAdjust black;
  black.enabled = true;
  black.contrast = black.brightness = black.saturation = 0;
  surface.SetAdjust(black);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].what, 'R');
  EXPECT_TRUE(calls[3].shot.black);
  EXPECT_EQ(calls[3].shot.serial, calls[2].shot.serial);
  surface.SetAdjust({});
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].what, 'R');
  EXPECT_FALSE(calls[4].shot.black);

  // Delays off: whatever waits goes at once.
  surface.SetPictureDelay(nullptr);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[5].what, 'H');
  EXPECT_EQ(surface.FramesShown(), 3u);
}

TEST(VideoSurface, PaintsItselfWhenNoPresenterStarts) {
  bool asked = false;
  VideoSurface surface(nullptr, [&](std::uint32_t, Presenter::Hooks) {
    asked = true;
    return std::unique_ptr<Presenter>();
  });
  surface.resize(64, 36);
  surface.show();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(surface.Presents());
  EXPECT_FALSE(surface.testAttribute(Qt::WA_PaintOnScreen));
  const Picture picture = Converted(7, 1);
  surface.ShowPicture(picture);
  EXPECT_EQ(surface.Frame(), picture.frame);
  const QImage grabbed = surface.grab().toImage();
  EXPECT_EQ(grabbed.size(), QSize(64, 36));
}

}  // namespace
}  // namespace kt
