// ArtPoll, ArtAddress and ArtPollReply parsing, the ArtAddress programming rules and the
// ArtPollReply builder. The input is a datagram; it is also read with the ArtPoll and ArtAddress
// headers put in front, so that every run reaches the fields, and its bytes make up a node state
// for the builder.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/ArtNetNode.h"

namespace {

namespace an = kt::artnet;
using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_artnet_node: invariant broken: %s\n", what);
  std::abort();
}

bool Header(Span d, std::uint8_t opLow, std::uint8_t opHigh) {
  static const char kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
  return d.size() >= 10 && std::memcmp(d.data(), kId, 8) == 0 && d[8] == opLow && d[9] == opHigh;
}

unsigned At(Span d, std::size_t i) {
  return i < d.size() ? d[i] : 0u;
}

// A name field as the document defines it: bytes up to the NUL, within the field.
std::string Field(Span d, std::size_t at, std::size_t size) {
  std::string s;
  for (std::size_t i = at; i < at + size - 1 && d[i] != 0; ++i) {
    s += (d[i] < 32 || d[i] == 127) ? ' ' : static_cast<char>(d[i]);
  }
  return s;
}

void CheckName(const std::string& name, std::size_t field) {
  Check(name.size() < field, "a name fits its field with the NUL");
  Check(name.find('\0') == std::string::npos, "no NUL inside a name");
  for (unsigned char c : name) Check(c >= 32 && c != 127, "no control character in a name");
}

void CheckPoll(Span d) {
  const auto poll = an::ParseArtPoll(d);
  const bool ok = d.size() >= 14 && Header(d, 0x00, 0x20);
  Check(poll.has_value() == ok, "ArtPoll: accepted exactly from 14 bytes with ID and OpCode");
  if (!poll) return;
  Check(poll->flags == d[12] && poll->diagPriority == d[13], "ArtPoll: flags and priority");
  const unsigned top = At(d, 14) << 8 | At(d, 15);
  const unsigned bottom = At(d, 16) << 8 | At(d, 17);
  const bool longEnough = d.size() >= 18;
  Check(poll->targetTop == (longEnough ? top : 0u), "ArtPoll: top, high byte first");
  Check(poll->targetBottom == (longEnough ? bottom : 0u), "ArtPoll: bottom, high byte first");
  for (unsigned ours : {0u, 1u, top, bottom, top + 1, bottom - 1, 0x7fffu, 0x8000u | bottom}) {
    const unsigned pa = ours & 0x7fff;
    const bool want = !(d[12] & 0x20) || (longEnough ? bottom <= pa && pa <= top : pa == 0);
    Check(an::WantsReply(*poll, static_cast<std::uint16_t>(ours)) == want,
          "ArtPoll: targeted mode");
  }
}

void CheckAddress(Span d, Span state) {
  const auto a = an::ParseArtAddress(d);
  const bool ok = d.size() >= 107 && Header(d, 0x00, 0x60);
  Check(a.has_value() == ok, "ArtAddress: accepted exactly from 107 bytes with ID and OpCode");
  if (!a) return;
  CheckName(a->shortName, 18);
  CheckName(a->longName, 64);
  Check(a->shortName == Field(d, 14, 18), "ArtAddress: short name");
  Check(a->longName == Field(d, 32, 64), "ArtAddress: long name");
  Check(a->netSwitch == d[12] && a->bindIndex == d[13] && a->subSwitch == d[104] &&
            a->acnPriority == d[105] && a->command == d[106] && a->swOut[0] == d[100] &&
            a->swIn[3] == d[99],
        "ArtAddress: fields at their offsets");

  const unsigned start = At(state, 0) << 8 | At(state, 1);
  const unsigned def = At(state, 2) << 8 | At(state, 3);
  an::NodeProgramming node{static_cast<std::uint16_t>(start), "old short", "old long"};
  const an::NodeProgramming before = node;
  const auto result = an::ApplyArtAddress(*a, node, static_cast<std::uint16_t>(def));
  if (d[13] > 1) {
    Check(!result.forUs && !result.Changed() && node.portAddress == before.portAddress &&
              node.shortName == before.shortName && node.longName == before.longName,
          "another BindIndex changes nothing");
    return;
  }
  Check(node.portAddress <= 0x7fff, "programmed Port-Address has 15 bits");
  CheckName(node.shortName, 18);
  CheckName(node.longName, 64);
  // Each part: bit 7 programs, zero resets, anything else keeps.
  auto part = [&](unsigned value, unsigned mask, unsigned shift) {
    if (value & 0x80) return (value << shift) & mask;
    if (value == 0) return def & mask;
    return start & mask;
  };
  const unsigned want = part(d[12], 0x7f00, 8) | part(d[104], 0x00f0, 4) | part(d[100], 0x000f, 0);
  Check(node.portAddress == want, "Port-Address programming");
  Check(result.portAddressChanged == (want != start), "Port-Address change reported");
  Check(node.shortName == (d[14] ? Field(d, 14, 18) : before.shortName), "short name rule");
  Check(node.longName == (d[32] ? Field(d, 32, 64) : before.longName), "long name rule");
}

