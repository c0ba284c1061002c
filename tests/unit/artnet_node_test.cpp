// Art-Net 4 node packets: ArtPoll, ArtPollReply and ArtAddress.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "input/ArtNetNode.h"

namespace kt::artnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

NodeState KnownState() {
  NodeState s;
  s.ipv4 = 0x0a000005;  // 10.0.0.5
  s.portAddress = ComposePortAddress(0x12, 0x3, 0x4);
  s.shortName = "Korvane Tessaly";
  s.longName = "Korvane Tessaly 0.1.0 on stage-pc";
  s.nodeReport = "playing 7";
  s.reportCounter = 42;
  s.reportCode = kRcPowerOk;
  s.mac = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
  s.receivingData = true;
  s.protocolSwitchable = true;
  s.firmwareVersion = 0x0103;
  return s;
}

// The reply written out field by field from the document's table, independently of the builder.
TEST(ArtPollReply, KnownStateByteByByte) {
  std::vector<std::uint8_t> want(239, 0);
  auto put = [&](std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), want.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0, {'A', 'r', 't', '-', 'N', 'e', 't', 0});
  put(8, {0x00, 0x21});              // OpPollReply, low byte first
  put(10, {10, 0, 0, 5});            // IP address
  put(14, {0x36, 0x19});             // port 0x1936, low byte first
  put(16, {0x01, 0x03});             // VersInfoH, VersInfoL
  put(18, {0x12, 0x03});             // NetSwitch, SubSwitch
  put(20, {0x00, 0xff});             // OemHi, Oem: OemUnknown
  put(22, {0x00});                   // UBEA version
  put(23, {0xd0});                   // Status1: indicators normal, address set on the panel
  put(24, {0x00, 0x00});             // EstaManLo, EstaManHi
  put(26, Text("Korvane Tessaly"));  // ShortName
  put(44, Text("Korvane Tessaly 0.1.0 on stage-pc"));
  put(108, Text("#0001 [0042] playing 7"));
  put(172, {0x00, 0x01});                          // NumPorts
  put(174, {0x80, 0, 0, 0});                       // PortTypes: output of DMX512 from the network
  put(178, {0, 0, 0, 0});                          // GoodInput
  put(182, {0x80, 0, 0, 0});                       // GoodOutputA: data is arriving
  put(186, {0, 0, 0, 0});                          // SwIn
  put(190, {0x04, 0, 0, 0});                       // SwOut
  put(200, {0x02});                                // Style: StMedia
  put(201, {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30});  // MAC, high byte first
  put(207, {10, 0, 0, 5});                         // BindIp
  put(211, {0x01});                                // BindIndex
  put(212, {0x18});           // Status2: 15-bit Port-Address, Art-Net/sACN switchable
  put(213, {0xb0, 0, 0, 0});  // GoodOutputB: no RDM, no discovery
  const auto got = BuildArtPollReply(KnownState());
  ASSERT_EQ(got.size(), 239u);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "byte " << i;
  }
}

// Each state field lands in its own bits and nowhere else.
TEST(ArtPollReply, StateFieldsInTheirBits) {
  struct Case {
    const char* name;
    void (*change)(NodeState&);
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // every byte that differs
  };
  const Case cases[] = {
      {"no data", [](NodeState& s) { s.receivingData = false; }, {{182, 0x00}}},
      {"sACN selected", [](NodeState& s) { s.sacnSelected = true; }, {{182, 0x81}}},
      {"not switchable", [](NodeState& s) { s.protocolSwitchable = false; }, {{212, 0x08}}},
      {"locating", [](NodeState& s) { s.indicators = Indicators::Locate; }, {{23, 0x50}}},
      {"muted", [](NodeState& s) { s.indicators = Indicators::Mute; }, {{23, 0x90}}},
      {"set by network",
       [](NodeState& s) { s.authority = AddressAuthority::Network; },
       {{23, 0xe0}}},
      {"top Port-Address",
       [](NodeState& s) { s.portAddress = 0x7fff; },
       {{18, 0x7f}, {19, 0x0f}, {190, 0x0f}}},
      {"bit 15 alone",
       [](NodeState& s) { s.portAddress = 0x8000; },
       {{18, 0x00}, {19, 0x00}, {190, 0x00}}},
      {"address",
       [](NodeState& s) { s.ipv4 = 0xc0a80102; },
       {{10, 192}, {11, 168}, {12, 1}, {13, 2}, {207, 192}, {208, 168}, {209, 1}, {210, 2}}},
      {"version", [](NodeState& s) { s.firmwareVersion = 0xfe01; }, {{16, 0xfe}, {17, 0x01}}},
  };
  const auto base = BuildArtPollReply(KnownState());
  for (const Case& c : cases) {
    NodeState s = KnownState();
    c.change(s);
    auto want = base;
    for (const auto& [at, value] : c.bytes) want[at] = value;
    const auto got = BuildArtPollReply(s);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], want[i]) << c.name << ": byte " << i;
    }
  }
}

