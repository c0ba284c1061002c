/*
 * Turns the group's messages into datagrams and back. Every Build function has Start write the
 * same 20-byte header (magic, version, kind, group, sender) and then appends its own fields; Parse
 * reads them back from fixed offsets. The two sides share no layout table, so a field that is
 * moved or resized in one must be changed in the other too. Numbers go highest byte first,
 * whatever the machine's own order.
 */
#include "sync/GroupMessages.h"

#include <cstring>

namespace kt::sync {
namespace {

// The closing zero is sent and compared as well: the magic fills eight bytes and the version
// follows at offset 8.
constexpr char kMagic[8] = {'K', 'T', '-', 'S', 'Y', 'N', 'C', '\0'};
constexpr std::uint8_t kVersion = 1;

// Each byte pushes the earlier ones up by eight bits: six zeros, then 1 and 2, give 1 * 256 + 2 =
// 258.
std::uint64_t ReadU64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Negative times survive the trip as two's complement: -1 travels as eight bytes of 255.
std::int64_t ReadI64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(ReadU64(p));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> Start(Kind kind, std::uint16_t group, std::uint64_t sender,
                                std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  out.insert(out.end(), kMagic, kMagic + sizeof kMagic);
  out.push_back(kVersion);
  out.push_back(static_cast<std::uint8_t>(kind));
  out.push_back(static_cast<std::uint8_t>(group >> 8));
  out.push_back(static_cast<std::uint8_t>(group));
  PutU64(out, sender);
  return out;
}

}  // namespace

// Gives a message only when header and body are both complete; just the body that matches
// header.kind is filled in. Bytes beyond the expected size are ignored, not refused.
std::optional<Message> Parse(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
      data[8] != kVersion)
    return std::nullopt;
  Message m;
  m.header.group = static_cast<std::uint16_t>(data[10] << 8 | data[11]);
  m.header.sender = ReadU64(data + 12);
  if (m.header.group == 0 || m.header.sender == 0) return std::nullopt;
  switch (data[9]) {
    case static_cast<std::uint8_t>(Kind::Presence):
      if (size < kPresenceSize) return std::nullopt;
      m.header.kind = Kind::Presence;
      // Bit 0 is ready and bit 1 is leading, so 3 means both; the other bits are not looked at.
      m.presence.ready = (data[20] & 1) != 0;
      m.presence.leading = (data[20] & 2) != 0;
      return m;
    case static_cast<std::uint8_t>(Kind::TimeRequest):
      if (size < kRequestSize) return std::nullopt;
      m.header.kind = Kind::TimeRequest;
      m.request.t1 = ReadI64(data + 20);
      return m;
    case static_cast<std::uint8_t>(Kind::TimeReply):
      if (size < kReplySize) return std::nullopt;
      m.header.kind = Kind::TimeReply;
      m.reply.requester = ReadU64(data + 20);
      m.reply.t1 = ReadI64(data + 28);
      m.reply.t2 = ReadI64(data + 36);
      m.reply.t3 = ReadI64(data + 44);
      return m;
    case static_cast<std::uint8_t>(Kind::Run):
      if (size < kRunSize) return std::nullopt;
      m.header.kind = Kind::Run;
      m.run.clip = static_cast<std::uint16_t>(data[20] << 8 | data[21]);
      m.run.paused = (data[22] & 1) != 0;
      m.run.looping = (data[22] & 2) != 0;
      // The flags take a single byte, so the times start at the odd offset 23. They are read byte
      // by byte, which needs no alignment.
      m.run.startUs = ReadI64(data + 23);
      m.run.lengthUs = ReadI64(data + 31);
      return m;
    default:
      return std::nullopt;
  }
}

std::vector<std::uint8_t> BuildPresence(std::uint16_t group, std::uint64_t sender,
                                        const Presence& presence) {
  auto out = Start(Kind::Presence, group, sender, kPresenceSize);
  out.push_back(static_cast<std::uint8_t>((presence.ready ? 1 : 0) | (presence.leading ? 2 : 0)));
  PutU64(out, 0);  // reserved
  return out;
}

std::vector<std::uint8_t> BuildRequest(std::uint16_t group, std::uint64_t sender,
                                       const TimeRequest& request) {
  auto out = Start(Kind::TimeRequest, group, sender, kRequestSize);
  PutU64(out, static_cast<std::uint64_t>(request.t1));
  return out;
}

// The requester and its t1 go back unchanged: by them the asker tells that the reply is its own
// and which request it answers.
std::vector<std::uint8_t> BuildReply(std::uint16_t group, std::uint64_t sender,
                                     const TimeReply& reply) {
  auto out = Start(Kind::TimeReply, group, sender, kReplySize);
  PutU64(out, reply.requester);
  PutU64(out, static_cast<std::uint64_t>(reply.t1));
  PutU64(out, static_cast<std::uint64_t>(reply.t2));
  PutU64(out, static_cast<std::uint64_t>(reply.t3));
  return out;
}

// Clip at 20, flags at 22, start at 23 and length at 31, which makes 39 bytes in all.
std::vector<std::uint8_t> BuildRun(std::uint16_t group, std::uint64_t sender, const Run& run) {
  auto out = Start(Kind::Run, group, sender, kRunSize);
  out.push_back(static_cast<std::uint8_t>(run.clip >> 8));
  out.push_back(static_cast<std::uint8_t>(run.clip));
  out.push_back(static_cast<std::uint8_t>((run.paused ? 1 : 0) | (run.looping ? 2 : 0)));
  PutU64(out, static_cast<std::uint64_t>(run.startUs));
  PutU64(out, static_cast<std::uint64_t>(run.lengthUs));
  return out;
}

}  // namespace kt::sync
