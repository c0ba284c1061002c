// The CONFIG button's flow in the main window: dialog, save, flush, rebind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QUdpSocket>

#include "PlayerFixture.h"
#include "Ports.h"
#include "Wait.h"
#include "settings/IniFile.h"
#include "ui/ConfigDialog.h"
#include "ui/NumberField.h"
#include "video/VideoArea.h"

namespace kt::test {
namespace {

// Runs `act` on the dialog once it is shown modally.
void OnDialog(std::function<void(ConfigDialog&)> act) {
  QTimer::singleShot(0, [act = std::move(act)] {
    ConfigDialog* dialog = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      dialog = qobject_cast<ConfigDialog*>(QApplication::activeModalWidget());
      return dialog != nullptr;
    }));
    act(*dialog);
  });
}

class ConfigFlow : public PlayerFixture {
 protected:
  void Start() {
    Create();
    player->ConnectTimer().stop();
    port = FreeUdpPort();
    P().BindIP() = "127.0.0.1";
    P().Port() = port;
    player->RestartInput();
    ASSERT_TRUE(Input().Active());
  }
  void SendUdp(const QByteArray& d) { sender.writeDatagram(d, QHostAddress::LocalHost, port); }
  QUdpSocket sender;
  quint16 port = 0;
};

struct OnHide : QObject {
  std::function<void()> f;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide && f) std::exchange(f, nullptr)();
    return false;
  }
};

// CONFIG clicked while a datagram's handler processes events during a media switch.
TEST_F(ConfigFlow, DialogInsideAMediaSwitchRebindsAndQueuedDatagramsFollowInOrder) {
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    Start();
    win->show();
    win->Area()->show();
    P().CurrentVideo() = 5;
    E().calls.clear();
    OnHide onHide;
    bool dialogRan = false;
    onHide.f = [&] {
      QTimer::singleShot(0, win, [&] {
        OnDialog([&](ConfigDialog& dialog) {
          SendUdp(Slots(0, 0, 0, 0, 0, 0, 20));
          SendUdp(Slots(0, 0, 0, 0, 0, 0, 30));
          EXPECT_TRUE(WaitFor([&] { return Input().QueuedCount() == 2; }));
          dialogRan = true;
          (ok ? dialog.okButton : dialog.cancelButton)->click();
        });
        win->ConfigButton()->click();
      });
    };
    win->Area()->installEventFilter(&onHide);
    SendUdp(Slots(0, 0, 0, 0, 0, 0, 10));  // selects 0: the idle image, hiding the area
    ASSERT_TRUE(WaitFor([&] { return E().calls.contains("SetVolume 24"); }));
    EXPECT_TRUE(dialogRan);
    const QStringList& calls = E().calls;
    const auto at = [&](const QString& c) { return calls.indexOf(c); };
    EXPECT_LT(at("Play " + Media("nothing.jpg")), at("SetVolume 8"));
    EXPECT_LT(at("SetVolume 8"), at("SetVolume 16"));
    EXPECT_LT(at("SetVolume 16"), at("SetVolume 24"));
    EXPECT_TRUE(Input().Active());
    EXPECT_EQ(Input().BoundPort(), port);
    EXPECT_TRUE(errors.isEmpty());
    // Still listening after the rebind.
    SendUdp(Slots(0, 0, 0, 0, 0, 0, 40));
    EXPECT_TRUE(WaitFor([&] { return E().calls.contains("SetVolume 32"); }));
    player.reset();
  }
}

TEST_F(ConfigFlow, FailedSaveShowsTheErrorBoxAndDoesNotRebind) {
  Touch("plainfile");
  settingsPath = Media("plainfile/korvane-tessaly.ini");
  Start();
  Input().Deactivate();
  OnDialog([](ConfigDialog& dialog) { dialog.cancelButton->click(); });
  win->ConfigButton()->click();
  EXPECT_EQ(errors, QStringList{"Unable to write to " + settingsPath + "."});
  EXPECT_FALSE(Input().Active());
}

TEST_F(ConfigFlow, CancelWritesTheValuesInMemoryBackAndRebinds) {
  WriteSettings("; show file\n[form]\nwidth=640\n");  // no "an" section
  Start();
  P().Universe() = 7;
  P().Channel() = 600;  // in memory as loaded by hand; Cancel keeps it unclamped
  Input().Deactivate();
  OnDialog([](ConfigDialog& dialog) { dialog.cancelButton->click(); });
  win->ConfigButton()->click();
  EXPECT_TRUE(Input().Active());
  IniFile ini(settingsPath);
  EXPECT_EQ(ini.ReadString("an", "bind", ""), "127.0.0.1");
  EXPECT_EQ(ini.ReadInteger("an", "port", 0), port);
  EXPECT_EQ(ini.ReadInteger("an", "universe", 0), 7);
  EXPECT_EQ(ini.ReadInteger("an", "channel", 0), 600);
  EXPECT_EQ(ini.ReadInteger("form", "width", 0), 640);
}

TEST_F(ConfigFlow, OkStoresTheDialogsValues) {
  WriteSettings("[an]\nbind=192.0.2.99\nport=80\nchannel=600\n");
  Start();
  P().BindIP() = "192.0.2.99";  // no longer local
  P().Port() = 80;
  P().Channel() = 600;
  OnDialog([](ConfigDialog& dialog) { dialog.okButton->click(); });
  win->ConfigButton()->click();
  IniFile ini(settingsPath);
  EXPECT_EQ(ini.ReadString("an", "bind", ""), "0.0.0.0");
  EXPECT_EQ(ini.ReadInteger("an", "port", 0), 1025);
  EXPECT_EQ(ini.ReadInteger("an", "channel", 0), 505);
}

// Seven channels from 506 end at 512: CONFIG offers what a desk may set over RDM and keeps it.
TEST_F(ConfigFlow, TheLastStartChannelFollowsThePersonality) {
  for (const auto& [personality, last] : {std::pair{1, 506}, std::pair{2, 505}}) {
    SCOPED_TRACE(personality);
    WriteSettings(QString("[an]\nchannel=506\n[rdm]\npersonality=%1\n").arg(personality));
    Start();
    OnDialog([](ConfigDialog& dialog) {
      dialog.channelField->SetValue(600);
      dialog.okButton->click();
    });
    win->ConfigButton()->click();
    EXPECT_EQ(IniFile(settingsPath).ReadInteger("an", "channel", 0), last);
    player.reset();
  }
}

}  // namespace
}  // namespace kt::test
