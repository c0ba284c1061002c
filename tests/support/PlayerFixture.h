#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "FakeEngine.h"
#include "ShowFixture.h"
#include "app/Player.h"
#include "input/UdpListener.h"
#include "show/Show.h"
#include "ui/MainWindow.h"

namespace kt {

// The pointer state of the window.
struct MainWindowProbe {
  MainWindow& w;
  Qt::CursorShape ScreenCursor() const { return w.screenCursor_; }
  MainWindow::DragMode& DragMode() { return w.dragMode_; }
};

// The whole program's state: the show's, and what the player keeps of the settings.
struct PlayerProbe : ShowProbe {
  explicit PlayerProbe(Player& p) : ShowProbe{*p.show_}, p(p) {}
  Player& p;
  QString& BindIP() { return p.bindAddress_; }
  int& Port() { return p.port_; }
  IniFile* Settings() { return p.settings_.get(); }
  bool ConsoleOn() const { return p.console_ != nullptr; }
  const InputSeen& Seen() const { return p.seen_; }
  Qt::CursorShape ScreenCursor() const { return MainWindowProbe{*p.window_}.ScreenCursor(); }
  MainWindow::DragMode& DragMode() { return MainWindowProbe{*p.window_}.DragMode(); }
};

namespace test {

// The program put together on the offscreen platform with a fake engine, a manual clock, a
// temporary media folder and settings file, and the error box captured.
class PlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the player; write settings or media first if the test needs them.
  void Create();
  void Touch(const QString& fileName);  // an empty file in the media folder
  void WriteSettings(const QString& text);
  QString Media(const QString& fileName) const { return mediaDir + fileName; }
  // The engine's calls since the last Take, then forgets them.
  QStringList Take();
  PlayerProbe P() { return PlayerProbe{*player}; }
  FakeEngine& E() { return *slot.engine; }
  Show& S() { return player->Decisions(); }
  UdpListener& Input() { return player->ArtNet().Listener(); }
  // Through the Art-Net input's decoder, as a datagram from the socket would go.
  void Send(const QByteArray& datagram) { player->ArtNet().HandleDatagram(datagram, {}); }

  QTemporaryDir dir;
  QString mediaDir;
  QString settingsPath;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeEngineSlot slot;
  QStringList errors;
  std::unique_ptr<Player> player;
  MainWindow* win = nullptr;
};

}  // namespace test
}  // namespace kt
