// Start-up, the window's design and how the program ends, with the fake engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "PlayerFixture.h"
#include "settings/IniFile.h"
#include "video/VideoArea.h"

namespace kt::test {
namespace {

using Startup = PlayerFixture;

TEST_F(Startup, WithoutSettingsFileStartsWithDefaultsDarkAndIdle) {
  Create();
  // Idle image first, then the dark picture, then volume 1.
  EXPECT_EQ(Take(), (QStringList{"Stop 1000", "Play " + Media("nothing.jpg"), "SetAdjustEnabled 1",
                                 "SetContrast 0", "SetBrightness 0", "SetSaturation 0", "SetHue 0",
                                 "SetVolume 1"}));
  EXPECT_EQ(P().BindIP(), "0.0.0.0");
  EXPECT_EQ(P().Port(), 6454);
  EXPECT_EQ(P().Universe(), 0);
  EXPECT_EQ(P().Channel(), 1);
  EXPECT_EQ(P().CurrentVideo(), -1);
  EXPECT_TRUE(P().IdlePending());
  EXPECT_TRUE(P().StrobeDark());
  EXPECT_EQ(P().LastPacketTime(), clock->now + 5000LL * 86'400'000'000LL);
  EXPECT_TRUE(win->windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(win->Area()->isHidden());
  EXPECT_FALSE(Input().Active());
  EXPECT_TRUE(player->ConnectTimer().isActive());
  EXPECT_TRUE(S().SignalTimer().isActive());
  EXPECT_FALSE(S().StrobeTimer().isActive());
  EXPECT_FALSE(win->ButtonsTimer().isActive());
  EXPECT_FALSE(QFile::exists(settingsPath));  // reading creates nothing
}

TEST_F(Startup, WindowDesign) {
  Create();
  EXPECT_TRUE(win->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(win->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(win->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(win->NoSignalBanner()->text(), "No Art-Net data.");
  EXPECT_EQ(win->NoSignalBanner()->parentWidget(), win->Area());
  EXPECT_EQ(win->ConfigButton()->text(), "CONFIG");
  EXPECT_EQ(win->CloseButton()->text(), "CLOSE");
  EXPECT_EQ(win->ConfigButton()->geometry(), QRect(16, 16, 75, 25));
  EXPECT_EQ(win->CloseButton()->geometry(), QRect(96, 16, 75, 25));
  EXPECT_TRUE(win->ConfigButton()->isHidden());
  EXPECT_TRUE(win->NoSignalBanner()->isHidden());
  EXPECT_EQ(S().StrobeTimer().interval(), 10);
  EXPECT_EQ(S().StrobeTimer().timerType(), Qt::PreciseTimer);
  EXPECT_EQ(win->ButtonsTimer().interval(), 2500);
  // The banner keeps a 16 px margin to the right edge of the video area.
  win->show();
  win->setWindowState(Qt::WindowNoState);
  win->resize(800, 600);
  EXPECT_EQ(win->Area()->geometry(), QRect(0, 0, 800, 600));
  EXPECT_EQ(win->NoSignalBanner()->geometry(), QRect(800 - 16 - 185, 16, 185, 25));
}

TEST_F(Startup, LoadsStoredSettingsAndPlacement) {
  WriteSettings(
      "[form]\ntop=40\nleft=30\nwidth=320\nheight=240\n"
      "[an]\nbind=127.0.0.1\nport=0x1936\nuniverse=3\nchannel=$10\n");
  Create();
  EXPECT_EQ(P().BindIP(), "127.0.0.1");
  EXPECT_EQ(P().Port(), 6454);
  EXPECT_EQ(P().Universe(), 3);
  EXPECT_EQ(P().Channel(), 16);
  win->setWindowState(Qt::WindowNoState);
  win->RestorePlacement();
  EXPECT_EQ(win->geometry(), QRect(30, 40, 320, 240));
}

TEST_F(Startup, CloseButtonEndsWithoutFlushAndClosingRunsIt) {
  Create();
  QTimer::singleShot(0, win, [this] { win->CloseButton()->click(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_NE(P().Settings(), nullptr);  // no close-time flush and release

  win->setWindowState(Qt::WindowNoState);
  win->close();
  EXPECT_EQ(P().Settings(), nullptr);  // flushed and released
}

TEST_F(Startup, ErrorBoxAddsAFullStop) {
  EXPECT_EQ(ErrorBoxText("Unable to write to /x/y.ini"), "Unable to write to /x/y.ini.");
  EXPECT_EQ(ErrorBoxText("Done."), "Done.");
  EXPECT_EQ(ErrorBoxText("Odd!"), "Odd!");  // '!' sorts before '.'
  EXPECT_EQ(ErrorBoxText(""), "");
}

TEST_F(Startup, FailedPlacementSaveKeepsTheNormalStateAndShowsTheError) {
  Create();
  win->setWindowState(Qt::WindowNoState);
  // A settings path whose folder is a regular file refuses every write, even to root.
  Touch("plainfile");
  player.reset();
  settingsPath = Media("plainfile/korvane-tessaly.ini");
  Create();
  win->setWindowState(Qt::WindowNoState);
  win->ToggleMaximized();
  EXPECT_EQ(errors, QStringList{"Unable to write to " + settingsPath + "."});
  EXPECT_FALSE(win->windowState() & Qt::WindowMaximized);
}

TEST_F(Startup, BannerHidesWithTheVideoArea) {
  Create();
  win->show();
  S().CheckSignal();
  ASSERT_FALSE(win->NoSignalBanner()->isHidden());
  EXPECT_FALSE(
      win->NoSignalBanner()->isVisible());  // the area is hidden by the start-up idle image
  E().FirePlaying();
  E().FireTimeChanged();
  E().FireTimeChanged();
  EXPECT_TRUE(win->NoSignalBanner()->isVisible());
}

// A first run: nothing to play yet. The text over the idle picture says where the media go, what
// they are called, how a desk reaches the player and where to change that.
TEST_F(Startup, FirstRunTextTellsWhereTheMediaGoAndHowToReachThePlayer) {
  WriteSettings("[an]\nbind=127.0.0.1\nport=6455\nuniverse=3\nchannel=17\n");
  Create();
  QLabel* text = win->FirstRunText();
  EXPECT_EQ(text->parentWidget(), win->Area());  // over the idle picture, hidden with it
  EXPECT_FALSE(text->isHidden());
  for (const QString& part :
       {QDir::toNativeSeparators(mediaDir), QString("1.mp4"), QString("nothing.jpg"),
        QString("127.0.0.1"), QString("Art-Net universe 3 (port 6455)"),
        QString("start channel 17"), QString("CONFIG")}) {
    EXPECT_TRUE(text->text().contains(part)) << part.toStdString() << " in\n"
                                             << text->text().toStdString();
  }
  // It follows a new patch at the next look at the addresses.
  S().SetPatch(5, 17);
  player->KeepInputBound();
  EXPECT_TRUE(text->text().contains("Art-Net universe 5")) << text->text().toStdString();
  // Below the middle of the window, which the idle picture keeps.
  win->show();
  win->setWindowState(Qt::WindowNoState);
  win->resize(1280, 720);
  QApplication::processEvents();
  EXPECT_GT(text->geometry().top(), win->Area()->height() / 2 + 20);
  EXPECT_LE(text->geometry().bottom(), win->Area()->height());
}

TEST_F(Startup, NoFirstRunTextWhenTheFolderHoldsAClip) {
  Touch("1.mp4");
  Create();
  EXPECT_TRUE(win->FirstRunText()->isHidden());
}

}  // namespace
}  // namespace kt::test
