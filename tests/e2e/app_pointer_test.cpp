// The whole program with the real libvlc on an X display with a window manager, operated with
// the pointer and keys through xdotool while a clip plays: the button reveal, CLOSE, double-click
// placement and the CONFIG dialog.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "PlayerProcess.h"
#include "Wait.h"
#include "settings/IniFile.h"

namespace kt::test {
namespace {

constexpr int kLongMs = 30000;
const QColor kGreen(0x20, 0xc0, 0x40);
const QColor kGrey(0x80, 0x80, 0x80);
const QRect kConfigButton(16, 16, 75, 25);
const QRect kCloseButton(96, 16, 75, 25);
const QRect kFullScreen(0, 0, 1280, 720);

QString Text(const QColor& c) {
  return QString("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}
std::string Text(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

bool Lit(const QColor& c) {
  return c.green() > 150 && c.red() < 100 && c.blue() < 120;
}
bool Dimmed(const QColor& c) {
  return c.green() >= 30 && c.green() <= 140 && c.green() > c.red() + 20 &&
         c.green() > c.blue() + 20;
}

// The mean colour over a whole rectangle of the screen.
QColor MeanOver(const QImage& screen, const QRect& r) {
  return MeanColour(screen, r.center(), std::min(r.width(), r.height()) / 2);
}

// A push button's face: a light neutral grey (its caption darkens the mean a little).
bool ButtonAt(const QImage& screen, const QRect& r) {
  const QColor c = MeanOver(screen, r);
  return c.green() > 120 && c.green() < 250 && std::abs(c.red() - c.green()) < 20 &&
         std::abs(c.blue() - c.green()) < 20;
}

bool VideoAt(const QImage& screen, const QRect& r) {
  return Lit(MeanOver(screen, r));
}

// The pointer's position as text for xdotool.
QStringList At(QPoint p) {
  return {QString::number(p.x()), QString::number(p.y())};
}

class AppPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb")
        << "these tests need an X display; run them under scripts/with-x.sh";
    // 16:9 with square pixels (scaling alone would keep 4:3 by its pixel aspect), so that the
    // picture fills the screen and lies under both buttons.
    ASSERT_TRUE(MakeColourClip(player_.MediaDir() + "1.mp4", kGreen, 4,
                               "-c:v libx264 -pix_fmt yuv420p -vf scale=320:180,setsar=1"));
    ASSERT_TRUE(MakeColourImage(player_.MediaDir() + "nothing.jpg", kGrey));
  }

  // Starts the program and plays clip 1 at full light, looping, as a desk would.
  void StartPlaying() {
    ASSERT_TRUE(player_.Start());
    ASSERT_NE(player_.WaitForWindow(), 0u) << player_.Output().toStdString();
    ASSERT_TRUE(player_.SendUntil({1, 0, 0, 255, 0, 0, 200}, [&] { return Lit(Centre()); }))
        << "clip 1 never showed; centre " << Text(MeanColour(shot_)).toStdString();
  }

  QColor Centre() {
    shot_ = GrabScreen();
    return MeanColour(shot_);
  }

  // Moves the pointer 20 px at a time to and fro over the video (more than the 10 px that
  // reveal the buttons), one step per call, so that a slow poll still sees them.
  void Wiggle() {
    step_ = (step_ + 1) % 8;
    const int dx = 20 * (step_ < 4 ? step_ : 8 - step_);
    player_.Xdo({"mousemove", QString::number(600 + dx), QString::number(400 + dx)});
  }

  // Whether the picture shows where both buttons sit.
  bool ButtonsHidden() {
    shot_ = GrabScreen();
    return VideoAt(shot_, kConfigButton) && VideoAt(shot_, kCloseButton);
  }

  // Moves the pointer until both buttons show above the picture.
  bool RevealButtons() {
    return WaitFor(
        [&] {
          Wiggle();
          shot_ = GrabScreen();
          return ButtonAt(shot_, kConfigButton) && ButtonAt(shot_, kCloseButton);
        },
        kLongMs);
  }

  std::string ButtonsText() {
    return "CONFIG " + Text(MeanOver(shot_, kConfigButton)).toStdString() + ", CLOSE " +
           Text(MeanOver(shot_, kCloseButton)).toStdString();
  }

  // Reveals the buttons, then clicks in the middle of one until `done` holds (a click that
  // comes after the 2.5 s hiding delay on a slow machine only reaches the video underneath).
  bool ClickButton(const QRect& button, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!WaitFor(
              [&] {
                Wiggle();
                return ButtonAt(GrabScreen(), button);
              },
              kLongMs)) {
        return false;
      }
      player_.Xdo(QStringList{"mousemove"} + At(button.center()) + QStringList{"click", "1"});
      if (WaitFor(done, 5000)) return true;
    }
    return false;
  }

  void DoubleClick(QPoint at) {
    player_.Xdo(QStringList{"mousemove"} + At(at) +
                QStringList{"click", "--repeat", "2", "--delay", "80", "1"});
  }

  bool WindowAt(const QRect& expected) {
    return WaitFor(
        [&] {
          geometry_ = player_.WindowGeometry();
          return geometry_ == expected;
        },
        kLongMs);
  }

