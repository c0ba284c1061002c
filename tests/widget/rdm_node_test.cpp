// The player as an RDM responder behind its Art-Net node, with real sockets on loopback: the
// table of devices, parameters set from a controller acted on and kept in the settings.
#include <gtest/gtest.h>

#include <QLabel>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <span>

#include "PlayerFixture.h"
#include "Ports.h"
#include "Wait.h"
#include "input/ArtDmx.h"
#include "input/ArtNetNode.h"
#include "input/ArtNetRdm.h"
#include "input/Rdm.h"
#include "settings/IniFile.h"

namespace kt::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes a deep copy, so the datagram stays valid after the viewed buffer is gone.
QByteArray Datagram(std::span<const std::uint8_t> b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// The reverse of Datagram, but only a view: the QByteArray has to outlive the span.
std::span<const std::uint8_t> Span(const QByteArray& d) {
  return {reinterpret_cast<const std::uint8_t*>(d.constData()), static_cast<std::size_t>(d.size())};
}

constexpr rdm::Uid kController{0x4f4c, 0x0000000a};
// 291 is 0x123, which Art-Net splits into net 1 and the low byte 0x23; the TOD test relies on that
// split.
constexpr std::uint16_t kPortAddress = 291;

// Plays the controller against a real player: Start brings up the node on loopback, OpenController
// binds the desk's socket, and only then can Ask, Type or Next exchange datagrams with it.
class RdmNode : public PlayerFixture {
 protected:
  // The settings must be on disk before Create, which loads them. The connect timer is stopped so
  // that the input starts only through the explicit RestartInput, and the zero reply delay keeps
  // the waits short.
  void Start(const QString& extraSettings = {}) {
    port = FreeUdpPort();
    WriteSettings(QString("[an]\nbind=127.0.0.1\nport=%1\nuniverse=291\n").arg(port) +
                  extraSettings);
    Create();
    player->ConnectTimer().stop();
    player->ArtNet().SetMaxReplyDelay(0);
    player->RestartInput();
    ASSERT_TRUE(player->ArtNet().Active());
  }
  // Requests leave from this same socket, so the given loopback address is also the sender the
  // player sees. Sharing is refused so that no other program on the port can take the replies; if
  // the bind fails, the test is marked failed and the caller has to return.
  bool OpenController(const char* address) {
    if (socket.bind(QHostAddress(address), artnet::kDefaultPort,
                    QAbstractSocket::DontShareAddress)) {
      return true;
    }
    ADD_FAILURE() << "UDP 6454 on " << address << " is taken on this machine";
    return false;
  }
  void SendToPlayer(std::span<const std::uint8_t> bytes) {
    socket.writeDatagram(Datagram(bytes), QHostAddress::LocalHost, port);
  }
  // The next datagram of that OpCode, while the player's event loop runs.
  std::optional<QByteArray> Next(std::uint16_t opcode, int timeoutMs = 5000) {
    // Datagrams with another OpCode are read and dropped, while those queued behind the match stay
    // for the next call. The OpCode is little-endian after the eight-byte ID: 0x2100 arrives as
    // 0x00 in byte 8 and 0x21 in byte 9. A timeout leaves the result empty.
    std::optional<QByteArray> found;
    WaitFor(
        [&] {
          while (socket.hasPendingDatagrams()) {
            const QByteArray d = socket.receiveDatagram().data();
            if (d.size() >= 10 && static_cast<std::uint8_t>(d[8]) == (opcode & 0xff) &&
                static_cast<std::uint8_t>(d[9]) == opcode >> 8) {
              found = d;
              return true;
            }
          }
          return false;
        },
        timeoutMs);
    return found;
  }
  // An RDM request to the player in an ArtRdm, as Art-Net carries it (no start code); its response.
  std::optional<rdm::Message> Ask(std::uint8_t cc, std::uint16_t pid, Bytes data = {}) {
    rdm::Message m;
    m.destination = player->Rdm().DeviceUid();
    m.source = kController;
    // A fresh number for each request lets the check below tell this answer from a late one to an
    // earlier request.
    m.transaction = ++transaction;
    m.portOrResponseType = 1;
    m.commandClass = cc;
    m.pid = pid;
    m.data = std::move(data);
    const Bytes full = rdm::BuildMessage(m);
    // BuildMessage puts the start code first, and ArtRdm travels without it, hence the dropped
    // byte; WithStartCode puts it back before the reply is parsed.
    SendToPlayer(artnet::BuildArtRdm(kPortAddress, std::span(full).subspan(1)));
    const auto reply = Next(artnet::kOpRdm);
    if (!reply) return std::nullopt;
    const auto packet = artnet::ParseArtRdm(Span(*reply));
    EXPECT_TRUE(packet);
    if (!packet) return std::nullopt;
    EXPECT_EQ(packet->PortAddress(), kPortAddress);
    EXPECT_FALSE(packet->HasStartCode());
    auto response = rdm::ParseMessage(packet->WithStartCode());
    EXPECT_TRUE(response);
    if (response) {
      EXPECT_EQ(response->transaction, transaction);
    }
    return response;
  }
  // A missing or unreadable reply gives 0xff, which matches neither kAck nor kNackReason, so the
  // caller's comparison fails instead of reading an empty optional.
  std::uint8_t Type(std::uint8_t cc, std::uint16_t pid, Bytes data = {}) {
    const auto r = Ask(cc, pid, std::move(data));
    return r ? r->portOrResponseType : 0xff;
  }

  quint16 port = 0;
  QUdpSocket socket;
  std::uint8_t transaction = 0;
};

TEST_F(RdmNode, TheTableOfDevicesListsThePlayerForItsPortAddress) {
  Start("[rdm]\nmanufacturer=0x7ff5\n");
  if (!OpenController("127.0.0.21")) return;
  const rdm::Uid uid = player->Rdm().DeviceUid();
  EXPECT_EQ(uid.manufacturer, 0x7ff5);

  SendToPlayer(artnet::BuildArtPoll(0));
  const auto poll = Next(artnet::kOpPollReply);
  ASSERT_TRUE(poll);
  EXPECT_EQ(static_cast<std::uint8_t>((*poll)[23]) & 0x02, 0x02) << "Status1: RDM capable";
  // This bit is inverted: set means RDM is disabled, so zero is wanted.
  EXPECT_EQ(static_cast<std::uint8_t>((*poll)[213]) & 0x80, 0) << "GoodOutputB: RDM enabled";

  // With net 1 these low bytes mean 0x122 and 0x124, on either side of the player's 0x123; the
  // second list includes 0x123 itself.
  const std::uint8_t theirs[] = {0x22, 0x24};
  const std::uint8_t ours[] = {0x22, 0x23};
  // The foreign request goes first, so an answer to it would show up as a second TodData after the
  // one read here.
  SendToPlayer(artnet::BuildTodRequest(1, theirs));
  SendToPlayer(artnet::BuildTodRequest(1, ours));
  auto tod = Next(artnet::kOpTodData);
  ASSERT_TRUE(tod);
  auto data = artnet::ParseTodData(Span(*tod));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->portAddress, kPortAddress);
  EXPECT_EQ(data->uidTotal, 1);
  EXPECT_EQ(data->uids, std::vector<rdm::Uid>{uid});
  // The request for other addresses went unanswered.
  EXPECT_FALSE(Next(artnet::kOpTodData, 300));

  SendToPlayer(artnet::BuildTodControl(kPortAddress, artnet::kAtcFlush));
  tod = Next(artnet::kOpTodData);
  ASSERT_TRUE(tod);
  EXPECT_EQ(artnet::ParseTodData(Span(*tod))->uids, std::vector<rdm::Uid>{uid});
}

