// Discovery and remote set-up of the whole program by a controller written by others: ArtPoll
// and ArtAddress from the artnet-protocol package (tests/peers/artnet-poll.js) on a desk's host,
// the program on its own, joined by a veth pair.
#include <gtest/gtest.h>

#include "NetworkFixture.h"

namespace kt::test {
namespace {

// Slots: video, play/pause, loop, dimmer, strobe, hue, audio.
const std::vector<std::uint8_t> kIdleImage = {0, 0, 0, 255, 0, 0, 0};
const std::vector<std::uint8_t> kClip1 = {1, 0, 0, 255, 0, 0, 0};
// Audio 100 gives volume 79: the trace tells when such a frame was acted on.
const std::vector<std::uint8_t> kIdleAudio100 = {0, 0, 0, 255, 0, 0, 100};
const QString kActedAudio100 = "call SetVolume 79";

bool IsIdleGrey(const QColor& c) {
  return Near(c, QColor(0x80, 0x80, 0x80), 40) && std::abs(c.red() - c.blue()) < 20;
}

bool Receiving(const QJsonObject& reply) {
  return (reply["goodOutputA0"].toInt() & 0x80) != 0;
}

class Discovery : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    JoinDesk();
  }

  // artnet-poll.js on the desk's host, sending to the program and listening on 6454 there.
  std::unique_ptr<PeerProcess> Controller(const QStringList& args) {
    return std::make_unique<PeerProcess>(
        deskNs_.get(),
        PeerProcess::Node("artnet-poll.js",
                          QStringList{"--to", PlayerAddress(), "--bind", DeskAddress()} + args));
  }
};

TEST_F(Discovery, PollReplyDescribesThePlayerAndFollowsWhatItDoes) {
  // Port-Address 0x123: Net 1, Sub-Net 2, Universe 3.
  WriteSettings(
      QString("[an]\nbind=%1\nport=6454\nuniverse=291\nchannel=1\n").arg(PlayerAddress()));
  StartPlayer();

  // A controller polling once a second, as discovery tools do.
  const auto poller = Controller({"--repeat", "1000", "--wait", "600000"});
  ASSERT_TRUE(poller->Started());
  const auto first = poller->WaitForEvent("reply", kLongMs);
  ASSERT_TRUE(first) << "no ArtPollReply:\n" << poller->Text().toStdString();
  const QJsonObject& r = *first;
  SCOPED_TRACE(Json(r));
  EXPECT_EQ(r["from"].toString(), PlayerAddress() + ":6454");
  EXPECT_EQ(r["via"].toString(), "unicast");
  EXPECT_EQ(r["length"].toInt(), 239);
  EXPECT_EQ(r["ip"].toString(), PlayerAddress());
  EXPECT_EQ(r["bindIp"].toString(), PlayerAddress());
  EXPECT_EQ(r["mac"].toString(), link_->MacA());
  EXPECT_EQ(r["port"].toInt(), 6454);
  EXPECT_EQ(r["shortName"].toString(), "Korvane Tessaly");
  EXPECT_TRUE(r["longName"].toString().contains(KT_VERSION));
  EXPECT_EQ(r["netSwitch"].toInt(), 1);
  EXPECT_EQ(r["subSwitch"].toInt(), 2);
  EXPECT_EQ(r["swOut0"].toInt(), 3);
  EXPECT_EQ(r["numPorts"].toInt(), 1);
  EXPECT_EQ(r["portTypes0"].toInt(), 0x80);
  EXPECT_EQ(r["style"].toInt(), 2);
  EXPECT_EQ(r["bindIndex"].toInt(), 1);
  EXPECT_EQ(ReportText(r), "no data");
  EXPECT_FALSE(Receiving(r));

  // The report and GoodOutput follow the show, poll after poll.
  NetSender desk(*deskNs_, DeskAddress());
  ASSERT_TRUE(desk.Ok());
  std::vector<std::uint8_t> frame = kIdleImage;
  auto stream = std::make_unique<Every>(
      50, [&] { desk.SendArtDmx(frame, PlayerAddress(), kArtNetPort, 291); });
  const auto NextReply = [&](const QString& report, bool receiving) {
    return poller->WaitForLine(
        [&](const QJsonObject& o) {
          return o["event"] == "reply" && ReportText(o) == report && Receiving(o) == receiving;
        },
        kLongMs, poller->Lines().size());
  };
  EXPECT_TRUE(NextReply("idle", true)) << poller->Text().toStdString();
  frame = kClip1;
  EXPECT_TRUE(NextReply("playing 1", true)) << poller->Text().toStdString();
  stream.reset();
  EXPECT_TRUE(NextReply("no data", false)) << poller->Text().toStdString();

  // Every reply in the report's form, its counter counting up.
  int last = -1;
  for (const QJsonObject& o : poller->Lines()) {
    if (o["event"] != "reply") continue;
    const QString report = o["nodeReport"].toString();
    EXPECT_FALSE(ReportText(o).isEmpty()) << report.toStdString();
    const int counter = report.mid(7, 4).toInt();
    EXPECT_GT(counter, last) << report.toStdString();
    last = counter;
  }
}