  PlayerProcess player_;
  QImage shot_;
  QRect geometry_;
  int step_ = 0;
};

TEST_F(AppPointer, MovingThePointerShowsTheButtonsAboveTheVideoForAWhile) {
  StartPlaying();
  // The window mapping under the pointer may count as a first movement; let that pass.
  ASSERT_TRUE(WaitFor([&] { return ButtonsHidden(); }, kLongMs))
      << "buttons shown with the pointer still";
  ASSERT_TRUE(RevealButtons()) << "not both buttons above the video: " << ButtonsText();
  // With the pointer still, both go and the video shows there again.
  EXPECT_TRUE(WaitFor([&] { return ButtonsHidden(); }, kLongMs))
      << "buttons never hid: " << ButtonsText();
}

// A still is put into the window once: where the buttons were, only the presenter's repaint on the
// window's expose brings it back.
TEST_F(AppPointer, AStillComesBackWhereTheButtonsWereOnceTheyHide) {
  ASSERT_TRUE(QFile::remove(player_.MediaDir() + "1.mp4"));
  ASSERT_TRUE(MakeColourClip(player_.MediaDir() + "1.png", kGreen, 1,
                             "-frames:v 1 -vf scale=320:180,setsar=1"));
  StartPlaying();
  ASSERT_TRUE(WaitFor([&] { return ButtonsHidden(); }, kLongMs))
      << "buttons shown with the pointer still";
  ASSERT_TRUE(RevealButtons()) << "not both buttons above the still: " << ButtonsText();
  EXPECT_TRUE(WaitFor([&] { return ButtonsHidden(); }, kLongMs))
      << "the still did not come back where the buttons were: " << ButtonsText();
  EXPECT_TRUE(Lit(Centre())) << "centre " << Text(MeanColour(shot_)).toStdString();
}

TEST_F(AppPointer, CloseEndsTheProgramWithStatusZero) {
  StartPlaying();
  ASSERT_TRUE(ClickButton(kCloseButton, [&] { return !player_.Running(); }))
      << "still running after clicking CLOSE";
  EXPECT_EQ(player_.WaitForExit(), 0) << player_.Output().toStdString();
}

TEST_F(AppPointer, DoubleClickLeavesAndReentersFullScreen) {
  {
    QFile ini(player_.SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QString("[form]\ntop=80\nleft=100\nwidth=400\nheight=300\n"
                      "[an]\nbind=0.0.0.0\nport=%1\nuniverse=0\nchannel=1\n")
                  .arg(player_.Port())
                  .toUtf8());
  }
  StartPlaying();
  ASSERT_TRUE(WindowAt(kFullScreen)) << "at start: " << Text(geometry_);

  DoubleClick({640, 360});
  ASSERT_TRUE(WindowAt({100, 80, 400, 300})) << "after leaving full screen: " << Text(geometry_);

  // Drag it by (40, 20), so that the placement written on re-entering differs from the stored one.
  player_.Xdo({"mousemove", "300", "230", "mousedown", "1"});
  for (int i = 1; i <= 4; ++i) {
    player_.Xdo(QStringList{"mousemove"} + At({300 + 10 * i, 230 + 5 * i}));
  }
  player_.Xdo({"mouseup", "1"});
  ASSERT_TRUE(WindowAt({140, 100, 400, 300})) << "after the drag: " << Text(geometry_);

  DoubleClick({340, 250});
  ASSERT_TRUE(WindowAt(kFullScreen)) << "after re-entering full screen: " << Text(geometry_);

  const IniFile ini(player_.SettingsPath());
  EXPECT_EQ(ini.ReadInteger("form", "top", -1), 100);
  EXPECT_EQ(ini.ReadInteger("form", "left", -1), 140);
  EXPECT_EQ(ini.ReadInteger("form", "width", -1), 400);
  EXPECT_EQ(ini.ReadInteger("form", "height", -1), 300);
}

// The dialog's X window ids, when one is shown.
QStringList ConfigDialogs() {
  QProcess xdo;
  xdo.start("xdotool", {"search", "--onlyvisible", "--name", "^Config$"});
  xdo.waitForFinished(20000);
  return QString::fromUtf8(xdo.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST_F(AppPointer, ConfigOpensTheDialogAndCancelKeepsThePlayerListening) {
  StartPlaying();
  QStringList dialogs;
  ASSERT_TRUE(ClickButton(kConfigButton, [&] {
    dialogs = ConfigDialogs();
    return !dialogs.isEmpty();
  })) << "no window titled Config after clicking CONFIG";

  player_.Xdo({"windowactivate", "--sync", dialogs.last()});
  player_.Xdo({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return ConfigDialogs().isEmpty(); }, kLongMs))
      << "Esc did not close the dialog";
  EXPECT_TRUE(player_.Running());

  // Rebound after the dialog: packets still reach the picture.
  EXPECT_TRUE(player_.SendUntil({1, 0, 0, 170, 0, 0, 200}, [&] { return Dimmed(Centre()); }))
      << "dimmer change not shown after the dialog; centre "
      << Text(MeanColour(shot_)).toStdString();
  // Cancel writes the unchanged values back.
  EXPECT_EQ(IniFile(player_.SettingsPath()).ReadInteger("an", "port", -1), player_.Port());
}

}  // namespace
}  // namespace kt::test
