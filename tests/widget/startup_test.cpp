// Start-up, the window's design and how the program ends, with the fake engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "MainFixture.h"
#include "settings/IniFile.h"
#include "video/VideoPlayerWidget.h"

namespace kt::test {
namespace {

using Startup = MainFixture;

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
  EXPECT_TRUE(frm->windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(frm->VideoPlayer->isHidden());
  EXPECT_FALSE(frm->ArtNetServer->Active());
  EXPECT_TRUE(frm->tmrConnect.isActive());
  EXPECT_TRUE(frm->tmrErrors.isActive());
  EXPECT_FALSE(frm->tmrStrobe.isActive());
  EXPECT_FALSE(frm->tmrMenu.isActive());
  EXPECT_FALSE(QFile::exists(settingsPath));  // reading creates nothing
}

TEST_F(Startup, WindowDesign) {
  Create();
  EXPECT_TRUE(frm->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(frm->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(frm->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(frm->lbNoArtNet->text(), "No Art-Net data.");
  EXPECT_EQ(frm->lbNoArtNet->parentWidget(), frm->VideoPlayer);
  EXPECT_EQ(frm->btMenu->text(), "CONFIG");
  EXPECT_EQ(frm->btClose->text(), "CLOSE");
  EXPECT_EQ(frm->btMenu->geometry(), QRect(16, 16, 75, 25));
  EXPECT_EQ(frm->btClose->geometry(), QRect(96, 16, 75, 25));
  EXPECT_TRUE(frm->btMenu->isHidden());
  EXPECT_TRUE(frm->lbNoArtNet->isHidden());
  EXPECT_EQ(frm->tmrStrobe.interval(), 10);
  EXPECT_EQ(frm->tmrStrobe.timerType(), Qt::PreciseTimer);
  EXPECT_EQ(frm->tmrMenu.interval(), 2500);
  // The banner keeps a 16 px margin to the right edge of the video area.
  frm->show();
  frm->setWindowState(Qt::WindowNoState);
  frm->resize(800, 600);
  EXPECT_EQ(frm->VideoPlayer->geometry(), QRect(0, 0, 800, 600));
  EXPECT_EQ(frm->lbNoArtNet->geometry(), QRect(800 - 16 - 185, 16, 185, 25));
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
  frm->setWindowState(Qt::WindowNoState);
  P().LoadWindowPlacement();
  EXPECT_EQ(frm->geometry(), QRect(30, 40, 320, 240));
}

TEST_F(Startup, CloseButtonEndsWithoutFlushAndClosingRunsIt) {
  Create();
  QTimer::singleShot(0, frm.get(), [this] { frm->btClose->click(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_NE(P().Settings(), nullptr);  // no close-time flush and release

  frm->setWindowState(Qt::WindowNoState);
  frm->close();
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
  frm->setWindowState(Qt::WindowNoState);
  // A settings path whose folder is a regular file refuses every write, even to root.
  Touch("plainfile");
  frm.reset();
  settingsPath = Media("plainfile/korvane-tessaly.ini");
  Create();
  frm->setWindowState(Qt::WindowNoState);
  frm->VideoPlayerDblClick();
  EXPECT_EQ(errors, QStringList{"Unable to write to " + settingsPath + "."});
  EXPECT_FALSE(frm->windowState() & Qt::WindowMaximized);
}

}  // namespace
}  // namespace kt::test
