// E1.31 data packets and the choice of the source in control.

#include "input/Sacn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/SacnArbiter.h"

namespace kt::sacn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Eight values, so a packet built from them is 126 + 8 = 134 bytes long. The literal lengths in
// the layout test (118, 96, 19, and a property count of 9) all follow from this size and change
// with it.
const Bytes kSlots = {1, 0, 0, 255, 0, 0, 200, 9};

// The good packet that the parser tests start from. START code and option flags are left at the
// defaults of SacnPacket, which ParsedFields expects to read back as 0 and false. The CID's
// sixteen bytes are all different, so a shifted or cut copy would show.
Bytes Valid() {
  SacnPacket p;
  p.cid = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  p.sourceName = "Desk";
  p.priority = 150;
  p.syncAddress = 0;
  p.sequence = 77;
  p.universe = 7;
  p.values = kSlots;
  return BuildSacn(p);
}

// The layout as the standard's table gives it, so that the builder is checked too.
TEST(Sacn, BuiltPacketLayout) {
  // The 126 bytes ahead of the values include the START code, which is the last of them, at offset
  // 125.
  const Bytes b = Valid();
  ASSERT_EQ(b.size(), 126u + kSlots.size());
  const Bytes head = {0x00, 0x10, 0x00, 0x00, 'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), head);
  // The flags take the upper four bits of a 16-bit field and the length the lower twelve. The
  // length counts from the field's own first byte to the end of the packet. Here 118 fits in the
  // low byte, so the high byte holds nothing but the flags.
  EXPECT_EQ(b[16], 0x70);  // flags 0x7, root length 134 - 16
  EXPECT_EQ(b[17], 118);
  EXPECT_EQ(Bytes(b.begin() + 18, b.begin() + 22), (Bytes{0, 0, 0, 4}));
  EXPECT_EQ(b[22], 0xde);
  EXPECT_EQ(b[38], 0x70);  // framing length 134 - 38
  EXPECT_EQ(b[39], 96);
  EXPECT_EQ(Bytes(b.begin() + 40, b.begin() + 44), (Bytes{0, 0, 0, 2}));
  // Reading the field as a C string stops at the first NUL, so this also checks that the builder
  // ends the name with one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[44])), "Desk");
  EXPECT_EQ(b[108], 150);
  EXPECT_EQ(b[111], 77);
  EXPECT_EQ(b[113], 0);
  EXPECT_EQ(b[114], 7);
  EXPECT_EQ(b[115], 0x70);  // DMP length 134 - 115
  EXPECT_EQ(b[116], 19);
  // Vector, address and data type, first address 0, increment 1, then the property count. That
  // count is 9 for eight values because the START code, the last byte compared here, is counted as
  // a property too.
  EXPECT_EQ(Bytes(b.begin() + 117, b.begin() + 126),
            (Bytes{0x02, 0xa1, 0x00, 0x00, 0x00, 0x01, 0x00, 0x09, 0x00}));
  EXPECT_EQ(Bytes(b.begin() + 126, b.end()), kSlots);
}

TEST(Sacn, ParsedFields) {
  const Bytes b = Valid();
  // Starts as an error so that the check for None proves the parser writes the result on success
  // too, and does not merely leave the caller's variable alone.
  SacnError error = SacnError::TooShort;
  const auto p = ParseSacn(b, &error);
  ASSERT_TRUE(p);
  EXPECT_EQ(error, SacnError::None);
  // The first and the last byte together pin both ends of the sixteen-byte field.
  EXPECT_EQ(p->cid[0], 0xde);
  EXPECT_EQ(p->cid[15], 12);
  EXPECT_EQ(p->sourceName, "Desk");
  EXPECT_EQ(p->priority, 150);
  EXPECT_EQ(p->sequence, 77);
  EXPECT_EQ(p->universe, 7);
  EXPECT_EQ(p->startCode, 0);
  EXPECT_FALSE(p->preview || p->terminated || p->forceSync);
  EXPECT_EQ(Bytes(p->values.begin(), p->values.end()), kSlots);
}

// Bytes to write over a packet from offset `at`. They replace what is there and never lengthen the
// packet.
struct Change {
  std::size_t at;
  std::vector<std::uint8_t> bytes;
};

// Works on its own copy, so the shared good packet stays intact from case to case. Changes are
// applied in order, a later one winning where two overlap. Nothing checks the bounds: `at` plus
// the number of bytes must stay within the packet.
Bytes With(Bytes b, const std::vector<Change>& changes) {
  for (const Change& c : changes) std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + c.at);
  return b;
}