// Names and the report are cut to their fields with the NUL kept, and never inside a UTF-8
// character.
TEST(ArtPollReply, LongTextsAreCutToTheirFields) {
  NodeState s = KnownState();
  s.shortName = std::string(40, 'S');
  s.longName = std::string(100, 'L');
  s.nodeReport = std::string(100, 'r');
  auto got = BuildArtPollReply(s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[26])), std::string(17, 'S'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[44])), std::string(63, 'L'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[108])).size(), 63u);
  EXPECT_EQ(got[43], 0);
  EXPECT_EQ(got[107], 0);
  EXPECT_EQ(got[171], 0);

  s.shortName = "Bühne links Ost";  // "ü" takes two bytes: 16 in all, fits
  got = BuildArtPollReply(s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[26])), "Bühne links Ost");
  s.shortName = "Bühne links Ostü";  // the last "ü" would need bytes 17 and 18
  got = BuildArtPollReply(s);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[26])), "Bühne links Ost");
}

TEST(ArtPollReply, NodeReportForm) {
  struct Case {
    std::uint16_t code;
    std::uint16_t counter;
    const char* text;
    const char* want;
  };
  for (const Case& c : {
           Case{0x0001, 0, "idle", "#0001 [0000] idle"},
           Case{0x000c, 9999, "no data", "#000C [9999] no data"},
           Case{0xffff, 10000, "", "#FFFF [0000] "},  // the count wraps at 10000
           Case{0x0001, 12345, "paused 3", "#0001 [2345] paused 3"},
       }) {
    EXPECT_EQ(FormatNodeReport(c.code, c.counter, c.text), c.want);
  }
}

TEST(ArtPollReply, ParsesWhatItBuildsAndOlderShorterReplies) {
  const auto bytes = BuildArtPollReply(KnownState());
  const auto r = ParseArtPollReply(bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ipv4, 0x0a000005u);
  EXPECT_EQ(r->OutputPortAddress(0), ComposePortAddress(0x12, 0x3, 0x4));
  EXPECT_EQ(r->shortName, "Korvane Tessaly");
  EXPECT_EQ(r->nodeReport, "#0001 [0042] playing 7");
  EXPECT_EQ(r->style, kStyleMedia);
  EXPECT_EQ(r->portTypes[0], kPortOutputDmx);
  EXPECT_EQ(r->bindIndex, 1);
  EXPECT_EQ(r->oem, kOemUnknown);

  // Art-Net II nodes end after the MAC address.
  const std::span<const std::uint8_t> older(bytes.data(), 207);
  const auto o = ParseArtPollReply(older);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->mac, KnownState().mac);
  EXPECT_EQ(o->bindIndex, 0);
  EXPECT_FALSE(ParseArtPollReply(older.first(206)));
}

