// Synchronous output: the sync packets' layouts and when held frames act, for Art-Net's ArtSync
// and E1.31's synchronization packets, step by step against an injected clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/ArtDmx.h"
#include "input/Sacn.h"
#include "input/SyncHold.h"

namespace kt {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SyncPackets, ArtSyncLayoutAndChecks) {
  const Bytes sync = artnet::BuildArtSync();
  const Bytes expected = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x52, 0, 14, 0, 0};
  EXPECT_EQ(sync, expected);
  EXPECT_TRUE(artnet::IsArtSync(sync));
  Bytes shortened(sync.begin(), sync.end() - 1);
  EXPECT_FALSE(artnet::IsArtSync(shortened));
  Bytes wrongId = sync;
  wrongId[0] = 'a';
  EXPECT_FALSE(artnet::IsArtSync(wrongId));
  Bytes dmxOpcode = sync;
  dmxOpcode[9] = 0x50;
  EXPECT_FALSE(artnet::IsArtSync(dmxOpcode));
}

TEST(SyncPackets, SacnSyncLayoutAndChecks) {
  sacn::SyncPacket p;
  p.cid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  p.sequence = 200;
  p.syncAddress = 0x1234;
  const Bytes b = sacn::BuildSacnSync(p);
  ASSERT_EQ(b.size(), 49u);
  // Root layer: preamble, postamble, identifier, flags and length 33, VECTOR_ROOT_E131_EXTENDED.
  const Bytes root = {0x00, 0x10, 0x00, 0x00, 'A', 'S',  'C', '-', 'E', '1', '.',
                      '1',  '7',  0,    0,    0,   0x70, 33,  0,   0,   0,   8};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 22), root);
  EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 38), Bytes(p.cid.begin(), p.cid.end()));
  // Framing layer: flags and length 11, VECTOR_E131_EXTENDED_SYNCHRONIZATION, sequence, address,
  // reserved.
  const Bytes framing = {0x70, 11, 0, 0, 0, 1, 200, 0x12, 0x34, 0, 0};
  EXPECT_EQ(Bytes(b.begin() + 38, b.end()), framing);

  const auto parsed = sacn::ParseSacnSync(b);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->syncAddress, 0x1234);
  EXPECT_EQ(parsed->sequence, 200);
  EXPECT_EQ(parsed->cid, p.cid);

  // What a receiver refuses, field by field.
  struct Bad {
    const char* why;
    std::size_t at;
    std::uint8_t value;
  };
  const Bad bad[] = {{"preamble", 1, 0x11},   {"identifier", 4, 'a'},     {"root length", 17, 34},
                     {"root vector", 21, 4},  {"framing length", 39, 12}, {"framing vector", 43, 2},
                     {"address 0", 46, 0x00}, {"address 64000", 45, 0xfa}};
  for (const Bad& c : bad) {
    Bytes broken = b;
    broken[c.at] = c.value;
    if (std::string(c.why) == "address 0") broken[45] = 0;
    if (std::string(c.why) == "address 64000") broken[46] = 0x00;
    EXPECT_FALSE(sacn::ParseSacnSync(broken)) << c.why;
  }
  EXPECT_FALSE(sacn::ParseSacnSync(Bytes(b.begin(), b.end() - 1))) << "short";
  // A sync packet is not data, and data is not a sync packet.
  EXPECT_FALSE(sacn::ParseSacn(b));
  sacn::SacnPacket data;
  data.syncAddress = 0x1234;
  EXPECT_FALSE(sacn::ParseSacnSync(sacn::BuildSacn(data)));
}

// What reached the show, as "universe:first slot" per frame.
struct Sink {
  std::vector<std::string> got;
  FrameSink Fn() {
    return [this](const DmxFrame& f) {
      got.push_back(std::to_string(f.universe) + ":" + std::to_string(f.values[0]));
    };
  }
  std::string Take() {
    std::string s;
    for (const auto& g : got) s += (s.empty() ? "" : " ") + g;
    got.clear();
    return s;
  }
};

DmxFrame Frame(std::uint16_t universe, const Bytes& values, std::uint32_t ip) {
  DmxFrame f;
  f.universe = universe;
  f.values = values;
  f.sourceIPv4 = ip;
  return f;
}