// Every field a receiver checks, layer by layer: each case alters one and names the check it
// must fail (or None when the packet stays good).
TEST(Sacn, PacketChecks) {
  using E = SacnError;
  struct Case {
    const char* name;
    Bytes bytes;
    SacnError want;
  };
  const Bytes v = Valid();
  const std::size_t n = v.size();
  // Besides those three fields it sets the property count at offset 123, which has no flags and
  // counts from the START code at 125. The shift binds tighter than the OR, so the length's high
  // bits join the flags: for 638 bytes the root length is 622 = 0x26e, written as 0x72 0x6e, and
  // the count is 513 = 0x0201. The size must be at least 125, or the unsigned subtractions wrap.
  auto lengths = [](std::size_t size) {  // the three Flags and Length fields for a size
    return std::vector<Change>{
        {16, {static_cast<std::uint8_t>(0x70 | (size - 16) >> 8), std::uint8_t(size - 16)}},
        {38, {static_cast<std::uint8_t>(0x70 | (size - 38) >> 8), std::uint8_t(size - 38)}},
        {115, {static_cast<std::uint8_t>(0x70 | (size - 115) >> 8), std::uint8_t(size - 115)}},
        {123, {static_cast<std::uint8_t>((size - 125) >> 8), std::uint8_t(size - 125)}}};
  };
  // Cut right after the START code. Its lengths still describe 134 bytes until the case patches
  // them, which makes the property count 1.
  Bytes startCodeOnly(v.begin(), v.begin() + 126);
  Bytes full = v;
  // 126 + 512 = 638, the largest packet accepted. Growing the vector changes no header field, so
  // the case has to patch the lengths as well.
  full.resize(638, 0x42);
  Bytes over = v;
  // One value too many. With all lengths patched to agree with 639 bytes, the count of 514 is the
  // one thing left to object to; otherwise the root length would fail first and hide the limit
  // being tested.
  over.resize(639, 0x42);
  auto fullExtra = lengths(638);
  // The wrong lengths are written relative to n = 134: the right root length is n - 16 = 118, so n
  // - 17 and n - 15 miss it by one on either side. Some cases also fix the order of the checks.
  // The 125-byte packet still carries lengths for 134 bytes but must be reported as TooShort, so
  // the size is tested before any field. A byte added or removed makes every layer's length wrong,
  // and the outermost, the root's, must be the one named.
  const Case cases[] = {
      {"valid", v, E::None},
      {"shortest: a START code alone", With(startCodeOnly, lengths(126)), E::None},
      {"longest: 512 values", With(full, lengths(638)), E::None},
      {"513 values", With(over, lengths(639)), E::PropertyValueCount},
      {"125 bytes", Bytes(v.begin(), v.begin() + 125), E::TooShort},
      {"empty", {}, E::TooShort},
      // Root layer.
      {"preamble size 0x0000", With(v, {{0, {0x00, 0x00}}}), E::PreambleSize},
      {"preamble size 0x1000", With(v, {{0, {0x10, 0x00}}}), E::PreambleSize},
      {"post-amble size 1", With(v, {{2, {0x00, 0x01}}}), E::PostambleSize},
      {"identifier", With(v, {{4, {'a'}}}), E::PacketIdentifier},
      {"identifier padding", With(v, {{15, {' '}}}), E::PacketIdentifier},
      {"root flags 0x6", With(v, {{16, {0x60}}}), E::RootFlagsLength},
      {"root flags 0xf", With(v, {{16, {0xf0}}}), E::RootFlagsLength},
      {"root length one short", With(v, {{17, {std::uint8_t(n - 17)}}}), E::RootFlagsLength},
      {"root length one long", With(v, {{17, {std::uint8_t(n - 15)}}}), E::RootFlagsLength},
      {"extended: synchronization or discovery", With(v, {{21, {0x08}}}), E::NotData},
      {"root vector draft", With(v, {{21, {0x03}}}), E::RootVector},
      {"root vector high byte", With(v, {{18, {0x01}}}), E::RootVector},
      // Framing layer.
      {"framing flags 0x0", With(v, {{38, {0x00}}}), E::FramingFlagsLength},
      {"framing length", With(v, {{39, {std::uint8_t(n - 37)}}}), E::FramingFlagsLength},
      {"framing vector 1", With(v, {{43, {0x01}}}), E::FramingVector},
      {"framing vector high byte", With(v, {{40, {0x80}}}), E::FramingVector},
      {"priority 0", With(v, {{108, {0}}}), E::None},
      {"priority 200", With(v, {{108, {200}}}), E::None},
      {"priority 201", With(v, {{108, {201}}}), E::Priority},
      {"priority 255", With(v, {{108, {255}}}), E::Priority},
      {"synchronization address", With(v, {{109, {0xff, 0xff}}}), E::None},
      {"reserved option bits", With(v, {{112, {0x1f}}}), E::None},
      {"universe 0", With(v, {{113, {0, 0}}}), E::Universe},
      {"universe 1", With(v, {{113, {0, 1}}}), E::None},
      {"universe 63999", With(v, {{113, {0xf9, 0xff}}}), E::None},
      {"universe 64000", With(v, {{113, {0xfa, 0x00}}}), E::Universe},
      {"discovery universe 64214", With(v, {{113, {0xfa, 0xd6}}}), E::Universe},
      {"universe 65535", With(v, {{113, {0xff, 0xff}}}), E::Universe},
      // DMP layer.
      {"DMP flags 0x3", With(v, {{115, {0x30}}}), E::DmpFlagsLength},
      {"DMP length", With(v, {{116, {std::uint8_t(n - 116)}}}), E::DmpFlagsLength},
      {"DMP vector", With(v, {{117, {0x01}}}), E::DmpVector},
      {"address and data type", With(v, {{118, {0xa2}}}), E::AddressDataType},
      {"first property address", With(v, {{119, {0x00, 0x01}}}), E::FirstPropertyAddress},
      {"address increment 0", With(v, {{121, {0x00, 0x00}}}), E::AddressIncrement},
      {"address increment 2", With(v, {{121, {0x00, 0x02}}}), E::AddressIncrement},
      {"property count 0", With(v, {{123, {0x00, 0x00}}}), E::PropertyValueCount},
      {"property count one short", With(v, {{123, {0x00, 0x08}}}), E::PropertyValueCount},
      {"property count one long", With(v, {{123, {0x00, 0x0a}}}), E::PropertyValueCount},
      // The datagram cut or padded without its lengths following.
      {"a byte more", [&] { Bytes b = v; b.push_back(0); return b; }(), E::RootFlagsLength},
      {"a byte less", Bytes(v.begin(), v.end() - 1), E::RootFlagsLength},
  };
  for (const Case& c : cases) {
    // Starts as None, so a parser that refuses a packet without giving a reason fails the
    // comparison in every case that expects an error.
    SacnError error = SacnError::None;
    const auto p = ParseSacn(c.bytes, &error);
    EXPECT_EQ(error, c.want) << c.name;
    // A packet comes back exactly when the error is None: no partly filled result accompanies a
    // failure.
    EXPECT_EQ(p.has_value(), c.want == E::None) << c.name;
  }
}

