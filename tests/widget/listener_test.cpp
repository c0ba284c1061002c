// The listener with real sockets on loopback, driving the real datagram handler.
#include <gtest/gtest.h>

#include <QLabel>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include "PlayerFixture.h"
#include "Ports.h"
#include "Wait.h"
#include "video/VideoArea.h"

namespace kt::test {
namespace {

class Listener : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    Create();
    player->ConnectTimer().stop();  // the tests bind when they choose
    Take();
  }
  void Bind(const QString& address, int port) {
    P().BindIP() = address;
    P().Port() = port;
    player->RestartInput();
  }
  void SendUdp(const QByteArray& d, const QHostAddress& to = QHostAddress::LocalHost) {
    sender.writeDatagram(d, to, Input().BoundPort());
  }
  // Waits until the engine saw the given call.
  bool Saw(const QString& call) {
    return WaitFor([&] { return E().calls.contains(call); });
  }
  QUdpSocket sender;
};

TEST_F(Listener, PortIsTakenModulo65536AndZeroLetsTheSystemChoose) {
  const quint16 port = FreeUdpPort();
  Bind("0.0.0.0", 65536 + port);
  EXPECT_TRUE(Input().Active());
  EXPECT_EQ(Input().BoundPort(), port);
  Bind("127.0.0.1", 65536);
  EXPECT_TRUE(Input().Active());
  EXPECT_NE(Input().BoundPort(), 0);
  SendUdp(Slots(0, 0, 0, 0, 0, 0, 128));
  EXPECT_TRUE(Saw("SetVolume 101"));
}

TEST_F(Listener, BadBindAddressLeavesNoInputAndALaterRebindWorks) {
  for (const char* address : {"192.0.2.77", "not an address", "", "::", "1.2.3.4.5"}) {
    SCOPED_TRACE(address);
    Bind(address, FreeUdpPort());
    EXPECT_FALSE(Input().Active());
  }
  S().CheckSignal();
  EXPECT_FALSE(win->NoSignalBanner()->isHidden());
  Bind("0.0.0.0", FreeUdpPort());
  ASSERT_TRUE(Input().Active());
  SendUdp(Slots(0, 0, 0, 0, 0, 0, 128));
  EXPECT_TRUE(Saw("SetVolume 101"));
  S().CheckSignal();
  EXPECT_TRUE(win->NoSignalBanner()->isHidden());
}

TEST_F(Listener, PortHeldByAnotherProgramIsNotShared) {
  QUdpSocket other;
  ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, 0,
                         QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
  Bind("0.0.0.0", other.localPort());
  EXPECT_FALSE(Input().Active());
  S().CheckSignal();
  EXPECT_FALSE(win->NoSignalBanner()->isHidden());
}

TEST_F(Listener, OversizedDatagramIsDroppedWholeAndTheNextHandled) {
  Bind("127.0.0.1", 0);
  // Cut to 8192 bytes this would still be a valid packet asking for volume 101.
  QByteArray big = Slots(0, 0, 0, 0, 0, 0, 128);
  big.append(QByteArray(8193 - big.size(), '\0'));
  SendUdp(big);
  SendUdp(Slots(0, 0, 0, 0, 0, 0, 64));
  ASSERT_TRUE(Saw("SetVolume 51"));
  EXPECT_FALSE(E().calls.contains("SetVolume 101"));
  // Exactly 8192 bytes is still taken.
  QByteArray limit = Slots(0, 0, 0, 0, 0, 0, 128);
  limit.append(QByteArray(8192 - limit.size(), '\0'));
  SendUdp(limit);
  EXPECT_TRUE(Saw("SetVolume 101"));
}

TEST_F(Listener, BroadcastReachesTheWildcardBinding) {
  Bind("0.0.0.0", FreeUdpPort());
  sender.writeDatagram(Slots(0, 0, 0, 0, 0, 0, 128), QHostAddress("127.255.255.255"),
                       Input().BoundPort());
  EXPECT_TRUE(Saw("SetVolume 101"));
}

TEST_F(Listener, FloodOfMalformedDatagramsChangesNothing) {
  Bind("127.0.0.1", 0);
  const QByteArray good = Slots(0, 127, 0, 0, 255, 0, 255);
  for (int i = 0; i < 2000; ++i) {
    QByteArray junk = good;
    switch (i % 4) {
      case 0:
        junk.truncate(i % 20);
        break;
      case 1:
        junk[8] = 0x00;
        junk[9] = 0x50;
        std::swap(junk[8], junk[9]);
        break;
      case 2:
        junk[16] = 0x7f;
        break;  // Length far past 512
      case 3:
        junk[14] = 9;
        break;  // another universe
    }
    SendUdp(junk);
    // Let the program drain them: the kernel drops what overflows its buffer, which is no test.
    if (i % 100 == 99) QCoreApplication::processEvents();
  }
  // Sent until seen, for the same reason; a repeated packet causes no further engine call.
  ASSERT_TRUE(WaitFor([&] {
    SendUdp(Slots(0, 127, 0, 0, 255, 0, 128));
    return E().calls.contains("SetVolume 101");
  }));
  EXPECT_EQ(E().calls, (QStringList{"Stop 1000", "Play " + Media("nothing.jpg"), "SetVolume 101"}));
}

TEST_F(Listener, DatagramsArrivingDuringAMediaSwitchWaitAndTheLatestSelectionWins) {
  Touch("7.mp4");
  Bind("127.0.0.1", 0);
  P().CurrentVideo() = 3;
  P().Loop() = false;
  // While the end of a clip starts the idle image, the desk selects 7.
  E().calls.clear();
  bool sent = false;
  struct OnHide : QObject {
    std::function<void()> f;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide && f) std::exchange(f, nullptr)();
      return false;
    }
  } onHide;
  onHide.f = [&] {
    SendUdp(Slots(7, 0, 0, 0, 0, 0, 0));
    // Let it arrive while the switch is processing events.
    sent = WaitFor([&] { return Input().QueuedCount() == 1; });
  };
  win->show();
  win->Area()->show();
  win->Area()->installEventFilter(&onHide);
  S().EngineEndReached();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(Saw("Play " + Media("7.mp4")));
  const QStringList calls = E().calls;
  EXPECT_EQ(calls.mid(0, 3),
            (QStringList{"Stop 1000", "Play " + Media("nothing.jpg"), "Play " + Media("7.mp4")}));
  EXPECT_EQ(P().CurrentVideo(), 7);
}

}  // namespace
}  // namespace kt::test
