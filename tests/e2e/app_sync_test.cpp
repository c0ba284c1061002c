// The whole program paced by a desk's sync packets: ArtSync and E1.31 synchronization. Datagrams
// come from other hosts' addresses on the player's loopback; the trace tells what was received
// and when the levels were acted on.
#include <gtest/gtest.h>

#include <QThread>

#include "NetworkFixture.h"
#include "input/ArtDmx.h"
#include "input/Sacn.h"

namespace kt::test {
namespace {

// Audio levels and the volumes they give: the trace tells which frame was acted on.
struct Level {
  std::uint8_t audio;
  const char* acted;
};
const Level kA{100, "call SetVolume 79"};
const Level kB{150, "call SetVolume 118"};
const Level kC{200, "call SetVolume 157"};
const Level kD{50, "call SetVolume 40"};
const Level kE{250, "call SetVolume 196"};

std::vector<std::uint8_t> Slots(const Level& level) {
  return {0, 0, 0, 255, 0, 0, level.audio};
}

class Sync : public NetworkTest {
 protected:
  // The index of the first line reading `what` at `from` or later, once `n` more datagrams came.
  int ActedAfter(const QString& what, std::size_t from) { return FindTrace(Trace(), what, from); }
  // Gives a wrong implementation time to act on what it should hold.
  static void Linger() { QThread::msleep(600); }
  // The index of the last received datagram of `size` bytes.
  int LastReceived(int size) {
    const auto trace = Trace();
    for (int i = static_cast<int>(trace.size()) - 1; i >= 0; --i) {
      if (trace[static_cast<std::size_t>(i)].what == QString("recv %1").arg(size)) return i;
    }
    return -1;
  }
};

TEST_F(Sync, ArtSyncHoldsTheDeskFramesUntilTheNextSyncAndLapsesAfterFourSeconds) {
  WriteSettings("[an]\nbind=127.0.0.1\nport=6454\nuniverse=0\nchannel=1\n");
  StartPlayer();
  NetSender desk(*playerNs_, "127.0.0.2");
  NetSender other(*playerNs_, "127.0.0.3");
  ASSERT_TRUE(desk.Ok() && other.Ok());
  const auto Dmx = [&](const Level& l) {
    return desk.SendArtDmx(Slots(l), "127.0.0.1", kArtNetPort);
  };
  const auto SyncFrom = [&](const NetSender& s) {
    return s.Send(artnet::BuildArtSync(), "127.0.0.1", kArtNetPort);
  };

  // Non-synchronous at first: acted on at once (sent until the program listens).
  ASSERT_TRUE(WaitFor([&] { return Dmx(kA) && FindTrace(Trace(), kA.acted) >= 0; }, kLongMs))
      << "the first ArtDmx was not acted on";

  // The first ArtSync makes it synchronous; what follows waits, also through another desk's sync.
  ASSERT_TRUE(SyncFrom(desk));
  std::size_t from = TraceSize();
  ASSERT_TRUE(Dmx(kB));
  ASSERT_TRUE(SyncFrom(other));
  ASSERT_TRUE(WaitForReceived(2, from));
  Linger();
  EXPECT_EQ(ActedAfter(kB.acted, from), -1) << "acted on before its sync";
  ASSERT_TRUE(SyncFrom(desk));
  const int acted = WaitForTrace(kB.acted, from);
  ASSERT_GE(acted, 0) << "the held frame was not acted on at the sync";
  EXPECT_LT(LastReceived(artnet::kSyncSize), acted) << "acted on before the desk's sync came";

  // The desk stops sending ArtSync: a frame sent now waits for the 4 s to run out, then frames
  // act at once again.
  const std::int64_t lastSync = MonotonicNs();
  from = TraceSize();
  ASSERT_TRUE(Dmx(kC));
  const int lapsed = WaitForTrace(kC.acted, from);
  ASSERT_GE(lapsed, 0) << "the held frame was never acted on";
  EXPECT_GE(Trace()[static_cast<std::size_t>(lapsed)].ns - lastSync, 3'900'000'000)
      << "synchronous mode ended before 4 s";
  from = TraceSize();
  ASSERT_TRUE(Dmx(kD));
  EXPECT_GE(WaitForTrace(kD.acted, from), 0) << "not acted on at once after synchronous mode";
}

TEST_F(Sync, SacnDataWaitsForASyncOnItsAddressAddressZeroActsAndSyncEndsAfterTwoAndAHalfSeconds) {
  WriteSettings(
      "[an]\nbind=127.0.0.1\nport=6454\nuniverse=0\nchannel=1\n"
      "[input]\nprotocol=sacn\n[sacn]\nuniverse=7\n");
  StartPlayer();
  NetSender desk(*playerNs_, "127.0.0.2");
  ASSERT_TRUE(desk.Ok());
  std::uint8_t sequence = 0;
  const sacn::Cid cid = {7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto Data = [&](const Level& l, std::uint16_t syncAddress) {
    sacn::SacnPacket p;
    p.cid = cid;
    p.sourceName = "desk";
    p.universe = 7;
    p.syncAddress = syncAddress;
    p.sequence = sequence++;
    const auto values = Slots(l);
    p.values = values;
    return desk.Send(sacn::BuildSacn(p), "127.0.0.1", sacn::kPort);
  };
  std::uint8_t syncSequence = 0;
  const auto SyncOn = [&](std::uint16_t address) {
    return desk.Send(sacn::BuildSacnSync({cid, syncSequence++, address}), "127.0.0.1", sacn::kPort);
  };

  // Before any sync packet, data naming an address acts at once (it is not forced to wait); sent
  // until the program listens.
  ASSERT_TRUE(WaitFor([&] { return Data(kA, 9) && FindTrace(Trace(), kA.acted) >= 0; }, kLongMs))
      << "unsynchronized data was not acted on";

  // Synchronized: data waits for a sync on its address, not on another.
  ASSERT_TRUE(SyncOn(9));
  std::size_t from = TraceSize();
  ASSERT_TRUE(Data(kB, 9));
  ASSERT_TRUE(SyncOn(10));
  ASSERT_TRUE(WaitForReceived(2, from));
  Linger();
  EXPECT_EQ(ActedAfter(kB.acted, from), -1) << "acted on before its sync";
  ASSERT_TRUE(SyncOn(9));
  const int acted = WaitForTrace(kB.acted, from);
  ASSERT_GE(acted, 0) << "the held data was not acted on at the sync";
  EXPECT_LT(LastReceived(sacn::kSyncPacketSize), acted) << "acted on before the sync came";

  // Address 0 acts at once and drops what waits: a later sync finds nothing.
  from = TraceSize();
  ASSERT_TRUE(Data(kC, 9));
  ASSERT_TRUE(Data(kD, 0));
  ASSERT_GE(WaitForTrace(kD.acted, from), 0) << "address 0 did not act at once";
  ASSERT_TRUE(SyncOn(9));
  ASSERT_TRUE(Data(kA, 0));
  ASSERT_GE(WaitForTrace(kA.acted, from), 0);
  EXPECT_EQ(ActedAfter(kC.acted, from), -1) << "data dropped by address 0 was acted on";

  // Sync packets stop: held data acts once 2.5 s have passed without one.
  ASSERT_TRUE(SyncOn(9));
  const std::int64_t lastSync = MonotonicNs();
  from = TraceSize();
  ASSERT_TRUE(Data(kE, 9));
  const int ended = WaitForTrace(kE.acted, from);
  ASSERT_GE(ended, 0) << "the held data was never acted on";
  EXPECT_GE(Trace()[static_cast<std::size_t>(ended)].ns - lastSync, 2'400'000'000)
      << "synchronization ended before 2.5 s";
}

}  // namespace
}  // namespace kt::test