TEST(Sacn, OptionsStartCodeAndName) {
  // 0xe0 sets the three top option bits at once, the complement of the 0x1f that PacketChecks lets
  // through. A START code other than 0 is no parse error either: the parser reports it, and it is
  // the arbiter that declines to act on such a packet.
  const auto p = ParseSacn(With(Valid(), {{112, {0xe0}}, {125, {0xdd}}}));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->preview);
  EXPECT_TRUE(p->terminated);
  EXPECT_TRUE(p->forceSync);
  EXPECT_EQ(p->startCode, 0xdd);

  // A name filling its 64 bytes without a NUL is cut to 63.
  Bytes b = Valid();
  // Offsets 44 to 107 are the whole name field. Without a NUL in it, a parser looking for one
  // would run on into the priority byte at 108, so the cut has to come from the field's size.
  std::fill(b.begin() + 44, b.begin() + 108, 'n');
  const auto q = ParseSacn(b);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->sourceName, std::string(63, 'n'));
}

// --- The source in control. ---

constexpr std::uint16_t kUniverse = 7;

// The name goes in the first byte, where Who reads it back. The other bytes are zeroed so that two
// calls with the same name give equal CIDs, which is what makes successive packets count as one
// source.
Cid CidOf(char name) {
  Cid cid{};
  cid[0] = static_cast<std::uint8_t>(name);
  return cid;
}