TEST_F(Discovery, TargetedPollIsAnsweredOnlyWithinItsRange) {
  WriteSettings(
      QString("[an]\nbind=%1\nport=6454\nuniverse=291\nchannel=1\n").arg(PlayerAddress()));
  StartPlayer();
  // Listening: an untargeted poll is answered.
  ASSERT_EQ(
      Controller({"--repeat", "1000", "--count", "1", "--wait", "30000"})->WaitForExit(kLongMs), 0);

  struct Case {
    const char* range;
    bool answered;
  };
  // The ranges that stop just short of 0x123 on either side, and the one that is 0x123 alone.
  for (const Case& c :
       {Case{"0x000-0x122", false}, Case{"0x124-0x7fff", false}, Case{"0x123-0x123", true}}) {
    SCOPED_TRACE(c.range);
    const std::size_t before = TraceSize();
    // Polls every half second for three: an answer would come within a second of each.
    const auto poller =
        Controller({"--target", c.range, "--repeat", "500", "--wait", "3000", "--count", "1"});
    const auto done = poller->WaitForEvent("done", kLongMs);
    ASSERT_TRUE(done) << poller->Text().toStdString();
    EXPECT_EQ((*done)["replies"].toInt(), c.answered ? 1 : 0) << poller->Text().toStdString();
    // Not answered, yet heard: the polls reached the program.
    EXPECT_GE(CountTrace(Trace(), "recv 22", before), 1);
  }
}

TEST_F(Discovery, ArtAddressRenamesRepatchesAndLocatesAndARestartKeepsIt) {
  WriteSettings(QString("[an]\nbind=%1\nport=6454\nuniverse=0\nchannel=1\n").arg(PlayerAddress()));
  StartPlayer();

  // Names and Port-Address 0:3:7 (55), each switch with its programming bit. Sent again each
  // second until the program answers, as it may not listen yet.
  const QString longName = "Projector over stage left";
  auto set = Controller({"address", "--short-name", "Stage left", "--long-name", longName, "--net",
                         "0", "--sub", "3", "--swout", "7", "--repeat", "1000", "--count", "1",
                         "--wait", "30000"});
  const auto reply = set->WaitForEvent("reply", kLongMs);
  ASSERT_TRUE(reply) << set->Text().toStdString();
  EXPECT_EQ((*reply)["shortName"].toString(), "Stage left") << Json(*reply);
  EXPECT_EQ((*reply)["longName"].toString(), longName) << Json(*reply);
  EXPECT_EQ((*reply)["portAddress"].toInt(), 55) << Json(*reply);
  EXPECT_EQ(Setting("an/universe"), "55");
  EXPECT_EQ(Setting("an/shortname"), "Stage left");
  EXPECT_EQ(Setting("an/longname"), longName);

  // The program now acts on universe 55: the idle image lights up.
  QImage shot;
  {
    NetSender desk(*deskNs_, DeskAddress());
    ASSERT_TRUE(desk.Ok());
    Every stream(50, [&] { desk.SendArtDmx(kIdleAudio100, PlayerAddress(), kArtNetPort, 55); });
    EXPECT_GE(WaitForTrace(kActedAudio100), 0) << "ArtDmx on universe 55 not acted on";
    ASSERT_TRUE(WaitFor([&] { return IsIdleGrey(MeanColour(shot = GrabScreen())); }, kLongMs))
        << "idle image not shown; centre " << Describe(MeanColour(shot));
  }

  // Locate shows the identify picture over the window until "normal".
  const QRect window = player_.WindowGeometry();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_EQ(Controller({"address", "--command", "locate", "--count", "1", "--wait", "10000"})
                ->WaitForExit(kLongMs),
            0);
  EXPECT_TRUE(WaitFor([&] { return IdentifyShown(shot = GrabScreen(), window); }, kLongMs))
      << "no identify picture; top centre "
      << Describe(MeanColour(shot, QPoint(window.center().x(), window.top() + 40), 5));
  Keep(shot, "1-identify.png");
  ASSERT_EQ(Controller({"address", "--command", "normal", "--count", "1", "--wait", "10000"})
                ->WaitForExit(kLongMs),
            0);
  // "normal" gives the picture back.
  EXPECT_TRUE(WaitFor([&] { return IsIdleGrey(MeanColour(shot = GrabScreen())); }, kLongMs))
      << "the identify picture stayed after \"normal\"; centre " << Describe(MeanColour(shot));
  Keep(shot, "2-normal.png");

  // Gone without a chance to save anything, then started again: the settings file kept it all.
  player_.Kill();
  StartPlayer();
  const auto again = Controller({"--repeat", "1000", "--count", "1", "--wait", "30000"});
  const auto after = again->WaitForEvent("reply", kLongMs);
  ASSERT_TRUE(after) << again->Text().toStdString();
  EXPECT_EQ((*after)["shortName"].toString(), "Stage left") << Json(*after);
  EXPECT_EQ((*after)["longName"].toString(), longName) << Json(*after);
  EXPECT_EQ((*after)["portAddress"].toInt(), 55) << Json(*after);
}

}  // namespace
}  // namespace kt::test
