#include "input/ArtNetNode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kt::artnet {
namespace {

constexpr std::uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr std::uint16_t kPort = 0x1936;

bool HasHeader(std::span<const std::uint8_t> d, std::uint16_t opcode, std::size_t minSize) {
  return d.size() >= minSize && std::memcmp(d.data(), kId, sizeof kId) == 0 &&
         d[8] == (opcode & 0xff) && d[9] == (opcode >> 8);
}

std::uint16_t Big16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

std::uint32_t Big32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
         std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

void PutBig32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// At most `max` bytes of `text`, never ending inside a UTF-8 sequence: host names and names
// typed into CONFIG need not be ASCII.
std::size_t Fit(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return n;
}

// A NUL-terminated string field; the last byte stays NUL.
void PutString(std::uint8_t* field, std::size_t fieldSize, const std::string& text) {
  std::memcpy(field, text.data(), Fit(text, fieldSize - 1));
}

// The text up to the first NUL, at most fieldSize - 1 bytes, so that it fits back into the same
// field with its terminator. Control characters become spaces: the names end up in the settings
// file and on the identify picture.
std::string GetString(std::span<const std::uint8_t> d, std::size_t at, std::size_t fieldSize) {
  std::string s;
  for (std::size_t i = 0; i + 1 < fieldSize && d[at + i] != 0; ++i) {
    const std::uint8_t c = d[at + i];
    s.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
  }
  return s;
}

void PutHeader(std::uint8_t* out, std::uint16_t opcode) {
  std::memcpy(out, kId, sizeof kId);
  out[8] = opcode & 0xff;
  out[9] = opcode >> 8;
}

}  // namespace

std::optional<ArtPoll> ParseArtPoll(std::span<const std::uint8_t> d) {
  if (!HasHeader(d, kOpPoll, kPollMinSize)) return std::nullopt;
  ArtPoll p;
  p.protocolVersion = Big16(d, 10);
  p.flags = d[12];
  p.diagPriority = d[13];
  if (d.size() >= kPollTargetedSize) {
    p.targetTop = Big16(d, 14);
    p.targetBottom = Big16(d, 16);
  }
  if (d.size() >= kPollFullSize) {
    p.estaManufacturer = Big16(d, 18);
    p.oem = Big16(d, 20);
  }
  return p;
}

bool WantsReply(const ArtPoll& poll, std::uint16_t portAddress) {
  if (!poll.Targeted()) return true;
  const std::uint16_t ours = portAddress & kMaxPortAddress;
  return poll.targetBottom <= ours && ours <= poll.targetTop;
}

std::vector<std::uint8_t> BuildArtPoll(std::uint8_t flags, std::uint16_t targetTop,
                                       std::uint16_t targetBottom) {
  std::vector<std::uint8_t> out(kPollFullSize, 0);
  PutHeader(out.data(), kOpPoll);
  out[11] = kProtocolVersion;
  out[12] = flags;
  out[14] = static_cast<std::uint8_t>(targetTop >> 8);
  out[15] = static_cast<std::uint8_t>(targetTop);
  out[16] = static_cast<std::uint8_t>(targetBottom >> 8);
  out[17] = static_cast<std::uint8_t>(targetBottom);
  out[18] = kEstaNone >> 8;
  out[19] = kEstaNone & 0xff;
  out[20] = kOemUnknown >> 8;
  out[21] = kOemUnknown & 0xff;
  return out;
}

std::string FormatNodeReport(std::uint16_t code, std::uint16_t counter, const std::string& text) {
  char head[32];
  std::snprintf(head, sizeof head, "#%04X [%04u] ", static_cast<unsigned>(code),
                static_cast<unsigned>(counter % 10000));
  // Only the text is cut, so that bytes that are not UTF-8 cannot eat into the "#xxxx [count] ".
  const std::string prefix = head;
  return prefix + text.substr(0, Fit(text, kNodeReportField - 1 - prefix.size()));
}