// A desk: every packet it sends carries its own level in slot 1, so that what the arbiter hands
// back shows whose levels they are.
struct Desk {
  explicit Desk(char n, std::uint8_t p = kDefaultPriority) : name(n), priority(p) {}

  char name;
  std::uint8_t priority;
  std::uint8_t sequence = 0;
  // What the latest packet carried, whatever its kind. Play compares the arbiter's answer with
  // this, so it has to be kept after the packet is sent.
  Bytes levels;

  // The number is raised before use: a new desk's first packet has sequence 1, and 255 is followed
  // by 0. The priority is read afresh on each call, so a change to it takes effect with the next
  // packet. Every call uses up a number, even if the caller then alters the packet or never offers
  // it.
  SacnPacket Next(std::uint8_t level) {
    levels = {level, 0, 0, 255};
    SacnPacket p;
    p.cid = CidOf(name);
    p.priority = priority;
    p.sequence = ++sequence;
    p.universe = kUniverse;
    p.values = levels;
    return p;
  }
};

// The inverse of CidOf, with '-' standing for no source, so no desk in a script may be called '-'.
char Who(const std::optional<Cid>& cid) {
  return cid ? static_cast<char>((*cid)[0]) : '-';
}

// The rule is on the difference next - last taken as a signed 8-bit number: from -19 to 0 the
// packet is refused as late or repeated, and any other difference is accepted. So 5 then 250 is
// 245, that is -11, and refused, while 5 then 241 is 236, that is -20, and accepted as a stream
// that began again.
TEST(SacnArbiter, SequenceNumbers) {
  struct Case {
    std::uint8_t last, next;
    bool accepted;
  };
  const Case cases[] = {
      {10, 11, true},    {10, 10, false},  {10, 9, false},  {10, 247, false},  // -19
      {10, 246, true},                                                         // -20
      {255, 0, true},    {0, 255, false},  {10, 137, true},                    // +127
      {10, 138, true},                                                         // -128
      {200, 190, false}, {200, 180, true}, {5, 250, false}, {5, 241, true},
  };
  for (const Case& c : cases) {
    // A new arbiter for each case, so that no sequence number from the previous one is remembered.
    SacnArbiter arbiter(kUniverse);
    Desk a{'A'};
    // Next adds one before it sends, hence the -1. For a `last` of 0 the cast turns -1 into 255,
    // which Next wraps back to 0.
    a.sequence = static_cast<std::uint8_t>(c.last - 1);
    ASSERT_TRUE(arbiter.Offer(a.Next(1), 0));
    a.sequence = static_cast<std::uint8_t>(c.next - 1);
    // Ten milliseconds later the source is still tracked. After the 2.5 s timeout it would count
    // as a new stream, and any number would be accepted.
    const auto got = arbiter.Offer(a.Next(2), 10);
    EXPECT_EQ(got.has_value(), c.accepted) << int(c.last) << " then " << int(c.next);
    if (got) {
      // Level 2 belongs to the second packet: accepting it must also mean handing out its levels,
      // not those kept from the first.
      EXPECT_EQ(got->values[0], 2);
    }
  }
}

// Scripts of packets from desks A, B and C. After each step: whose levels the player acts on
// ('-' for none) and who is in control.
enum class Kind { Levels, Terminate, Preview, OtherStartCode, Expire, Priority };

// One line of a script. Times are in milliseconds and should not run backwards. For a Priority
// step, `acts` and `control` are there for the reader only, since Play checks nothing after it.
struct Step {
  std::int64_t t;
  char desk;
  Kind kind;
  std::uint8_t value;  // the level sent, or the new priority
  char acts;
  char control;
};