TEST(ArtPoll, AcceptsFromFourteenBytes) {
  const Bytes full = BuildArtPoll(kPollReplyOnChange | kPollTargeted, 0x0123, 0x0045);
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  Bytes badId = full;
  badId[7] = ' ';
  Bytes swapped = full;
  std::swap(swapped[8], swapped[9]);
  Bytes reply = full;
  reply[9] = 0x21;
  const Case cases[] = {
      {"full", full, true},
      {"14 bytes", Bytes(full.begin(), full.begin() + 14), true},
      {"13 bytes", Bytes(full.begin(), full.begin() + 13), false},
      {"empty", {}, false},
      {"ID without its NUL", badId, false},
      {"OpCode high byte first", swapped, false},
      {"ArtPollReply", reply, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseArtPoll(c.bytes).has_value(), c.ok) << c.name;

  const auto p = ParseArtPoll(full);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->protocolVersion, 14);
  EXPECT_TRUE(p->ReplyOnChange());
  EXPECT_TRUE(p->Targeted());
  EXPECT_EQ(p->targetTop, 0x0123);  // high byte first
  EXPECT_EQ(p->targetBottom, 0x0045);
  EXPECT_EQ(p->oem, kOemUnknown);
}

TEST(ArtPoll, TargetedMode) {
  struct Case {
    std::uint8_t flags;
    std::uint16_t top, bottom;
    std::size_t size;  // of the poll datagram
    std::uint16_t ours;
    bool reply;
  };
  const Case cases[] = {
      {0x00, 0x0010, 0x0020, 22, 0x0005, true},  // not targeted: the range means nothing
      {kPollReplyOnChange, 0, 0, 14, 0x7fff, true},
      {kPollTargeted, 0x0020, 0x0010, 22, 0x0010, true},  // bottom, inclusive
      {kPollTargeted, 0x0020, 0x0010, 22, 0x0020, true},  // top, inclusive
      {kPollTargeted, 0x0020, 0x0010, 22, 0x0015, true},
      {kPollTargeted, 0x0020, 0x0010, 22, 0x000f, false},
      {kPollTargeted, 0x0020, 0x0010, 22, 0x0021, false},
      {kPollTargeted, 0x0010, 0x0020, 22, 0x0015, false},  // an empty range reaches nobody
      {kPollTargeted, 0x0100, 0x0100, 22, 0x0100, true},   // Net 1 alone
      {kPollTargeted, 0x7fff, 0x0000, 22, 0x7fff, true},
      {kPollTargeted, 0x7fff, 0x0000, 22, 0x8005, true},  // our bit 15 does not count
      {kPollTargeted | kPollReplyOnChange, 0xffff, 0x0000, 22, 0x1234, true},
      // A targeted poll too short for its range: missing fields read as zero.
      {kPollTargeted, 0x0020, 0x0010, 14, 0x0000, true},
      {kPollTargeted, 0x0020, 0x0010, 14, 0x0015, false},
      {kPollTargeted, 0x0020, 0x0010, 17, 0x0015, false},
      {kPollTargeted, 0x0020, 0x0010, 18, 0x0015, true},
  };
  for (const Case& c : cases) {
    Bytes bytes = BuildArtPoll(c.flags, c.top, c.bottom);
    bytes.resize(c.size);
    const auto poll = ParseArtPoll(bytes);
    ASSERT_TRUE(poll);
    EXPECT_EQ(WantsReply(*poll, c.ours), c.reply)
        << "flags " << int(c.flags) << " range " << c.bottom << ".." << c.top << " size " << c.size
        << " ours " << c.ours;
  }
}

TEST(PortAddress, ComposeAndDecompose) {
  for (std::uint32_t a = 0; a <= kMaxPortAddress; ++a) {
    const auto p = DecomposePortAddress(static_cast<std::uint16_t>(a));
    ASSERT_EQ(ComposePortAddress(p), a);
    ASSERT_EQ(a, p.net * 256u + p.subNet * 16u + p.universe);
  }
  EXPECT_EQ(ComposePortAddress(0xff, 0xff, 0xff), 0x7fff);  // parts wider than their bits
  EXPECT_EQ(DecomposePortAddress(0x8000), (PortAddressParts{0, 0, 0}));
}

ArtAddress Untouched() {
  ArtAddress a;
  a.bindIndex = 1;
  return a;
}