std::array<std::uint8_t, kPollReplySize> BuildArtPollReply(const NodeState& s) {
  std::array<std::uint8_t, kPollReplySize> out{};
  std::uint8_t* o = out.data();
  const PortAddressParts port = DecomposePortAddress(s.portAddress);
  PutHeader(o, kOpPollReply);
  PutBig32(o + 10, s.ipv4);
  o[14] = kPort & 0xff;  // the one little-endian field besides the OpCode
  o[15] = kPort >> 8;
  o[16] = static_cast<std::uint8_t>(s.firmwareVersion >> 8);
  o[17] = static_cast<std::uint8_t>(s.firmwareVersion);
  o[18] = port.net;
  o[19] = port.subNet;
  o[20] = kOemUnknown >> 8;
  o[21] = kOemUnknown & 0xff;
  o[22] = 0;  // no UBEA
  o[23] =
      static_cast<std::uint8_t>(static_cast<int>(s.indicators) << 6 |
                                static_cast<int>(s.authority) << 4 | (s.rdmSupported ? 0x02 : 0));
  o[24] = kEstaNone & 0xff;  // EstaManLo comes first
  o[25] = kEstaNone >> 8;
  PutString(o + 26, kShortNameField, s.shortName);
  PutString(o + 44, kLongNameField, s.longName);
  PutString(o + 108, kNodeReportField,
            FormatNodeReport(s.reportCode, s.reportCounter, s.nodeReport));
  o[172] = 0;
  o[173] = 1;               // NumPorts
  o[174] = kPortOutputDmx;  // PortTypes[0]
  o[182] = static_cast<std::uint8_t>((s.receivingData ? 0x80 : 0) | (s.sacnSelected ? 0x01 : 0));
  o[190] = port.universe;  // SwOut[0]
  o[200] = kStyleMedia;
  std::copy(s.mac.begin(), s.mac.end(), o + 201);
  PutBig32(o + 207, s.ipv4);  // BindIp: we are our own root
  o[211] = 1;                 // BindIndex
  o[212] = static_cast<std::uint8_t>(0x08 | (s.protocolSwitchable ? 0x10 : 0));
  // GoodOutputB[0]: RDM disabled unless supported; no discovery runs, background or otherwise:
  // the one device behind the port is the player itself.
  o[213] = static_cast<std::uint8_t>((s.rdmSupported ? 0 : 0x80) | 0x20 | 0x10);
  // Status3 0: on loss of data the player holds what it shows. The rest stays zero.
  return out;
}

std::optional<PollReply> ParseArtPollReply(std::span<const std::uint8_t> d) {
  if (!HasHeader(d, kOpPollReply, kPollReplyMinSize)) return std::nullopt;
  PollReply r;
  r.ipv4 = Big32(d, 10);
  r.firmwareVersion = Big16(d, 16);
  r.netSwitch = d[18] & 0x7f;
  r.subSwitch = d[19] & 0x0f;
  r.oem = Big16(d, 20);
  r.status1 = d[23];
  r.estaManufacturer = static_cast<std::uint16_t>(d[25] << 8 | d[24]);
  r.shortName = GetString(d, 26, kShortNameField);
  r.longName = GetString(d, 44, kLongNameField);
  r.nodeReport = GetString(d, 108, kNodeReportField);
  r.numPorts = d[173];
  for (std::size_t i = 0; i < 4; ++i) {
    r.portTypes[i] = d[174 + i];
    r.goodOutputA[i] = d[182 + i];
    r.swIn[i] = d[186 + i] & 0x0f;
    r.swOut[i] = d[190 + i] & 0x0f;
  }
  r.style = d[200];
  std::copy_n(d.begin() + 201, 6, r.mac.begin());
  if (d.size() >= 213) {
    r.bindIpv4 = Big32(d, 207);
    r.bindIndex = d[211];
    r.status2 = d[212];
  }
  return r;
}