TEST(ArtSyncHold, ActsAtOnceThenOnEachSyncThenAtOnceAgainAfterFourSeconds) {
  constexpr std::uint32_t kDesk = 0x0a000001;
  constexpr std::uint32_t kOther = 0x0a000002;
  artnet::SyncHold hold;
  Sink sink;
  struct Step {
    const char* what;
    std::int64_t at;
    char kind;  // 'd': ArtDmx, 's': ArtSync, 'e': expiry tick
    std::uint16_t universe;
    std::uint8_t value;
    std::uint32_t ip;
    const char* acted;
  };
  const Step steps[] = {
      {"non-synchronous at start", 0, 'd', 1, 10, kDesk, "1:10"},
      {"a sync from another desk is ignored", 10, 's', 0, 0, kOther, ""},
      {"still at once", 20, 'd', 1, 11, kDesk, "1:11"},
      {"the first sync starts synchronous mode", 30, 's', 0, 0, kDesk, ""},
      {"held", 40, 'd', 1, 12, kDesk, ""},
      {"the latest of a universe replaces it", 50, 'd', 1, 13, kDesk, ""},
      {"another universe is held beside it", 60, 'd', 2, 20, kDesk, ""},
      {"wrong address: nothing acts", 70, 's', 0, 0, kOther, ""},
      {"the sync acts on both, in order", 80, 's', 0, 0, kDesk, "1:13 2:20"},
      {"held again", 90, 'd', 1, 14, kDesk, ""},
      {"3.9 s after the last sync: still synchronous", 4070, 'e', 0, 0, 0, ""},
      {"4 s without sync: what was held acts", 4080, 'e', 0, 0, 0, "1:14"},
      {"and frames act at once again", 4100, 'd', 1, 15, kDesk, "1:15"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Bytes values{s.value};
    if (s.kind == 'd') hold.Dmx(Frame(s.universe, values, s.ip), s.at, sink.Fn());
    if (s.kind == 's') hold.Sync(s.ip, s.at, sink.Fn());
    if (s.kind == 'e') hold.Expire(s.at, sink.Fn());
    EXPECT_EQ(sink.Take(), s.acted);
  }
}

TEST(ArtSyncHold, AFloodOfUniversesCannotGrowTheHold) {
  artnet::SyncHold hold;
  Sink sink;
  const Bytes values{1};
  hold.Dmx(Frame(1, values, 5), 0, sink.Fn());
  hold.Sync(5, 1, sink.Fn());
  sink.Take();
  for (std::uint16_t u = 0; u < 1000; ++u) hold.Dmx(Frame(u, values, 5), 2, sink.Fn());
  EXPECT_EQ(hold.HeldCount(), artnet::kMaxHeldUniverses);
  EXPECT_EQ(sink.got.size(), 1000 - artnet::kMaxHeldUniverses);
}

TEST(SacnSyncHold, HoldsForItsAddressActsOnZeroAndEndsAfterTwoAndAHalfSeconds) {
  sacn::SyncHold hold;
  Sink sink;
  struct Step {
    const char* what;
    std::int64_t at;
    char kind;  // 'd': data, 's': sync packet, 'e': expiry tick
    std::uint16_t address;
    bool force;
    std::uint8_t value;
    const char* acted;
  };
  const Step steps[] = {
      {"address 0 acts at once", 0, 'd', 0, false, 1, "1:1"},
      {"before any sync packet, unforced data acts at once", 10, 'd', 7, false, 2, "1:2"},
      {"a sync on another address is not ours", 20, 's', 8, false, 0, ""},
      {"the first sync on 7 starts synchronization", 30, 's', 7, false, 0, ""},
      {"held", 40, 'd', 7, false, 3, ""},
      {"another stream's sync neither acts nor ends ours", 45, 's', 8, false, 0, ""},
      {"still held at the next tick", 46, 'e', 0, false, 0, ""},
      {"the latest replaces it", 50, 'd', 7, false, 4, ""},
      {"acts on the sync", 60, 's', 7, false, 0, "1:4"},
      {"held again", 70, 'd', 7, false, 5, ""},
      {"address 0 drops it and acts at once", 80, 'd', 0, false, 6, "1:6"},
      {"a sync now has nothing to act on", 90, 's', 7, false, 0, ""},
      {"back on 7, synchronized: held", 100, 'd', 7, false, 7, ""},
      {"2.5 s after the last sync it still waits", 90 + 2500, 'e', 0, false, 0, ""},
      {"then synchronization ends and it acts", 90 + 2501, 'e', 0, false, 0, "1:7"},
      {"unsynchronized: unforced data acts at once", 2700, 'd', 7, false, 8, "1:8"},
      {"forced data waits for a sync", 2710, 'd', 7, true, 9, ""},
      {"however long", 9000, 'e', 0, true, 0, ""},
      {"until one comes", 9010, 's', 7, true, 0, "1:9"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Bytes values{s.value};
    if (s.kind == 'd') hold.Data(Frame(1, values, 0), s.address, s.force, s.at, sink.Fn());
    if (s.kind == 's') hold.Sync(s.address, s.at, sink.Fn());
    if (s.kind == 'e') hold.Expire(s.at, sink.Fn());
    EXPECT_EQ(sink.Take(), s.acted);
  }
}

}  // namespace
}  // namespace kt
