// A first run as a new user meets it: no clip and no idle image in the media folder. The picture
// must say where the media go (and go once there is a clip), and the banner must show.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "PlayerProcess.h"
#include "Wait.h"

namespace kt::test {
namespace {

constexpr int kTimeoutMs = 30000;
const QColor kTextGrey(48, 48, 48);  // the first-run text's background
const QColor kGreen(0x00, 0xc0, 0x00);

// The first-run text's bottom left corner, inside its margin.
QColor TextCorner() {
  const QImage screen = GrabScreen();
  return MeanColour(screen, QPoint(40, screen.height() - 40), 2);
}

// The trace is written out a few milliseconds after the event, later still on a busy machine.
bool TraceHas(const QString& path, const QString& what) {
  return WaitFor(
      [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(what);
      },
      kTimeoutMs);
}

TEST(AppFirstRun, TheTextShowsOverAnEmptyFolderAndGoesWhenAClipArrives) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under scripts/with-x.sh";
  PlayerProcess player;
  QTemporaryDir elsewhere;
  ASSERT_TRUE(MakeColourClip(elsewhere.filePath("1.mp4"), kGreen, 30));
  ASSERT_TRUE(player.Start({"--trace", player.TracePath()}));
  const unsigned long window = player.WaitForWindow(kTimeoutMs);
  ASSERT_NE(window, 0u) << player.Output().toStdString();

  ASSERT_TRUE(WaitFor([] { return Near(TextCorner(), kTextGrey, 8); }, kTimeoutMs))
      << Describe(TextCorner());
  EXPECT_TRUE(TraceHas(player.TracePath(), "view first-run shown"));
  // Over the idle picture (black without nothing.jpg), with the banner: no desk yet.
  // The banner comes with the first check for silence, which may be a moment after the text.
  EXPECT_TRUE(WaitFor([] { return BannerShown(GrabScreen()); }, kTimeoutMs));
  EXPECT_LT(MeanColour(GrabScreen()).lightness(), 30);

  // Copied in as a file manager would; the folder is watched, so no packet is needed.
  ASSERT_TRUE(QFile::rename(elsewhere.filePath("1.mp4"), player.MediaDir() + "1.mp4"));
  EXPECT_TRUE(WaitFor([] { return TextCorner().lightness() < 30; }, kTimeoutMs))
      << Describe(TextCorner());
  EXPECT_TRUE(TraceHas(player.TracePath(), "view first-run hidden"));

  EXPECT_TRUE(player.SendUntil({1, 0, 0, 255, 0, 0, 0}, [] {
    return Near(MeanColour(GrabScreen()), kGreen);
  })) << Describe(MeanColour(GrabScreen()));
  player.Kill();
}

}  // namespace
}  // namespace kt::test