// NetSwitch, SubSwitch and SwOut[0]: bit 7 programs, 0x00 resets to the default, other values
// change nothing.
TEST(ArtAddress, ProgrammingBits) {
  constexpr std::uint16_t kStart = 0x0123;    // Net 1, Sub-Net 2, Universe 3
  constexpr std::uint16_t kDefault = 0x0456;  // Net 4, Sub-Net 5, Universe 6
  struct Case {
    std::uint8_t net, sub, out;
    std::uint16_t want;
  };
  const Case cases[] = {
      {0x7f, 0x7f, 0x7f, kStart},   {0x87, 0x7f, 0x7f, 0x0723},
      {0xff, 0x7f, 0x7f, 0x7f23},   {0x80, 0x7f, 0x7f, 0x0023},  // programs zero, not a reset
      {0x07, 0x7f, 0x7f, kStart},                                // no bit 7: no change
      {0x00, 0x7f, 0x7f, 0x0423},   {0x7f, 0x8a, 0x7f, 0x01a3},
      {0x7f, 0x9f, 0x7f, 0x01f3},  // the bits above the Sub-Net's four are dropped
      {0x7f, 0x0a, 0x7f, kStart},   {0x7f, 0x00, 0x7f, 0x0153},
      {0x7f, 0x7f, 0x8e, 0x012e},   {0x7f, 0x7f, 0xf1, 0x0121},
      {0x7f, 0x7f, 0x01, kStart},   {0x7f, 0x7f, 0x00, 0x0126},
      {0x00, 0x00, 0x00, kDefault}, {0x85, 0x00, 0x8f, 0x055f},
  };
  for (const Case& c : cases) {
    ArtAddress a = Untouched();
    a.netSwitch = c.net;
    a.subSwitch = c.sub;
    a.swOut[0] = c.out;
    NodeProgramming node{kStart, "short", "long"};
    const auto result = ApplyArtAddress(*ParseArtAddress(BuildArtAddress(a)), node, kDefault);
    EXPECT_EQ(node.portAddress, c.want)
        << std::hex << "net " << int(c.net) << " sub " << int(c.sub) << " out " << int(c.out);
    EXPECT_EQ(result.portAddressChanged, c.want != kStart);
    EXPECT_FALSE(result.shortNameChanged || result.longNameChanged);
  }
}

// A one-port output node: SwIn and the other outputs have nothing to program, and an ArtAddress
// for another bound device changes nothing here.
TEST(ArtAddress, OnlyOurPortAndBindIndex) {
  struct Case {
    const char* name;
    void (*change)(ArtAddress&);
    bool applied;
  };
  const Case cases[] = {
      {"SwIn[0]", [](ArtAddress& a) { a.swIn[0] = 0x85; }, false},
      {"SwOut[1]", [](ArtAddress& a) { a.swOut[1] = 0x85; }, false},
      {"SwOut[3]", [](ArtAddress& a) { a.swOut[3] = 0x00; }, false},
      {"BindIndex 0 (Art-Net 3)", [](ArtAddress& a) { a.bindIndex = 0, a.swOut[0] = 0x85; }, true},
      {"BindIndex 2", [](ArtAddress& a) { a.bindIndex = 2, a.swOut[0] = 0x85; }, false},
      {"BindIndex 255", [](ArtAddress& a) { a.bindIndex = 255, a.shortName = "x"; }, false},
  };
  for (const Case& c : cases) {
    ArtAddress a = Untouched();
    c.change(a);
    NodeProgramming node{0x0123, "short", "long"};
    const auto result = ApplyArtAddress(a, node);
    EXPECT_EQ(result.Changed(), c.applied) << c.name;
    EXPECT_EQ(result.forUs, a.bindIndex <= 1) << c.name;
  }
}