TEST_F(RdmNode, ADeskPatchesTheShowAndThePatchIsKept) {
  Touch("1.mp4");
  Start();
  if (!OpenController("127.0.0.22")) return;

  // Before any data: the desk hears that none arrives.
  auto status = Ask(rdm::kGet, rdm::pid::kStatusMessages, {rdm::kStatusAdvisory});
  ASSERT_TRUE(status);
  // Sub-device 0, the warning type, message ID 0x8001, then two 16-bit values, both zero.
  EXPECT_EQ(status->data, (Bytes{0, 0, rdm::kStatusWarning, 0x80, 0x01, 0, 0, 0, 0}));

  // 0x01fa is address 506. It is tried before the switch to seven channels, with which the
  // footprint would end exactly at 506 + 6 = 512.
  EXPECT_EQ(Type(rdm::kSet, rdm::pid::kDmxStartAddress, {0x01, 0xfa}), rdm::kNackReason);
  EXPECT_EQ(Type(rdm::kSet, rdm::pid::kDmxStartAddress, {0, 100}), rdm::kAck);
  EXPECT_EQ(S().StartChannel(), 100);
  EXPECT_EQ(Type(rdm::kSet, rdm::pid::kDmxPersonality, {1}), rdm::kAck);
  EXPECT_EQ(S().FootprintChannels(), 7);
  EXPECT_EQ(Type(rdm::kSet, rdm::pid::kDeviceLabel, {'R', 'e', 'a', 'r'}), rdm::kAck);
  EXPECT_EQ(Type(rdm::kSet, rdm::pid::kIdentifyDevice, {1}), rdm::kAck);
  // The window has not been shown in this test, so isVisible would be false either way;
  // isVisibleTo looks only at the state below win.
  EXPECT_TRUE(win->IdentifyPicture()->isVisibleTo(win));
  EXPECT_FALSE(player->IdentifyTimer().isActive()) << "RDM's identify lasts until turned off";
  EXPECT_EQ(Ask(rdm::kGet, rdm::pid::kIdentifyDevice)->data, Bytes{1});
  EXPECT_EQ(Type(rdm::kSet, rdm::pid::kIdentifyDevice, {0}), rdm::kAck);
  EXPECT_FALSE(win->IdentifyPicture()->isVisibleTo(win));

  // The show reads its footprint from the new start address.
  Take();
  // Channel n is at index n - 1, so start address 100 is index 99 and the seven channels end at
  // index 105.
  std::vector<std::uint8_t> frame(107, 0);
  frame[99] = 1;  // video 1
  frame[102] = 255;
  Send(Datagram(artnet::BuildArtDmx(kPortAddress, frame)));
  EXPECT_TRUE(Take().contains("Play " + Media("1.mp4")));

  // A missing file is reported by number.
  frame[99] = 9;
  Send(Datagram(artnet::BuildArtDmx(kPortAddress, frame)));
  status = Ask(rdm::kGet, rdm::pid::kStatusMessages, {rdm::kStatusAdvisory});
  ASSERT_TRUE(status);
  // Same layout as before, now with ID 0x8002 and the missing video's number, 9, as the first
  // value.
  EXPECT_EQ(status->data, (Bytes{0, 0, rdm::kStatusWarning, 0x80, 0x02, 0, 9, 0, 0}));

  // The file is read while the player still runs, so the accepted values must have been stored
  // without waiting for it to close.
  IniFile ini(settingsPath);
  EXPECT_EQ(ini.ReadInteger("an", "channel", 0), 100);
  EXPECT_EQ(ini.ReadInteger("rdm", "personality", 0), 1);
  EXPECT_EQ(ini.ReadString("an", "longname", ""), "Rear");

  // A new start reads them back, and a node reply names the player as the label does.
  player.reset();
  Create();
  EXPECT_EQ(S().StartChannel(), 100);
  EXPECT_EQ(S().FootprintChannels(), 7);
  // Repeats the steps of Start by hand, because Start would write a fresh settings file over the
  // patch being tested.
  player->ConnectTimer().stop();
  player->ArtNet().SetMaxReplyDelay(0);
  player->RestartInput();
  const auto info = Ask(rdm::kGet, rdm::pid::kDeviceInfo);
  ASSERT_TRUE(info);
  // The fields are big-endian: footprint in bytes 10 and 11, current personality in 12, start
  // address in 14 and 15. The values here fit in the low bytes.
  ASSERT_EQ(info->data.size(), 19u);
  EXPECT_EQ(info->data[11], 7) << "footprint";
  EXPECT_EQ(info->data[12], 1) << "personality";
  EXPECT_EQ(info->data[15], 100) << "start address";
  EXPECT_EQ(Ask(rdm::kGet, rdm::pid::kDeviceLabel)->data, (Bytes{'R', 'e', 'a', 'r'}));
  SendToPlayer(artnet::BuildArtPoll(0));
  const auto poll = Next(artnet::kOpPollReply);
  ASSERT_TRUE(poll);
  EXPECT_EQ(artnet::ParseArtPollReply(Span(*poll))->longName, "Rear");
}

TEST_F(RdmNode, SendersOutsideTheAllowListChangeNothing) {
  Start("[input]\nallow=127.0.0.99\n");
  if (!OpenController("127.0.0.23")) return;
  // Taken before sending, so the wait below measures only this request.
  const std::uint64_t refused = player->ArtNet().Refused();
  // Built by hand since Ask expects a reply, and none may come here.
  rdm::Message m;
  m.destination = player->Rdm().DeviceUid();
  m.source = kController;
  m.commandClass = rdm::kSet;
  m.pid = rdm::pid::kDmxStartAddress;
  m.data = {0, 50};
  const Bytes full = rdm::BuildMessage(m);
  SendToPlayer(artnet::BuildArtRdm(kPortAddress, std::span(full).subspan(1)));
  // Once the counter has risen the request has been handled, so the unchanged address below cannot
  // merely mean that it was still on its way.
  EXPECT_TRUE(WaitFor([&] { return player->ArtNet().Refused() == refused + 1; }, 5000));
  EXPECT_EQ(S().StartChannel(), 1);
  EXPECT_EQ(player->ArtNet().RdmRepliesSent(), 0u);
}

}  // namespace
}  // namespace kt::test
