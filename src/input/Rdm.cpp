#include "input/Rdm.h"

#include <algorithm>
#include <cstdio>

namespace kt::rdm {
namespace {

Uid GetUid(std::span<const std::uint8_t> d, std::size_t at) {
  return {static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]),
          std::uint32_t{d[at + 2]} << 24 | std::uint32_t{d[at + 3]} << 16 |
              std::uint32_t{d[at + 4]} << 8 | d[at + 5]};
}

void PutUid(std::vector<std::uint8_t>& out, const Uid& uid) {
  out.push_back(static_cast<std::uint8_t>(uid.manufacturer >> 8));
  out.push_back(static_cast<std::uint8_t>(uid.manufacturer));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(uid.device >> shift));
  }
}

}  // namespace

std::string Uid::ToString() const {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%08x", static_cast<unsigned>(manufacturer),
                static_cast<unsigned>(device));
  return text;
}

std::uint16_t Checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum);
}

std::optional<Message> ParseMessage(std::span<const std::uint8_t> d) {
  if (d.size() < kHeaderSize + 2 || d[0] != kStartCode || d[1] != kSubStartCode) {
    return std::nullopt;
  }
  const std::size_t length = d[2];
  if (length < kHeaderSize || d.size() < length + 2 || d[23] != length - kHeaderSize) {
    return std::nullopt;
  }
  const std::uint16_t sum = static_cast<std::uint16_t>(d[length] << 8 | d[length + 1]);
  if (Checksum(d.first(length)) != sum) return std::nullopt;
  Message m;
  m.destination = GetUid(d, 3);
  m.source = GetUid(d, 9);
  m.transaction = d[15];
  m.portOrResponseType = d[16];
  m.messageCount = d[17];
  m.subDevice = static_cast<std::uint16_t>(d[18] << 8 | d[19]);
  m.commandClass = d[20];
  m.pid = static_cast<std::uint16_t>(d[21] << 8 | d[22]);
  m.data.assign(d.begin() + kHeaderSize, d.begin() + static_cast<std::ptrdiff_t>(length));
  return m;
}

std::vector<std::uint8_t> BuildMessage(const Message& m) {
  const std::size_t dataSize = std::min(m.data.size(), kMaxParameterData);
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + dataSize + 2);
  out.push_back(kStartCode);
  out.push_back(kSubStartCode);
  out.push_back(static_cast<std::uint8_t>(kHeaderSize + dataSize));
  PutUid(out, m.destination);
  PutUid(out, m.source);
  out.push_back(m.transaction);
  out.push_back(m.portOrResponseType);
  out.push_back(m.messageCount);
  out.push_back(static_cast<std::uint8_t>(m.subDevice >> 8));
  out.push_back(static_cast<std::uint8_t>(m.subDevice));
  out.push_back(m.commandClass);
  out.push_back(static_cast<std::uint8_t>(m.pid >> 8));
  out.push_back(static_cast<std::uint8_t>(m.pid));
  out.push_back(static_cast<std::uint8_t>(dataSize));
  out.insert(out.end(), m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(dataSize));
  const std::uint16_t sum = Checksum(out);
  out.push_back(static_cast<std::uint8_t>(sum >> 8));
  out.push_back(static_cast<std::uint8_t>(sum));
  return out;
}

}  // namespace kt::rdm
