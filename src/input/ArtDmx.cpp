/*
 * Recognises and builds ArtDmx and ArtSync datagrams. ParseArtDmx validates a datagram and keeps a
 * view of it, from which Frame later cuts the channel values, so the receive buffer must outlive
 * the parsed packet. The builders return buffers of their own.
 */
#include "input/ArtDmx.h"

#include <algorithm>
#include <cstring>

namespace kt::artnet {
namespace {
constexpr std::uint8_t kId[kIdSize] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
}

DmxFrame ArtDmx::Frame(std::uint32_t sourceIPv4) const {
  DmxFrame f;
  f.protocol = DmxProtocol::ArtNet;
  f.universe = universe;
  f.sourceIPv4 = sourceIPv4;
  // Length may announce more than arrived: 512 in a 118-byte datagram yields 100 values.
  const std::size_t present = datagram.size() > kDataOffset ? datagram.size() - kDataOffset : 0;
  f.values = datagram.subspan(kDataOffset, std::min<std::size_t>(length, present));
  return f;
}

std::optional<ArtDmx> ParseArtDmx(std::span<const std::uint8_t> d) {
  // The size check comes first because all the fixed offsets read below rely on it.
  if (d.size() < kMinPacketSize) return std::nullopt;
  if (std::memcmp(d.data(), kId, kIdSize) != 0) return std::nullopt;
  const std::uint16_t opcode = static_cast<std::uint16_t>(d[8] | (d[9] << 8));
  if (opcode != kOpDmx) return std::nullopt;
  ArtDmx p;
  // The two fields differ in byte order: the universe has its low byte first, Length its high
  // byte, so bytes 2, 0 mean 512.
  p.universe = static_cast<std::uint16_t>(d[15] * 256 + d[14]);
  p.length = static_cast<std::uint16_t>(d[16] * 256 + d[17]);
  if (p.length > kMaxLength) return std::nullopt;
  p.datagram = d;
  return p;
}

bool IsArtSync(std::span<const std::uint8_t> d) {
  return d.size() >= kSyncSize && std::memcmp(d.data(), kId, kIdSize) == 0 &&
         (d[8] | d[9] << 8) == kOpSync;
}

std::vector<std::uint8_t> BuildArtSync() {
  std::vector<std::uint8_t> out(kSyncSize, 0);
  std::memcpy(out.data(), kId, kIdSize);
  out[8] = kOpSync & 0xff;
  out[9] = kOpSync >> 8;
  out[11] = 14;  // protocol version 14; Aux1 and Aux2 stay 0
  return out;
}

std::vector<std::uint8_t> BuildArtDmx(std::uint16_t universe, std::span<const std::uint8_t> data,
                                      std::uint8_t sequence) {
  // Channels beyond 512 are dropped, which keeps Length within what ParseArtDmx accepts.
  const std::size_t n = std::min<std::size_t>(data.size(), kMaxLength);
  std::vector<std::uint8_t> out(kDataOffset + n);
  std::memcpy(out.data(), kId, kIdSize);
  out[8] = kOpDmx & 0xff;
  out[9] = kOpDmx >> 8;
  out[10] = 0;
  out[11] = 14;  // protocol version 14
  out[12] = sequence;
  out[13] = 0;
  out[14] = universe & 0xff;
  out[15] = universe >> 8;
  out[16] = static_cast<std::uint8_t>(n >> 8);
  out[17] = static_cast<std::uint8_t>(n & 0xff);
  std::copy_n(data.begin(), n, out.begin() + kDataOffset);
  return out;
}

}  // namespace kt::artnet