void CheckReplyParse(Span d) {
  const auto r = an::ParseArtPollReply(d);
  Check(r.has_value() == (d.size() >= 207 && Header(d, 0x00, 0x21)),
        "ArtPollReply: accepted exactly from 207 bytes with ID and OpCode");
  if (!r) return;
  CheckName(r->shortName, 18);
  CheckName(r->longName, 64);
  CheckName(r->nodeReport, 64);
  Check(r->OutputPortAddress(0) <= 0x7fff, "reply Port-Address has 15 bits");
}

// The text the builder must have written into a field: cut to fit with its NUL, never inside a
// UTF-8 character, then read back up to the first NUL.
std::string Expected(const std::string& text, std::size_t field) {
  std::size_t n = std::min(text.size(), field - 1);
  if (text.size() > n) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  }
  const std::string cut = text.substr(0, n);
  std::string s;
  for (unsigned char c : cut.substr(0, cut.find('\0'))) {
    s += (c < 32 || c == 127) ? ' ' : static_cast<char>(c);
  }
  return s;
}

void CheckReplyBuild(Span d) {
  an::NodeState s;
  s.ipv4 = At(d, 0) << 24 | At(d, 1) << 16 | At(d, 2) << 8 | At(d, 3);
  s.portAddress = static_cast<std::uint16_t>(At(d, 4) << 8 | At(d, 5));
  s.reportCounter = static_cast<std::uint16_t>(At(d, 6) << 8 | At(d, 7));
  s.reportCode = static_cast<std::uint16_t>(At(d, 8) << 8 | At(d, 9));
  const unsigned bits = At(d, 10);
  s.receivingData = bits & 1;
  s.sacnSelected = bits & 2;
  s.protocolSwitchable = bits & 4;
  s.indicators = static_cast<an::Indicators>(bits >> 3 & 3);
  s.authority = static_cast<an::AddressAuthority>((bits >> 5 & 3) % 3);
  for (std::size_t i = 0; i < 6; ++i) s.mac[i] = static_cast<std::uint8_t>(At(d, 11 + i));
  // Three texts of any bytes and length from the rest.
  const std::size_t rest = std::min<std::size_t>(d.size(), 17);
  std::string text(reinterpret_cast<const char*>(d.data()) + rest, d.size() - rest);
  const std::size_t third = text.size() / 3;
  s.shortName = text.substr(0, third);
  s.longName = text.substr(third, third);
  s.nodeReport = text.substr(2 * third);

  const auto reply = an::BuildArtPollReply(s);
  Check(reply.size() == 239, "reply is 239 bytes");
  Check(reply[43] == 0 && reply[107] == 0 && reply[171] == 0, "text fields end in a NUL");
  Check(reply[14] == 0x36 && reply[15] == 0x19, "port 0x1936 low byte first");
  Check(reply[200] == 0x02 && reply[173] == 1 && reply[174] == 0x80 && reply[211] == 1,
        "StMedia, one output port, BindIndex 1");
  Check((reply[212] & 0x08) != 0, "Status2 claims 15-bit Port-Addresses");
  const auto r = an::ParseArtPollReply(reply);
  Check(r.has_value(), "the reply parses");
  Check(r->ipv4 == s.ipv4 && r->bindIpv4 == s.ipv4, "address and BindIp");
  Check(r->OutputPortAddress(0) == (s.portAddress & 0x7fff), "Port-Address round trip");
  Check(r->mac == s.mac, "MAC round trip");
  Check(r->shortName == Expected(s.shortName, 18), "short name written as cut");
  Check(r->longName == Expected(s.longName, 64), "long name written as cut");
  const std::string report = an::FormatNodeReport(s.reportCode, s.reportCounter, s.nodeReport);
  Check(report.size() <= 63, "report fits");
  char head[32];
  std::snprintf(head, sizeof head, "#%04X [%04u] ", static_cast<unsigned>(s.reportCode),
                static_cast<unsigned>(s.reportCounter % 10000));
  Check(report.compare(0, std::strlen(head), head) == 0, "report starts #xxxx [count]");
  Check(r->nodeReport == Expected(report, 64), "report written as cut");
  Check(((r->goodOutputA[0] & 0x80) != 0) == s.receivingData &&
            ((r->goodOutputA[0] & 0x01) != 0) == s.sacnSelected,
        "GoodOutputA bits");
}

Bytes WithHeader(std::uint8_t opHigh, Span body, std::size_t size) {
  Bytes b = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, opHigh};
  b.insert(b.end(), body.begin(), body.end());
  if (b.size() < size) b.resize(size, 0);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Span d(data, size);
  CheckPoll(d);
  CheckAddress(d, d);
  CheckReplyParse(d);
  CheckReplyBuild(d);
  // The same bytes as the body of each packet, so the fields are reached on every run.
  CheckPoll(WithHeader(0x20, d, 0));
  const Bytes address = WithHeader(0x60, d, 107);
  CheckAddress(address, d.size() > 107 ? d.subspan(107) : d);
  CheckReplyParse(WithHeader(0x21, d, 0));
  return 0;
}