struct Scenario {
  const char* name;
  std::vector<std::pair<char, std::uint8_t>> desks;  // name and priority
  std::vector<Step> steps;
};

// Runs one script against a fresh arbiter and fresh desks, so scenarios cannot affect each other.
// Each step either changes a desk, lets time pass or offers one packet; the answer and the
// arbiter's state are then compared with the script.
void Play(const Scenario& s) {
  SacnArbiter arbiter(kUniverse);
  std::vector<Desk> desks;
  for (const auto& [name, priority] : s.desks) desks.emplace_back(name, priority);
  // Returns a reference so that sequence numbers, priorities and levels carry over from step to
  // step. The vector is filled before the first call and does not grow afterwards, so the
  // references stay valid. An unknown name falls back to the first desk.
  auto desk = [&](char name) -> Desk& {
    for (Desk& d : desks) {
      if (d.name == name) return d;
    }
    return desks.front();
  };
  int n = 0;
  for (const Step& step : s.steps) {
    // Counted before the Priority branch can skip the rest, so the number in a failure message is
    // the step's place in the script, from 1.
    ++n;
    std::optional<Controlled> got;
    if (step.kind == Kind::Expire) {
      got = arbiter.Expire(step.t);
    } else if (step.kind == Kind::Priority) {
      // Nothing is sent, so the arbiter cannot know yet. It learns of the new priority from the
      // desk's next packet, which is why control changes one step later in the script.
      desk(step.desk).priority = step.value;
      continue;
    } else {
      SacnPacket p = desk(step.desk).Next(step.value);
      // The flags are set on a packet that is otherwise complete, with levels and the next
      // sequence number. A terminating packet thus does carry levels, and the test can show that
      // they are ignored.
      p.terminated = step.kind == Kind::Terminate;
      p.preview = step.kind == Kind::Preview;
      if (step.kind == Kind::OtherStartCode) p.startCode = 0xdd;
      got = arbiter.Offer(p, step.t);
    }
    // No answer means there is nothing new to act on, which is not the same as nobody being in
    // control: a packet from a lower desk gives '-' here while the controller below stays.
    const char acts = got ? Who(got->cid) : '-';
    EXPECT_EQ(acts, step.acts) << s.name << ", step " << n;
    if (got) {
      // The levels are those of the desk named, as it last sent them.
      EXPECT_EQ(Bytes(got->values.begin(), got->values.end()), desk(acts).levels)
          << s.name << ", step " << n;
    }
    EXPECT_EQ(Who(arbiter.Controller()), step.control) << s.name << ", step " << n;
    // The priority the console reports is the one the levels acted on came with.
    if (step.control == '-') {
      EXPECT_FALSE(arbiter.ControllerPriority()) << s.name << ", step " << n;
    } else if (got) {
      EXPECT_EQ(arbiter.ControllerPriority(), got->priority) << s.name << ", step " << n;
    }
    // Asked at the step's own time: whenever some desk is live, one must be in control, and the
    // other way round.
    EXPECT_EQ(arbiter.AnyLive(step.t), step.control != '-') << s.name << ", step " << n;
  }
}

