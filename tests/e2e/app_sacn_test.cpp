// The whole program driven over sACN by sources written by others (the e131 package, through
// tests/peers/sacn-send.js) on a desk's host: priorities, termination and a source that goes
// silent.
#include <gtest/gtest.h>

#include "NetworkFixture.h"

namespace kt::test {
namespace {

// Audio 100 and 200 give volumes 79 and 157: the trace tells whose levels were acted on.
const QString kLowActed = "call SetVolume 79";
const QString kHighActed = "call SetVolume 157";

class Sacn : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    JoinDesk();
  }

  // A source on the desk's host sending universe 7 until stopped.
  std::unique_ptr<PeerProcess> Source(const QString& name, int priority, int audio,
                                      const QStringList& where) {
    auto source = std::make_unique<PeerProcess>(
        deskNs_.get(),
        PeerProcess::Node(
            "sacn-send.js",
            QStringList{"--universe", "7", "--values", QString("0,0,0,255,0,0,%1").arg(audio),
                        "--priority", QString::number(priority), "--source-name", name, "--bind",
                        DeskAddress(), "--duration", "0"} +
                where));
    EXPECT_TRUE(source->WaitForEvent("start", kLongMs)) << source->Text().toStdString();
    return source;
  }
  QStringList Multicast() const { return {"--multicast-if", DeskAddress()}; }
  QStringList Unicast() const { return {"--unicast", PlayerAddress()}; }

  // Waits for `what` after trace index `from`; prints how long after `sinceNs` it came.
  int Takeover(const QString& what, std::size_t from, std::int64_t sinceNs, const char* how) {
    const int at = WaitForTrace(what, from);
    if (at >= 0) {
      std::printf("[ sACN ] the lower source took over %lld ms after the higher %s\n",
                  static_cast<long long>((Trace()[at].ns - sinceNs) / 1'000'000), how);
    }
    return at;
  }
};

TEST_F(Sacn, HigherPriorityWinsAndTheLowerTakesOverWhenItEndsOrFallsSilent) {
  WriteSettings(QString("[an]\nbind=%1\nport=6454\nuniverse=0\nchannel=1\n"
                        "[input]\nprotocol=sacn\n[sacn]\nuniverse=7\n")
                    .arg(PlayerAddress()));
  StartPlayer();
  // No source: the banner ("No sACN data.") shows.
  QImage shot;
  ASSERT_TRUE(WaitFor([&] { return RedBannerShown(shot = GrabScreen()); }, kLongMs));
  Keep(shot, "1-no-source.png");

  // The backup desk by unicast, alone: it drives the program and the banner goes.
  const auto low = Source("backup desk", 100, 100, Unicast());
  const int lowActs = WaitForTrace(kLowActed);
  ASSERT_GE(lowActs, 0) << "the only source was not acted on\n" << low->Text().toStdString();
  EXPECT_TRUE(WaitFor([] { return !RedBannerShown(GrabScreen()); }, kLongMs));

  // The main desk at a higher priority, by multicast: it wins, and keeps winning while both send.
  auto high = Source("main desk", 150, 200, Multicast());
  int highActs = WaitForTrace(kHighActed, lowActs);
  ASSERT_GE(highActs, 0) << "the higher priority never won\n" << high->Text().toStdString();
  ASSERT_TRUE(WaitForReceived(60, highActs));
  EXPECT_EQ(FindTrace(Trace(), kLowActed, highActs), -1)
      << "the lower priority's levels were acted on while the higher one was live";

  // The main desk ends its stream (stream-terminated packets): the backup takes over.
  std::int64_t since = MonotonicNs();
  high->Terminate();
  EXPECT_EQ(high->WaitForExit(kLongMs), 0);
  int lowAgain = Takeover(kLowActed, highActs, since, "terminated its stream");
  ASSERT_GE(lowAgain, 0) << "no takeover after the stream ended";

  // Back again (the same CID), then gone without a word: the backup takes over once the main
  // desk has been silent long enough.
  high = Source("main desk", 150, 200, Multicast());
  highActs = WaitForTrace(kHighActed, lowAgain);
  ASSERT_GE(highActs, 0) << "the higher priority did not win again\n" << high->Text().toStdString();
  since = MonotonicNs();
  high->Kill();
  high->WaitForExit(kLongMs);
  lowAgain = Takeover(kLowActed, highActs, since, "fell silent");
  ASSERT_GE(lowAgain, 0) << "no takeover after the higher source fell silent";

  // The last source ends: the banner is back.
  low->Terminate();
  EXPECT_EQ(low->WaitForExit(kLongMs), 0);
  EXPECT_TRUE(WaitFor([&] { return RedBannerShown(shot = GrabScreen()); }, kLongMs));
  Keep(shot, "2-sources-gone.png");
}

}  // namespace
}  // namespace kt::test
