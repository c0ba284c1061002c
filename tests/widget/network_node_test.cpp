// The player as an Art-Net node and an sACN receiver, with real sockets on loopback: discovery,
// programming by ArtAddress, the allow list, binding retries and sACN source selection.
#include <gtest/gtest.h>

#include <QLabel>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <atomic>
#include <span>

#include "PlayerFixture.h"
#include "Ports.h"
#include "Wait.h"
#include "input/ArtDmx.h"
#include "input/ArtNetNode.h"
#include "input/ArtTimeCode.h"
#include "input/Sacn.h"
#include "settings/IniFile.h"

namespace kt::test {
namespace {

QByteArray Bytes(std::span<const std::uint8_t> b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// A controller on its own loopback address, owning UDP 6454 there as a poller must: replies go to
// that port.
class Controller {
 public:
  bool Open(const char* address) {
    address_ = QHostAddress(address);
    return socket_.bind(address_, artnet::kDefaultPort, QAbstractSocket::DontShareAddress);
  }
  void SendTo(quint16 port, const QByteArray& d) {
    socket_.writeDatagram(d, QHostAddress::LocalHost, port);
  }
  // The next ArtPollReply, waiting while the player's event loop runs.
  std::optional<artnet::PollReply> NextReply(QByteArray* raw = nullptr) {
    std::optional<artnet::PollReply> reply;
    WaitFor(
        [&] {
          while (socket_.hasPendingDatagrams()) {
            const QByteArray d = socket_.receiveDatagram().data();
            reply = artnet::ParseArtPollReply(
                std::span(reinterpret_cast<const std::uint8_t*>(d.constData()),
                          static_cast<std::size_t>(d.size())));
            if (reply) {
              if (raw) *raw = d;
              return true;
            }
          }
          return false;
        },
        5000);
    return reply;
  }

 private:
  QHostAddress address_;
  QUdpSocket socket_;
};

class NetworkNode : public PlayerFixture {
 protected:
  void Start(const QString& extraSettings = {}) {
    port = FreeUdpPort();
    WriteSettings(QString("[an]\nbind=127.0.0.1\nport=%1\nuniverse=291\n").arg(port) +
                  extraSettings);
    Create();
    player->ConnectTimer().stop();
    player->ArtNet().SetMaxReplyDelay(20);
    player->RestartInput();
    ASSERT_TRUE(player->ArtNet().Active());
    Take();
  }
  // Each test its own address: tests run side by side, and 6454 on an address has one owner.
  bool OpenController(const char* address) {
    if (controller.Open(address)) return true;
    ADD_FAILURE() << "UDP 6454 on " << address << " is taken on this machine";
    return false;
  }
  quint16 port = 0;
  Controller controller;
};

TEST_F(NetworkNode, PollIsAnsweredWithTheNodesStateAndTheReportFollowsThePlayer) {
  Start();
  if (!OpenController("127.0.0.5")) return;
  controller.SendTo(port, Bytes(artnet::BuildArtPoll(0)));
  QByteArray raw;
  auto reply = controller.NextReply(&raw);
  ASSERT_TRUE(reply);
  EXPECT_EQ(raw.size(), 239);
  EXPECT_EQ(reply->ipv4, 0x7f000001u);
  EXPECT_EQ(reply->bindIpv4, 0x7f000001u);
  EXPECT_EQ(reply->bindIndex, 1);
  EXPECT_EQ(reply->shortName, "Korvane Tessaly");
  EXPECT_NE(reply->longName.find(KT_VERSION), std::string::npos) << reply->longName;
  EXPECT_EQ(reply->nodeReport, "#0001 [0000] no data");
  EXPECT_EQ(reply->OutputPortAddress(0), 291);  // Net 1, Sub-Net 2, Universe 3
  EXPECT_EQ(reply->numPorts, 1);
  EXPECT_EQ(reply->portTypes[0], 0x80);
  EXPECT_EQ(reply->style, 0x02);
  EXPECT_EQ(reply->goodOutputA[0] & 0x80, 0);

  // Data arrives: the idle image is selected.
  Send(Dmx(291, {0, 0, 0, 255, 0, 0, 0}));
  controller.SendTo(port, Bytes(artnet::BuildArtPoll(0)));
  reply = controller.NextReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->nodeReport, "#0001 [0001] idle");
  EXPECT_EQ(reply->goodOutputA[0] & 0x80, 0x80);
}

// Chasing a time code: the report says whether codes come, and that a sync group set beside it
// gives way.
TEST_F(NetworkNode, TheReportFollowsAChasedTimeCodeAndItsLoss) {
  Start("[timecode]\nmode=chase\n[sync]\ngroup=3\n");
  if (!OpenController("127.0.0.24")) return;
  const auto Report = [&] {
    controller.SendTo(port, Bytes(artnet::BuildArtPoll(0)));
    const auto reply = controller.NextReply();
    return reply ? QString::fromStdString(reply->nodeReport) : QString("no reply");
  };
  EXPECT_TRUE(Report().endsWith("no data, waiting for tc, sync 3 off: chasing tc"))
      << Report().toStdString();

  // A code each frame from 00:00:20:00, as a desk sends them.
  int frame = 0;
  QTimer codes;
  QObject::connect(&codes, &QTimer::timeout, [&] {
    const auto code = artnet::TimeCodeFromMs(20000 + 40 * frame++, artnet::TimeCodeType::Ebu);
    controller.SendTo(port, Bytes(artnet::BuildArtTimeCode(code)));
  });
  codes.start(40);
  QString report;
  EXPECT_TRUE(WaitFor([&] { return (report = Report()).contains("chasing tc 00:00:2"); }, 5000))
      << report.toStdString();
  codes.stop();
  EXPECT_TRUE(
      WaitFor([&] { return (report = Report()).contains("tc lost, freewheel 00:00:2"); }, 5000))
      << report.toStdString();
}

TEST_F(NetworkNode, TargetedPollsOutsideTheUniverseGetNoReplyAndChangesReachSubscribers) {
  Start();
  if (!OpenController("127.0.0.6")) return;
  player->ArtNet().SetMaxReplyDelay(0);
  std::atomic<int> received{0};
  Input().SetReceiveObserver([&](qint64) { ++received; });
  struct Case {
    std::uint16_t bottom, top;
    bool answered;
  };
  for (const Case& c :
       {Case{0, 290, false}, Case{292, 400, false}, Case{291, 291, true}, Case{0, 32767, true}}) {
    SCOPED_TRACE(c.bottom);
    const std::uint64_t sent = player->ArtNet().RepliesSent();
    received = 0;
    controller.SendTo(port, Bytes(artnet::BuildArtPoll(artnet::kPollTargeted, c.top, c.bottom)));
    ASSERT_TRUE(WaitFor([&] { return received == 1; }, 5000));
    if (c.answered) {
      EXPECT_TRUE(WaitFor([&] { return player->ArtNet().RepliesSent() == sent + 1; }, 5000));
      ASSERT_TRUE(controller.NextReply());
    } else {
      // Handing on and an undelayed reply are events already queued: a few passes see them out.
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_EQ(player->ArtNet().RepliesSent(), sent);
      EXPECT_EQ(player->ArtNet().RepliesPending(), 0u);
    }
  }
  // A poller that asked for changes hears of the next one unasked.
  controller.SendTo(port, Bytes(artnet::BuildArtPoll(artnet::kPollReplyOnChange)));
  ASSERT_TRUE(controller.NextReply());
  Send(Dmx(291, {0, 0, 0, 255, 0, 0, 0}));
  const auto changed = controller.NextReply();
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->nodeReport.find("idle"), std::string::npos) << changed->nodeReport;
}

TEST_F(NetworkNode, ArtAddressProgramsNamesAndUniverseKeepsThemAndLocates) {
  Start();
  if (!OpenController("127.0.0.7")) return;
  artnet::ArtAddress a;
  a.shortName = "Stage Left";
  a.longName = "Stage left projector";
  a.netSwitch = artnet::kProgram | 0;
  a.subSwitch = artnet::kProgram | 1;
  a.swOut[0] = artnet::kProgram | 5;
  a.command = 0x04;  // locate
  controller.SendTo(port, Bytes(artnet::BuildArtAddress(a)));
  auto reply = controller.NextReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->shortName, "Stage Left");
  EXPECT_EQ(reply->OutputPortAddress(0), 0x15);
  EXPECT_EQ(S().Universe(), 0x15);
  EXPECT_TRUE(win->IdentifyPicture()->isVisibleTo(win));
  EXPECT_TRUE(win->IdentifyPicture()->text().contains("Stage Left"));
  EXPECT_EQ(player->IdentifyTimer().interval(), 30'000);
  EXPECT_TRUE(player->IdentifyTimer().isActive());
  IniFile ini(settingsPath);
  EXPECT_EQ(ini.ReadInteger("an", "universe", 0), 0x15);
  EXPECT_EQ(ini.ReadString("an", "shortname", ""), "Stage Left");
  EXPECT_EQ(ini.ReadString("an", "longname", ""), "Stage left projector");

  // Normal again ends the identify picture; switches without the programming bit change nothing.
  artnet::ArtAddress normal;
  normal.command = 0x02;
  normal.swOut[0] = 9;
  controller.SendTo(port, Bytes(artnet::BuildArtAddress(normal)));
  ASSERT_TRUE(controller.NextReply());
  EXPECT_FALSE(win->IdentifyPicture()->isVisibleTo(win));
  EXPECT_EQ(S().Universe(), 0x15);

  // A new start reads them back.
  player.reset();
  Create();
  EXPECT_EQ(S().Universe(), 0x15);
}

TEST_F(NetworkNode, SendersOutsideTheAllowListAreDroppedAndCountedButStillAnswered) {
  Start("[input]\nallow=127.0.0.9\n");
  if (!OpenController("127.0.0.8")) return;
  controller.SendTo(port, Dmx(291, {0, 0, 0, 255, 0, 0, 128}));
  controller.SendTo(port, Bytes(artnet::BuildArtPoll(0)));
  ASSERT_TRUE(controller.NextReply());  // polled all the same
  EXPECT_EQ(player->ArtNet().Refused(), 1u);
  EXPECT_TRUE(E().calls.isEmpty());

  QUdpSocket allowed;
  ASSERT_TRUE(allowed.bind(QHostAddress("127.0.0.9"), 0));
  allowed.writeDatagram(Dmx(291, {0, 0, 0, 255, 0, 0, 128}), QHostAddress::LocalHost, port);
  EXPECT_TRUE(WaitFor([&] { return E().calls.contains("SetVolume 101"); }));
}

TEST_F(NetworkNode, BindingIsRetriedUntilThePortIsFreeAndAnAbsentAddressIsNotHeld) {
  QUdpSocket other;
  ASSERT_TRUE(other.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
  port = other.localPort();
  WriteSettings(QString("[an]\nbind=127.0.0.1\nport=%1\n").arg(port));
  Create();
  player->ConnectTimer().stop();
  player->RestartInput();
  EXPECT_FALSE(player->ArtNet().Active());
  player->KeepInputBound();
  EXPECT_FALSE(player->ArtNet().Active());
  other.close();
  player->KeepInputBound();  // the next tick of the retry timer
  EXPECT_TRUE(player->ArtNet().Active());
  EXPECT_EQ(player->RetryTimer().interval(), 500);

  // An address that is not this machine's is never bound, whatever the port.
  P().BindIP() = "192.0.2.77";
  player->KeepInputBound();
  EXPECT_FALSE(player->ArtNet().Active());
}

class SacnInput : public NetworkNode {
 protected:
  QByteArray Packet(const char* name, std::uint8_t priority, std::uint8_t sequence,
                    std::uint8_t audio, bool terminated = false) {
    const std::uint8_t values[] = {0, 0, 0, 255, 0, 0, audio};
    sacn::SacnPacket p;
    p.cid.fill(static_cast<std::uint8_t>(name[0]));
    p.sourceName = name;
    p.priority = priority;
    p.sequence = sequence;
    p.universe = 9;
    p.terminated = terminated;
    p.values = values;
    return Bytes(sacn::BuildSacn(p));
  }
  void SendSacn(const QByteArray& d) {
    sender.writeDatagram(d, QHostAddress::LocalHost, sacn::kPort);
  }
  bool Saw(int volume) {
    return WaitFor([&] { return E().calls.contains(QString("SetVolume %1").arg(volume)); }, 5000);
  }
  QUdpSocket sender;
};

TEST_F(SacnInput, TheHigherPriorityDrivesAndTheLowerTakesOverWhenItTerminates) {
  WriteSettings("[input]\nprotocol=sacn\n[sacn]\nuniverse=9\n");
  Create();
  player->ConnectTimer().stop();
  player->RestartInput();
  if (!player->Sacn().Active()) GTEST_SKIP() << "UDP 5568 is taken on this machine";
  EXPECT_FALSE(player->ArtNet().Active());
  SendSacn(Packet("low", 100, 1, 64));
  ASSERT_TRUE(Saw(51));
  SendSacn(Packet("high", 150, 1, 128));
  ASSERT_TRUE(Saw(101));
  SendSacn(Packet("low", 100, 2, 32));  // outranked: not acted on
  SendSacn(Packet("high", 150, 2, 128, true));
  ASSERT_TRUE(Saw(26));  // the low source's levels, as soon as the high one ends
  EXPECT_FALSE(E().calls.contains("SetVolume 101") &&
               E().calls.lastIndexOf("SetVolume 26") < E().calls.lastIndexOf("SetVolume 101"));
  // The last source ends: no data, and the banner names the protocol.
  SendSacn(Packet("low", 100, 3, 32, true));
  ASSERT_TRUE(WaitFor([&] { return !S().ReceivingData(); }, 5000));
  S().CheckSignal();
  EXPECT_EQ(win->NoSignalBanner()->text(), "No sACN data.");
  EXPECT_FALSE(win->NoSignalBanner()->isHidden());
}

}  // namespace
}  // namespace kt::test