TEST(SacnArbiter, PriorityTerminationAndTimeout) {
  using K = Kind;
  // The timeout includes its limit: at 2499 ms a desk last heard at 0 is kept, at 2500 it is gone.
  // Only levels that can be acted on renew a desk's time, so in the last scenario packets at 1000
  // and 2000 of the other kinds do not save levels from 0. Among equals the order of arrival
  // decides, not the order in the desk list: B, heard at 10, comes before A, heard at 20. A desk
  // that lowers its priority hands over through its own packet, whose answer is then B's stored
  // levels.
  const Scenario scenarios[] = {
      {"a single desk",
       {{'A', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'}, {25, 'A', K::Levels, 11, 'A', 'A'}}},
      {"higher priority takes over at once",
       {{'A', 100}, {'B', 120}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'B', K::Levels, 20, 'B', 'B'},
        {20, 'A', K::Levels, 11, '-', 'B'},
        {30, 'B', K::Levels, 21, 'B', 'B'}}},
      {"a desk raising its priority to equal the one in control does not take over",
       {{'A', 50}, {'B', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'B', K::Levels, 20, 'B', 'B'},
        {15, 'A', K::Priority, 100, '-', 'B'},
        {20, 'A', K::Levels, 11, '-', 'B'},
        {30, 'B', K::Levels, 21, 'B', 'B'}}},
      {"after the higher desk goes, the longest-standing of equals takes over",
       {{'A', 100}, {'B', 100}, {'C', 150}},
       {{0, 'C', K::Levels, 30, 'C', 'C'},
        {10, 'B', K::Levels, 20, '-', 'C'},
        {20, 'A', K::Levels, 10, '-', 'C'},
        {30, 'C', K::Terminate, 0, 'B', 'B'}}},
      {"lower priority never takes over",
       {{'A', 100}, {'B', 99}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'B', K::Levels, 20, '-', 'A'},
        {20, 'A', K::Levels, 11, 'A', 'A'}}},
      {"equal priority: the desk in control keeps it",
       {{'A', 100}, {'B', 100}},
       {{0, 'B', K::Levels, 20, 'B', 'B'},
        {10, 'A', K::Levels, 10, '-', 'B'},
        {20, 'A', K::Levels, 11, '-', 'B'},
        {30, 'B', K::Levels, 21, 'B', 'B'}}},
      {"termination hands over at once with the other desk's last levels",
       {{'A', 100}, {'B', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'B', K::Levels, 20, '-', 'A'},
        {20, 'A', K::Terminate, 0, 'B', 'B'},
        {21, 'A', K::Terminate, 0, '-', 'B'},  // its second and third copies
        {22, 'A', K::Terminate, 0, '-', 'B'}}},
      {"the higher desk terminates, the lower takes over",
       {{'A', 100}, {'B', 150}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'B', K::Levels, 20, 'B', 'B'},
        {20, 'A', K::Levels, 11, '-', 'B'},
        {30, 'B', K::Terminate, 0, 'A', 'A'}}},
      {"the last desk terminates: nobody in control",
       {{'A', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'}, {10, 'A', K::Terminate, 0, '-', '-'}}},
      {"a terminated desk that starts again is a new stream",
       {{'A', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'A', K::Terminate, 0, '-', '-'},
        {20, 'A', K::Levels, 12, 'A', 'A'}}},
      {"a terminated packet's levels are never acted on",
       {{'A', 100}, {'B', 200}},
       {{0, 'A', K::Levels, 10, 'A', 'A'}, {10, 'B', K::Terminate, 99, '-', 'A'}}},
      {"silent for 2.5 s: the other desk takes over",
       {{'A', 150}, {'B', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {100, 'B', K::Levels, 20, '-', 'A'},
        {2000, 'B', K::Levels, 21, '-', 'A'},
        {2499, '-', K::Expire, 0, '-', 'A'},
        {2500, '-', K::Expire, 0, 'B', 'B'},
        {2510, 'B', K::Levels, 22, 'B', 'B'}}},
      {"silent for 2.5 s, noticed by the other desk's packet",
       {{'A', 150}, {'B', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {100, 'B', K::Levels, 20, '-', 'A'},
        {2600, 'B', K::Levels, 21, 'B', 'B'}}},
      {"the only desk silent: nobody",
       {{'A', 100}},
       {{1000, 'A', K::Levels, 10, 'A', 'A'},
        {3499, '-', K::Expire, 0, '-', 'A'},
        {3500, '-', K::Expire, 0, '-', '-'},
        {3600, 'A', K::Levels, 11, 'A', 'A'}}},
      {"the desk in control lowers its priority",
       {{'A', 150}, {'B', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'B', K::Levels, 20, '-', 'A'},
        {15, 'A', K::Priority, 50, '-', 'A'},
        {20, 'A', K::Levels, 11, 'B', 'B'},
        {30, 'A', K::Levels, 12, '-', 'B'}}},
      {"preview data never takes control",
       {{'A', 100}, {'B', 200}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'B', K::Preview, 20, '-', 'A'},
        {20, 'A', K::Levels, 11, 'A', 'A'}}},
      {"preview data alone is no data",
       {{'A', 100}},
       {{0, 'A', K::Preview, 10, '-', '-'}, {10, 'A', K::Preview, 11, '-', '-'}}},
      {"other START codes never take control",
       {{'A', 100}, {'B', 200}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {10, 'B', K::OtherStartCode, 20, '-', 'A'},
        {20, 'A', K::Levels, 11, 'A', 'A'}}},
      {"levels older than 2.5 s lose control though other START codes keep coming",
       {{'A', 100}},
       {{0, 'A', K::Levels, 10, 'A', 'A'},
        {1000, 'A', K::OtherStartCode, 99, '-', 'A'},
        {2000, 'A', K::Preview, 98, '-', 'A'},
        {2500, 'A', K::OtherStartCode, 97, '-', '-'},
        {2600, 'A', K::Levels, 11, 'A', 'A'}}},
  };
  for (const Scenario& s : scenarios) Play(s);
}

TEST(SacnArbiter, UntrackedTerminationAndOtherUniverses) {
  SacnArbiter arbiter(kUniverse);
  Desk a{'A'};
  // Sequence 1 from a source the arbiter has never heard. There is no stream to end, so it must
  // not be entered in the table either.
  SacnPacket end = a.Next(1);
  end.terminated = true;
  EXPECT_FALSE(arbiter.Offer(end, 0));
  EXPECT_EQ(arbiter.SourceCount(), 0u);

  // A good packet for universe 8 while the arbiter listens to 7: it is dropped before its source
  // is tracked. It is kept and offered again after the switch below.
  SacnPacket other = a.Next(2);
  other.universe = kUniverse + 1;
  EXPECT_FALSE(arbiter.Offer(other, 0));
  EXPECT_EQ(arbiter.SourceCount(), 0u);

  ASSERT_TRUE(arbiter.Offer(a.Next(3), 0));
  // Changing the universe empties the table and drops the controller, since levels received for
  // the old universe mean nothing on the new one.
  arbiter.SetUniverse(kUniverse + 1);
  EXPECT_EQ(arbiter.SourceCount(), 0u);
  EXPECT_FALSE(arbiter.Controller());
  EXPECT_TRUE(arbiter.Offer(other, 0));  // its sequence is older, but the source is new here
}

TEST(SacnArbiter, ForgottenAfterTheTimeout) {
  SacnArbiter arbiter(kUniverse);
  Desk a{'A'};
  ASSERT_TRUE(arbiter.Offer(a.Next(1), 0));
  EXPECT_FALSE(arbiter.Expire(2499));
  EXPECT_EQ(arbiter.SourceCount(), 1u);
  // Same answer as at 2499 ms but for another reason: there the desk was still live, here it is
  // dropped and no other can take over. The source count tells the two apart.
  EXPECT_FALSE(arbiter.Expire(2500));
  EXPECT_EQ(arbiter.SourceCount(), 0u);
  EXPECT_FALSE(arbiter.Controller());

  // Back after a silence nobody checked for: a new stream, and control taken anew.
  ASSERT_TRUE(arbiter.Offer(a.Next(2), 10000));
  // 2600 ms after the last packet, with no Expire in between, so Offer has to apply the timeout
  // itself. Otherwise the desk would appear never to have left.
  const auto back = arbiter.Offer(a.Next(3), 12600);
  ASSERT_TRUE(back);
  // Set on the packet with which a source gains control, even if the same source held it before
  // the silence, and clear on the packets that follow.
  EXPECT_TRUE(back->takeover);
  const auto next = arbiter.Offer(a.Next(4), 12610);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->takeover);
}

// A clock that steps back (or an absurd one) neither expires a source nor overflows.
TEST(SacnArbiter, ClockExtremes) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  SacnArbiter arbiter(kUniverse);
  Desk a{'A'};
  ASSERT_TRUE(arbiter.Offer(a.Next(1), 1000));
  EXPECT_TRUE(arbiter.AnyLive(0));
  // The age would be kMin - 1000, which does not fit in 64 bits, and signed overflow is undefined
  // in C++. A time before the last packet has to count as no age at all.
  EXPECT_TRUE(arbiter.AnyLive(kMin));
  EXPECT_FALSE(arbiter.AnyLive(kMax));
  // Accepted although the clock went back, because the sequence number moved on by one. From kMin
  // to kMax the plain difference is 2^64 - 1; wrapped, it would be -1 and look like a clock that
  // stepped back, leaving the source live for good.
  ASSERT_TRUE(arbiter.Offer(a.Next(2), kMin));
  EXPECT_FALSE(arbiter.AnyLive(kMax));
  EXPECT_FALSE(arbiter.Expire(kMax));
  EXPECT_EQ(arbiter.SourceCount(), 0u);
}

// A flood of made-up sources: the table stays bounded, the desk in control stays in control, and
// a flood below a backup desk's priority cannot push it out.
TEST(SacnArbiter, BoundedSources) {
  SacnArbiter arbiter(kUniverse);
  Desk main{'M', 150};
  Desk backup{'B', 120};
  ASSERT_TRUE(arbiter.Offer(main.Next(1), 0));
  // Refused control but still tracked, and that place in the table is what the flood below tries
  // to take. All times in this test stay under 2500 ms, so no source leaves by timeout.
  ASSERT_FALSE(arbiter.Offer(backup.Next(2), 0));
  Bytes levels = {7};
  // The index is spread over two CID bytes, giving a different source for each value up to 65535:
  // 1000 = 0x3e8 becomes 0xe8, 0x03. Each fake sends a single packet, so its sequence number can
  // stay at the default.
  auto fake = [&](int i, std::uint8_t priority) {
    SacnPacket p;
    p.cid = CidOf('f');
    p.cid[1] = static_cast<std::uint8_t>(i);
    p.cid[2] = static_cast<std::uint8_t>(i >> 8);
    p.priority = priority;
    p.universe = kUniverse;
    p.values = levels;
    return p;
  };
  // At the backup's priority or below: fakes replace older fakes, or are turned away.
  for (int i = 0; i < 500; ++i) arbiter.Offer(fake(i, 100), 10 + i);
  EXPECT_EQ(arbiter.SourceCount(), kMaxSources);
  EXPECT_EQ(arbiter.Refused(), 0u);
  // By now the rest of the table is fakes of priority 100, next to the desks at 120 and 150. A
  // newcomer at 90 outranks none of them, so all 100 are turned away and counted.
  for (int i = 500; i < 600; ++i) arbiter.Offer(fake(i, 90), 10 + i);
  EXPECT_EQ(arbiter.SourceCount(), kMaxSources);
  EXPECT_EQ(arbiter.Refused(), 100u);
  // Terminations from sources not tracked take no place from anyone.
  for (int i = 600; i < 610; ++i) {
    // Priority 200 would win a place, and even control, if the termination flag were looked at too
    // late. These packets are not counted as refused either.
    SacnPacket p = fake(i, 200);
    p.terminated = true;
    arbiter.Offer(p, 10 + i);
  }
  EXPECT_EQ(arbiter.SourceCount(), kMaxSources);
  EXPECT_EQ(arbiter.Refused(), 100u);
  EXPECT_EQ(Who(arbiter.Controller()), 'M');
  // The main desk goes: the backup, still tracked, takes over.
  SacnPacket end = main.Next(0);
  end.terminated = true;
  // Sequence 2 follows the main desk's 1, so the termination is accepted. The backup's 120 beats
  // the fakes' 100, and its levels from time 0 are handed over without a new packet from it.
  const auto got = arbiter.Offer(end, 600);
  ASSERT_TRUE(got);
  EXPECT_EQ(Who(got->cid), 'B');

  // A flood at a higher priority wins control, as it should (source control is the defence
  // against that); the first of it then keeps control while the rest replace each other.
  for (int i = 0; i < 500; ++i) arbiter.Offer(fake(1000 + i, 200), 700 + i);
  EXPECT_EQ(arbiter.SourceCount(), kMaxSources);
  // Building the fake again gives the same CID, as it depends on the index alone.
  EXPECT_EQ(arbiter.Controller(), fake(1000, 200).cid);
}

}  // namespace
}  // namespace kt::sacn