std::optional<ArtAddress> ParseArtAddress(std::span<const std::uint8_t> d) {
  if (!HasHeader(d, kOpAddress, kAddressSize)) return std::nullopt;
  ArtAddress a;
  a.protocolVersion = Big16(d, 10);
  a.netSwitch = d[12];
  a.bindIndex = d[13];
  a.shortName = GetString(d, 14, kShortNameField);
  a.longName = GetString(d, 32, kLongNameField);
  std::copy_n(d.begin() + 96, 4, a.swIn.begin());
  std::copy_n(d.begin() + 100, 4, a.swOut.begin());
  a.subSwitch = d[104];
  a.acnPriority = d[105];
  a.command = d[106];
  return a;
}

std::vector<std::uint8_t> BuildArtAddress(const ArtAddress& a) {
  std::vector<std::uint8_t> out(kAddressSize, 0);
  std::uint8_t* o = out.data();
  PutHeader(o, kOpAddress);
  o[11] = kProtocolVersion;
  o[12] = a.netSwitch;
  o[13] = a.bindIndex;
  PutString(o + 14, kShortNameField, a.shortName);
  PutString(o + 32, kLongNameField, a.longName);
  std::copy(a.swIn.begin(), a.swIn.end(), o + 96);
  std::copy(a.swOut.begin(), a.swOut.end(), o + 100);
  o[104] = a.subSwitch;
  o[105] = a.acnPriority;
  o[106] = a.command;
  return out;
}

AddressCommand ClassifyCommand(std::uint8_t command) {
  switch (command) {
    case 0x00:
      return AddressCommand::None;
    case 0x02:
      return AddressCommand::LedNormal;
    case 0x03:
      return AddressCommand::LedMute;
    case 0x04:
      return AddressCommand::LedLocate;
    case 0x60:
      return AddressCommand::SelectArtNet;
    case 0x70:
      return AddressCommand::SelectSacn;
    default:
      return AddressCommand::Ignored;
  }
}

namespace {

// One switch of the Port-Address: `value` as the document's programming rule reads it,
// `bits` the part's width, `shift` its place.
std::uint16_t Program(std::uint16_t address, std::uint8_t value, int bits, int shift,
                      std::uint16_t defaultAddress) {
  const auto mask = static_cast<std::uint16_t>(((1 << bits) - 1) << shift);
  std::uint16_t part;
  if (value & kProgram) {
    part = static_cast<std::uint16_t>((value & ((1 << bits) - 1)) << shift);
  } else if (value == 0x00) {
    part = defaultAddress & mask;
  } else {
    return address;
  }
  return static_cast<std::uint16_t>((address & ~mask) | part);
}

}  // namespace

AddressResult ApplyArtAddress(const ArtAddress& a, NodeProgramming& current,
                              std::uint16_t defaultPortAddress) {
  AddressResult result;
  // Values 0 and 1 both mean the root device, and we have nothing else.
  if (a.bindIndex > 1) {
    result.forUs = false;
    return result;
  }
  if (!a.shortName.empty() && a.shortName != current.shortName) {
    current.shortName = a.shortName;
    result.shortNameChanged = true;
  }
  if (!a.longName.empty() && a.longName != current.longName) {
    current.longName = a.longName;
    result.longNameChanged = true;
  }
  // Our one port is output port 0; SwIn and the other ports have nothing to program.
  std::uint16_t address = current.portAddress & kMaxPortAddress;
  address = Program(address, a.netSwitch, 7, 8, defaultPortAddress);
  address = Program(address, a.subSwitch, 4, 4, defaultPortAddress);
  address = Program(address, a.swOut[0], 4, 0, defaultPortAddress);
  if (address != current.portAddress) {
    current.portAddress = address;
    result.portAddressChanged = true;
  }
  result.command = ClassifyCommand(a.command);
  return result;
}

}  // namespace kt::artnet
