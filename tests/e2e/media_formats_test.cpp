// The later media formats with the real program and libvlc: a Matroska clip, a PNG still that
// stays, and nothing.png as the idle image.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <cstdint>
#include <vector>

#include "PlayerProcess.h"

namespace kt::test {
namespace {

constexpr int kTimeoutMs = 30000;
const QColor kGreen(0x00, 0xc0, 0x00);
const QColor kBlue(0x20, 0x40, 0xe0);
const QColor kIdle(0x40, 0xc0, 0xc0);

// Video n, playing, loop off, full light, no strobe.
std::vector<std::uint8_t> Select(std::uint8_t n) {
  return {n, 0, 255, 255, 0, 0, 0};
}

QColor Centre() {
  return MeanColour(GrabScreen());
}

TEST(MediaFormats, MkvClipPngStillAndPngIdleImageShow) {
  ASSERT_EQ(QGuiApplication::platformName(), QString("xcb"))
      << "the end-to-end tests need an X display: run them through scripts/with-x.sh";
  PlayerProcess player;
  ASSERT_TRUE(MakeColourImage(player.MediaDir() + "nothing.png", kIdle));
  ASSERT_TRUE(MakeColourClip(player.MediaDir() + "4.mkv", kGreen, 30));
  ASSERT_TRUE(MakeColourImage(player.MediaDir() + "5.png", kBlue));
  ASSERT_TRUE(player.Start());
  ASSERT_NE(player.WaitForWindow(kTimeoutMs), 0u) << player.Output().toStdString();

  EXPECT_TRUE(player.SendUntil(
      Select(0), [] { return Near(Centre(), kIdle); }, kTimeoutMs))
      << "idle image: " << Describe(Centre());
  EXPECT_TRUE(player.SendUntil(
      Select(4), [] { return Near(Centre(), kGreen); }, kTimeoutMs))
      << "4.mkv: " << Describe(Centre());
  ASSERT_TRUE(player.SendUntil(
      Select(5), [] { return Near(Centre(), kBlue); }, kTimeoutMs))
      << "5.png: " << Describe(Centre());

  // Nothing is to happen: the still stays, with loop off, past the 10 s after which libvlc would
  // end a still by default.
  QDeadlineTimer deadline(12000);
  while (!deadline.hasExpired()) {
    player.Send(Select(5));
    const QColor c = Centre();
    ASSERT_TRUE(Near(c, kBlue)) << Describe(c);
  }
}

}  // namespace
}  // namespace kt::test
