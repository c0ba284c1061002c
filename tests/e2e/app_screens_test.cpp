// The real program on an X server with two screens (tests/support/TwoScreenDisplay): it fills the
// chosen one, moves to the primary screen when that one is unplugged and keeps playing, and
// returns when it is plugged in again; --list-screens and --screen.
#include <gtest/gtest.h>

#include <QFile>
#include <QRect>
#include <string>

#include "PlayerProcess.h"
#include "TraceReader.h"
#include "TwoScreenDisplay.h"
#include "Wait.h"

namespace kt::test {
namespace {

constexpr int kLongMs = 30000;
const QColor kGreen(0x20, 0xc0, 0x40);
const QColor kGrey(0x80, 0x80, 0x80);

std::string Text(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

bool Lit(const QColor& c) {
  return c.green() > 150 && c.red() < 100 && c.blue() < 120;
}

class AppScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.Start()) << display_.Error().toStdString();
    // PlayerProcess runs xdotool and xprop with this process's environment: point them at the
    // two-screen server for the length of the test.
    savedDisplay_ = qgetenv("DISPLAY");
    qputenv("DISPLAY", display_.Name().toLocal8Bit());
  }
  void TearDown() override { qputenv("DISPLAY", savedDisplay_); }

  void WriteSettings(const QString& extra) {
    QFile f(player_.SettingsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("[an]\nbind=0.0.0.0\nport=%1\nuniverse=0\nchannel=1\n"
                    "[form]\nleft=100\ntop=50\nwidth=400\nheight=300\n%2")
                .arg(player_.Port())
                .arg(extra)
                .toUtf8());
  }

  bool Start(const QStringList& args = {}) {
    if (!player_.Start(args + QStringList{"--trace", player_.TracePath()}, display_.Environment()))
      return false;
    window_ = player_.WaitForWindow();
    return window_ != 0;
  }

  // Waits until the window covers exactly `area`.
  bool Fills(const QRect& area) {
    return WaitFor([&] { return player_.WindowGeometry() == area; }, kLongMs);
  }

  bool LitAt(const QRect& area) { return Lit(MeanColour(display_.Grab(), area.center())); }

  TwoScreenDisplay display_;
  PlayerProcess player_;
  QByteArray savedDisplay_;
  unsigned long window_ = 0;
};

TEST_F(AppScreens, ListsTheScreensWithoutShowingAWindow) {
  int status = -1;
  const QString out = display_.Run(KT_PLAYER_EXE, {"--list-screens"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.toStdString(), "1: LEFT 1280x720+0+0 (primary)\n2: RIGHT 1280x720+1280+0\n");
}

// Which screen the window fills, from the setting and the command line; an absent screen gives
// the primary one.
TEST_F(AppScreens, FillsTheScreenTheSettingOrTheCommandLineNames) {
  const struct {
    const char* setting;
    QStringList args;
    QRect expected;
  } cases[] = {
      {"", {}, TwoScreenDisplay::kLeft},
      {"RIGHT", {}, TwoScreenDisplay::kRight},
      {"2", {}, TwoScreenDisplay::kRight},
      {"RIGHT", {"--screen", "LEFT"}, TwoScreenDisplay::kLeft},
      {"", {"--screen", "right"}, TwoScreenDisplay::kRight},
      {"HDMI-9", {}, TwoScreenDisplay::kLeft},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("setting '") + c.setting + "' args '" +
                 c.args.join(' ').toStdString() + "'");
    QFile::remove(player_.SettingsPath());
    WriteSettings(QString("[display]\nscreen=%1\n").arg(c.setting));
    ASSERT_TRUE(Start(c.args)) << player_.Output().toStdString();
    EXPECT_TRUE(Fills(c.expected)) << "window at " << Text(player_.WindowGeometry());
    player_.Kill();
  }
}

TEST_F(AppScreens, FollowsTheChosenScreenOutAndBackWhilePlaying) {
  // Longer than the test, so that no loop restarts it: any Play in the trace is a restart.
  ASSERT_TRUE(MakeColourClip(player_.MediaDir() + "1.mp4", kGreen, 120,
                             "-c:v libx264 -pix_fmt yuv420p -vf scale=320:180"));
  ASSERT_TRUE(MakeColourImage(player_.MediaDir() + "nothing.jpg", kGrey));
  WriteSettings("[display]\nscreen=RIGHT\n");
  ASSERT_TRUE(Start()) << player_.Output().toStdString();
  ASSERT_TRUE(Fills(TwoScreenDisplay::kRight)) << Text(player_.WindowGeometry());
  ASSERT_TRUE(player_.SendUntil({1, 0, 0, 255, 0, 0, 128}, [&] {
    return LitAt(TwoScreenDisplay::kRight);
  })) << "clip 1 never showed on the right screen";
  EXPECT_FALSE(LitAt(TwoScreenDisplay::kLeft));

  const std::size_t before = ReadTrace(player_.TracePath()).size();
  ASSERT_TRUE(display_.Unplug("RIGHT"));
  EXPECT_TRUE(Fills(TwoScreenDisplay::kLeft)) << Text(player_.WindowGeometry());
  EXPECT_TRUE(WaitFor([&] { return LitAt(TwoScreenDisplay::kLeft); }, kLongMs))
      << "the picture did not follow to the primary screen";
  // Still the same playback: no new clip, no stop, and its clock runs on.
  const std::size_t moved = ReadTrace(player_.TracePath()).size();
  EXPECT_TRUE(WaitFor(
      [&] { return CountTrace(ReadTrace(player_.TracePath()), "event TimeChanged", moved) > 2; },
      kLongMs));

  ASSERT_TRUE(display_.PlugIn("RIGHT", TwoScreenDisplay::kRight));
  EXPECT_TRUE(Fills(TwoScreenDisplay::kRight)) << Text(player_.WindowGeometry());
  EXPECT_TRUE(WaitFor([&] { return LitAt(TwoScreenDisplay::kRight); }, kLongMs))
      << "the picture did not come back to the right screen";
  const auto trace = ReadTrace(player_.TracePath());
  EXPECT_EQ(CountTrace(trace, "call Play", before), 0);
  EXPECT_EQ(CountTrace(trace, "call Stop", before), 0);
  EXPECT_TRUE(player_.Running());

  // Leaving full screen puts the stored placement on the chosen screen; back again fills it.
  player_.Xdo({"mousemove", "1920", "360"});
  player_.Xdo({"windowactivate", "--sync", QString::number(window_)});
  player_.Xdo({"key", "Escape"});
  EXPECT_TRUE(
      WaitFor([&] { return player_.WindowGeometry() == QRect(1380, 50, 400, 300); }, kLongMs))
      << Text(player_.WindowGeometry());
  player_.Xdo({"mousemove", "1580", "200", "click", "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(Fills(TwoScreenDisplay::kRight)) << Text(player_.WindowGeometry());
}

}  // namespace
}  // namespace kt::test
