// The listener with real sockets on loopback, driving the real datagram handler.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <atomic>
#include <thread>

#include "PlayerFixture.h"
#include "Ports.h"
#include "Wait.h"
#include "input/ArtNetNode.h"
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
  // Counts what the reader takes from the socket, whether dropped there or handed on.
  void CountReads() {
    Input().SetReceiveObserver([this](qint64) { ++read; });
  }
  static QByteArray Bytes(const std::vector<std::uint8_t>& d) {
    return QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
  }
  QUdpSocket sender;
  std::atomic<int> read{0};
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

// The reader drops a flood of another universe before the UI thread sees any of it.
TEST_F(Listener, AFloodOfAnotherUniverseEndsOnTheReaderAndTheDesksFrameAloneIsQueued) {
  Bind("127.0.0.1", 0);
  CountReads();
  Input().Hold();
  SendUdp(Slots(0, 0, 0, 0, 0, 0, 128));
  const QByteArray other = Dmx(1, {9, 9, 9, 9, 9, 9, 9});
  constexpr int kFlood = 1000;
  for (int i = 1; i <= kFlood; ++i) {
    SendUdp(other);
    // Paced by the reader, so that the kernel's buffer never overflows.
    if (i % 100 == 0) {
      ASSERT_TRUE(WaitFor([&] { return read == i + 1; }));
    }
  }
  EXPECT_EQ(Input().QueuedCount(), 1u);
  Input().Release();
  EXPECT_TRUE(Saw("SetVolume 101"));
  EXPECT_EQ(player->ArtNet().OtherUniverseFrames(), std::uint64_t{kFlood});
}

// An ArtAddress may make another universe ours: what follows it is not judged by the old one.
TEST_F(Listener, AFrameOfTheUniverseAnArtAddressJustChoseIsActedOn) {
  Bind("127.0.0.1", 0);
  Input().Hold();
  artnet::ArtAddress address;
  address.swOut[0] = artnet::kProgram | 5;
  SendUdp(Bytes(artnet::BuildArtAddress(address)));
  SendUdp(Dmx(5, {0, 0, 0, 0, 0, 0, 128}));
  ASSERT_TRUE(WaitFor([&] { return Input().QueuedCount() == 2; }));
  Input().Release();
  EXPECT_TRUE(Saw("SetVolume 101"));
  EXPECT_EQ(S().Universe(), 5);
  // Settled on the new universe: the old one is now the other.
  CountReads();
  SendUdp(Slots(0, 0, 0, 0, 0, 0, 64));
  ASSERT_TRUE(WaitFor([&] { return read == 1; }));
  EXPECT_TRUE(WaitFor([&] { return player->ArtNet().OtherUniverseFrames() == 1; }));
}

// An ArtSync counts only from the sender of the latest ArtDmx, of any universe: another desk's
// frame of another universe in between still makes the first desk's sync not ours, although the
// frame itself never reaches the UI thread.
TEST_F(Listener, AnArtSyncAfterAnotherDesksFrameOfAnotherUniverseIsIgnored) {
  Bind("127.0.0.1", 0);
  QUdpSocket deskA;
  QUdpSocket deskB;
  if (!deskA.bind(QHostAddress("127.0.0.2"), 0) || !deskB.bind(QHostAddress("127.0.0.3"), 0)) {
    GTEST_SKIP() << "no second loopback address";
  }
  const auto from = [&](QUdpSocket& desk, const QByteArray& d) {
    desk.writeDatagram(d, QHostAddress::LocalHost, Input().BoundPort());
  };
  const QByteArray sync = Bytes(artnet::BuildArtSync());
  from(deskA, Slots(0, 0, 0, 0, 0, 0, 64));
  from(deskA, sync);  // synchronous from here on
  ASSERT_TRUE(Saw("SetVolume 51"));
  from(deskA, Slots(0, 0, 0, 0, 0, 0, 128));  // held for the next sync
  from(deskB, Dmx(1, {9, 9, 9, 9, 9, 9, 9}));
  from(deskA, sync);                          // ignored
  from(deskA, Slots(0, 0, 0, 0, 0, 0, 255));  // replaces the held frame
  from(deskA, sync);
  ASSERT_TRUE(Saw("SetVolume 200"));
  EXPECT_FALSE(E().calls.contains("SetVolume 101")) << E().calls.join(", ").toStdString();
}

// The reader thread is joined at every rebind, also while datagrams pour in.
TEST_F(Listener, RebindingUnderAFloodKeepsListening) {
  const quint16 port = FreeUdpPort();
  Bind("127.0.0.1", port);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray other = Dmx(1, {9, 9, 9, 9, 9, 9, 9});
    const QByteArray ours = Slots(0, 0, 0, 0, 0, 0, 64);
    for (int i = 0; !stop; ++i) {
      const QByteArray& d = i % 50 == 0 ? ours : other;
      (void)sendto(fd, d.constData(), static_cast<std::size_t>(d.size()), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
      if (i % 200 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
  });
  for (int i = 0; i < 20; ++i) {
    player->RestartInput();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Input().Active());
  }
  EXPECT_TRUE(Saw("SetVolume 51"));
  stop = true;
  flood.join();
  SendUdp(Slots(0, 0, 0, 0, 0, 0, 128));
  EXPECT_TRUE(Saw("SetVolume 101"));
}

}  // namespace
}  // namespace kt::test
