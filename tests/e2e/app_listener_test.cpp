// The whole program's listener on a network that changes under it, and its list of senders
// allowed to control it.
#include <gtest/gtest.h>

#include "NetworkFixture.h"

namespace kt::test {
namespace {

// Audio 100, 150 and 200 give volumes 79, 118 and 157: the trace tells which sender acted.
const std::vector<std::uint8_t> kArtNetAudio100 = {0, 0, 0, 255, 0, 0, 100};
const std::vector<std::uint8_t> kArtNetAudio200 = {0, 0, 0, 255, 0, 0, 200};

class Listener : public NetworkTest {};

TEST_F(Listener, ListensOnceItsAddressComesAndAgainWhenItReturns) {
  JoinDesk(/*playerAddress=*/false);
  WriteSettings(QString("[an]\nbind=%1\nport=6454\nuniverse=0\nchannel=1\n"
                        "[input]\nprotocol=both\n[sacn]\nuniverse=3\n")
                    .arg(PlayerAddress()));
  StartPlayer();
  // The banner's first check and the first bind come together a second after start: once the
  // banner shows, that bind has found no address.
  ASSERT_TRUE(WaitFor([] { return RedBannerShown(GrabScreen()); }, kLongMs));

  // The desk sends all along, Art-Net by unicast and sACN by multicast, whether anyone hears.
  NetSender desk(*deskNs_, DeskAddress());
  ASSERT_TRUE(desk.Ok());
  std::vector<std::uint8_t> artNet = kArtNetAudio100;
  Every stream(50, [&] { desk.SendArtDmx(artNet, PlayerAddress(), kArtNetPort); });
  auto sacn = std::make_unique<PeerProcess>(
      deskNs_.get(),
      PeerProcess::Node("sacn-send.js", {"--universe", "3", "--values", "0,0,0,255,0,0,150",
                                         "--multicast-if", DeskAddress(), "--duration", "0"}));
  ASSERT_TRUE(sacn->WaitForEvent("start", kLongMs)) << sacn->Text().toStdString();

  // Waits until both protocols are acted on from trace index `from` on, and prints how long after
  // `sinceNs` each was.
  const auto Listening = [&](const QString& artNetActs, std::size_t from, std::int64_t sinceNs,
                             const char* when) {
    const int a = WaitForTrace(artNetActs, from);
    const int s = WaitForTrace("call SetVolume 118", from);
    const auto trace = Trace();
    for (const auto& [at, protocol] : {std::pair{a, "Art-Net"}, std::pair{s, "sACN"}}) {
      if (at < 0) continue;
      std::printf("[ listener ] %s acted on %lld ms after the address was %s\n", protocol,
                  static_cast<long long>((trace[at].ns - sinceNs) / 1'000'000), when);
    }
    return a >= 0 && s >= 0;
  };

  // The address arrives after the start, as a network that comes up after the desktop.
  std::size_t from = TraceSize();
  ASSERT_TRUE(link_->AddAddressA());
  std::int64_t since = MonotonicNs();
  EXPECT_TRUE(Listening("call SetVolume 79", from, since, "added"))
      << "not listening after the address was added; sockets:\n"
      << playerNs_->UdpSockets().toStdString();

  // Gone: the program lets go of its sockets.
  ASSERT_TRUE(link_->DeleteAddressA());
  EXPECT_TRUE(WaitFor(
      [&] {
        const QString sockets = playerNs_->UdpSockets();
        return !sockets.contains(":6454 ") && !sockets.contains(":5568 ");
      },
      kLongMs))
      << "sockets still open after the address went:\n"
      << playerNs_->UdpSockets().toStdString();

  // Back, with new Art-Net values: listening again.
  artNet = kArtNetAudio200;
  from = TraceSize();
  ASSERT_TRUE(link_->AddAddressA());
  since = MonotonicNs();
  EXPECT_TRUE(Listening("call SetVolume 157", from, since, "re-added"))
      << "not listening after the address came back; sockets:\n"
      << playerNs_->UdpSockets().toStdString();
}

// The program on 127.0.0.1 allows 127.0.0.2 only. The same Art-Net, sACN and ArtAddress packets
// from 127.0.0.3 change nothing, while from 127.0.0.2 each acts.
TEST_F(Listener, OnlyAllowedSendersControlIt) {
  WriteSettings(
      "[an]\nbind=127.0.0.1\nport=6454\nuniverse=0\nchannel=1\n"
      "[input]\nprotocol=both\nallow=127.0.0.2\n[sacn]\nuniverse=1\n");
  StartPlayer();
  ASSERT_TRUE(WaitFor([] { return RedBannerShown(GrabScreen()); }, kLongMs));

  struct Control {
    const char* what;
    // Starts sending from an address; the sending stops when the handle goes.
    std::function<std::shared_ptr<void>(const QString& from)> send;
    std::function<bool()> acted;
  };
  const auto Tool = [&](const QString& tool, const QStringList& args) {
    return std::static_pointer_cast<void>(
        std::make_shared<PeerProcess>(playerNs_.get(), PeerProcess::Node(tool, args)));
  };
  const std::vector<Control> controls = {
      {"ArtDmx",
       [&](const QString& from) {
         auto sender = std::make_shared<NetSender>(*playerNs_, from);
         auto every = std::make_shared<Every>(
             50, [sender] { sender->SendArtDmx(kArtNetAudio100, "127.0.0.1", kArtNetPort); });
         return std::static_pointer_cast<void>(
             std::make_shared<std::pair<decltype(sender), decltype(every)>>(sender, every));
       },
       [&] { return FindTrace(Trace(), "call SetVolume 79") >= 0; }},
      {"sACN",
       [&](const QString& from) {
         return Tool("sacn-send.js",
                     {"--universe", "1", "--values", "0,0,0,255,0,0,150", "--unicast", "127.0.0.1",
                      "--bind", from, "--duration", "0", "--terminate", "0"});
       },
       [&] { return FindTrace(Trace(), "call SetVolume 118") >= 0; }},
      {"ArtAddress",
       [&](const QString& from) {
         return Tool("artnet-poll.js", {"address", "--to", "127.0.0.1", "--bind", from,
                                        "--short-name", "Second desk", "--net", "0", "--sub", "0",
                                        "--swout", "9", "--repeat", "100", "--wait", "600000"});
       },
       [&] { return Setting("an/shortname") == "Second desk" && Setting("an/universe") == "9"; }},
  };

  for (const Control& c : controls) {
    SCOPED_TRACE(c.what);
    const std::size_t from = TraceSize();
    const auto sending = c.send("127.0.0.3");
    ASSERT_TRUE(WaitForReceived(20, from)) << "the program did not receive them";
  }
  for (const Control& c : controls) EXPECT_FALSE(c.acted()) << c.what << " from 127.0.0.3 acted";
  EXPECT_TRUE(RedBannerShown(GrabScreen())) << "a refused sender counted as a live source";

  // Its polls are still answered, and nothing was renamed.
  const auto poll = std::make_unique<PeerProcess>(
      playerNs_.get(), PeerProcess::Node("artnet-poll.js", {"--to", "127.0.0.1", "--bind",
                                                            "127.0.0.3", "--count", "1"}));
  const auto reply = poll->WaitForEvent("reply", kLongMs);
  ASSERT_TRUE(reply) << "a poll from a refused address was not answered\n"
                     << poll->Text().toStdString();
  EXPECT_EQ((*reply)["shortName"].toString(), "Korvane Tessaly") << Json(*reply);
  EXPECT_EQ((*reply)["portAddress"].toInt(), 0) << Json(*reply);

  for (const Control& c : controls) {
    SCOPED_TRACE(c.what);
    const auto sending = c.send("127.0.0.2");
    EXPECT_TRUE(WaitFor(c.acted, kLongMs)) << c.what << " from 127.0.0.2 not acted on";
  }
}

}  // namespace
}  // namespace kt::test
