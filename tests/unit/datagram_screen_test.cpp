// What the network reader drops before the UI thread sees it, and what it must still hand on.
#include <gtest/gtest.h>

#include <vector>

#include "input/ArtDmx.h"
#include "input/ArtNetNode.h"
#include "input/DatagramScreen.h"
#include "input/Sacn.h"

namespace kt {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDesk = 0x0a000001;   // 10.0.0.1
constexpr std::uint32_t kOther = 0x0a000002;  // 10.0.0.2
constexpr std::uint32_t kStranger = 0xc0a80001;

Bytes Dmx(std::uint16_t universe) {
  const std::uint8_t values[] = {1, 2, 3};
  return artnet::BuildArtDmx(universe, values);
}

Bytes SacnData(std::uint16_t universe) {
  sacn::SacnPacket p;
  p.sourceName = "desk";
  p.universe = universe;
  const std::uint8_t values[] = {1, 2, 3};
  p.values = values;
  return sacn::BuildSacn(p);
}

void Patch(ArtNetScreen& s, std::int64_t universe) {
  s.SetUniverse(universe);
  s.SetFilter(*SourceFilter::Parse("10.0.0.0/8"));
}

TEST(ArtNetScreen, DropsOtherUniversesRefusedAndMalformedAndHandsOnTheRest) {
  Bytes shortDmx = Dmx(3);
  shortDmx.resize(12);
  Bytes unknown = Dmx(3);
  unknown[9] = 0x7e;
  struct Case {
    const char* what;
    Bytes datagram;
    std::uint32_t sender;
    Verdict verdict;
  };
  // In order: the latest ArtDmx's sender carries from one case to the next.
  const Case cases[] = {
      {"ours", Dmx(3), kDesk, Verdict::Pass},
      {"another universe, same sender as the latest ArtDmx", Dmx(4), kDesk, Verdict::Drop},
      {"another universe, a new sender", Dmx(4), kOther, Verdict::Note},
      {"the same again", Dmx(5), kOther, Verdict::Drop},
      {"ours from the desk again", Dmx(3), kDesk, Verdict::Pass},
      {"refused sender, our universe", Dmx(3), kStranger, Verdict::Drop},
      {"malformed ArtDmx", shortDmx, kDesk, Verdict::Drop},
      {"too short for an OpCode", Bytes(9, 0), kDesk, Verdict::Drop},
      {"ArtSync: the UI thread checks it", artnet::BuildArtSync(), kStranger, Verdict::Pass},
      {"ArtPoll from anyone", artnet::BuildArtPoll(0), kStranger, Verdict::Pass},
      {"unknown OpCode", unknown, kDesk, Verdict::Pass},
      {"ArtAddress", artnet::BuildArtAddress({}), kDesk, Verdict::Barrier},
  };
  ArtNetScreen s;
  Patch(s, 3);
  for (const Case& c : cases) {
    EXPECT_EQ(s.Judge(c.datagram, c.sender, true), c.verdict) << c.what;
  }
  EXPECT_EQ(s.Refused(), 1u);
  EXPECT_EQ(s.OtherFrames(), 3u);
}

TEST(ArtNetScreen, PassesEveryUniverseUntilTheUniverseIsKnownOrWhileABarrierIsUnsettled) {
  ArtNetScreen unset;
  EXPECT_EQ(unset.Judge(Dmx(9), kStranger, true), Verdict::Pass);
  ArtNetScreen s;
  Patch(s, 3);
  EXPECT_EQ(s.Judge(Dmx(9), kDesk, false), Verdict::Pass);
  // The frame handed on told the sync hold of its sender: no note needed for the next.
  EXPECT_EQ(s.Judge(Dmx(9), kDesk, true), Verdict::Drop);
  EXPECT_EQ(s.OtherFrames(), 1u);
  // A universe no ArtDmx can carry: nothing is ours.
  s.SetUniverse(70000);
  EXPECT_EQ(s.Judge(Dmx(3), kDesk, true), Verdict::Drop);
}

TEST(SacnScreen, KeepsOnlyOurUniverseFromAllowedSendersAndSyncPackets) {
  SacnScreen s;
  s.SetUniverse(7);
  s.SetFilter(*SourceFilter::Parse("10.0.0.1"));
  Bytes junk = SacnData(7);
  junk[5] ^= 0xff;
  EXPECT_EQ(s.Judge(SacnData(7), kDesk), Verdict::Pass);
  EXPECT_EQ(s.Judge(SacnData(8), kDesk), Verdict::Drop);
  EXPECT_EQ(s.Judge(SacnData(7), kOther), Verdict::Drop);
  EXPECT_EQ(s.Judge(SacnData(8), kOther), Verdict::Drop);  // not ours: not counted
  EXPECT_EQ(s.Judge(sacn::BuildSacnSync({{}, 0, 7}), kOther), Verdict::Pass);
  EXPECT_EQ(s.Judge(junk, kDesk), Verdict::Drop);
  EXPECT_EQ(s.Refused(), 1u);
}

}  // namespace
}  // namespace kt