TEST(ArtAddress, Names) {
  struct Case {
    const char* name;
    Bytes shortField;  // written into the 18-byte field as is
    Bytes longField;
    std::string wantShort, wantLong;
  };
  const Case cases[] = {
      {"empty strings change nothing", {}, {}, "short", "long"},
      {"both", Text("Stage Left"), Text("Stage left, video 2"), "Stage Left",
       "Stage left, video 2"},
      {"short only", Text("SL"), {}, "SL", "long"},
      {"the same name is no change", Text("short"), {}, "short", "long"},
      {"a full field without NUL keeps 17", Bytes(18, 'x'), {}, std::string(17, 'x'), "long"},
      {"a long field without NUL keeps 63", {}, Bytes(64, 'y'), "short", std::string(63, 'y')},
      {"control characters", Text("a\nb\tc\x7f\x1b"), {}, "a b c  ", "long"},
      {"text after the NUL", Text(std::string("ab\0cd", 5)), {}, "ab", "long"},
  };
  for (const Case& c : cases) {
    Bytes bytes = BuildArtAddress(Untouched());
    std::copy(c.shortField.begin(), c.shortField.end(), bytes.begin() + 14);
    std::copy(c.longField.begin(), c.longField.end(), bytes.begin() + 32);
    const auto a = ParseArtAddress(bytes);
    ASSERT_TRUE(a) << c.name;
    NodeProgramming node{0x0001, "short", "long"};
    const auto result = ApplyArtAddress(*a, node);
    EXPECT_EQ(node.shortName, c.wantShort) << c.name;
    EXPECT_EQ(node.longName, c.wantLong) << c.name;
    EXPECT_EQ(result.shortNameChanged, c.wantShort != "short") << c.name;
    EXPECT_EQ(result.longNameChanged, c.wantLong != "long") << c.name;
    EXPECT_EQ(node.portAddress, 0x0001) << c.name;
  }
}

TEST(ArtAddress, Commands) {
  using C = AddressCommand;
  struct Case {
    std::uint8_t command;
    AddressCommand want;
  };
  const Case cases[] = {
      {0x00, C::None},      {0x01, C::Ignored},    {0x02, C::LedNormal}, {0x03, C::LedMute},
      {0x04, C::LedLocate}, {0x05, C::Ignored},    {0x08, C::Ignored},   {0x0c, C::Ignored},
      {0x10, C::Ignored},   {0x20, C::Ignored},    {0x50, C::Ignored},   {0x60, C::SelectArtNet},
      {0x61, C::Ignored},   {0x70, C::SelectSacn}, {0x73, C::Ignored},   {0x90, C::Ignored},
      {0xa0, C::Ignored},   {0xc0, C::Ignored},    {0xe0, C::Ignored},   {0xff, C::Ignored},
  };
  for (const Case& c : cases) {
    ArtAddress a = Untouched();
    a.command = c.command;
    NodeProgramming node;
    EXPECT_EQ(ApplyArtAddress(*ParseArtAddress(BuildArtAddress(a)), node).command, c.want)
        << std::hex << int(c.command);
  }
}

TEST(ArtAddress, PacketChecks) {
  ArtAddress a = Untouched();
  a.netSwitch = 0x81;
  a.subSwitch = 0x82;
  a.swIn = {1, 2, 3, 4};
  a.swOut = {0x83, 5, 6, 7};
  a.acnPriority = 200;
  a.command = 0x04;
  a.shortName = "s";
  a.longName = "l";
  const Bytes bytes = BuildArtAddress(a);
  ASSERT_EQ(bytes.size(), 107u);
  const auto p = ParseArtAddress(bytes);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->netSwitch, 0x81);
  EXPECT_EQ(p->bindIndex, 1);
  EXPECT_EQ(p->swIn, a.swIn);
  EXPECT_EQ(p->swOut, a.swOut);
  EXPECT_EQ(p->subSwitch, 0x82);
  EXPECT_EQ(p->acnPriority, 200);
  EXPECT_EQ(p->command, 0x04);
  EXPECT_EQ(p->shortName, "s");
  EXPECT_EQ(p->longName, "l");

  Bytes longer = bytes;
  longer.push_back(0);
  Bytes poll = bytes;
  poll[9] = 0x20;
  EXPECT_TRUE(ParseArtAddress(longer));
  EXPECT_FALSE(ParseArtAddress(std::span(bytes).first(106)));
  EXPECT_FALSE(ParseArtAddress(poll));
  EXPECT_FALSE(ParseArtPoll(bytes));
}

}  // namespace
}  // namespace kt::artnet
