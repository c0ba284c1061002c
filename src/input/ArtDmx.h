#pragma once

// ArtDmx packet layout and parsing. No Qt and no sockets here, so that fuzzers, the sender tool
// and the decoder share one definition of the wire format.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "input/DmxFrame.h"

namespace kt::artnet {

inline constexpr std::uint16_t kDefaultPort = 6454;
inline constexpr std::uint16_t kOpDmx = 0x5000;
inline constexpr std::size_t kIdSize = 8;  // "Art-Net" and a zero byte
inline constexpr std::size_t kDataOffset = 18;
inline constexpr std::size_t kMinPacketSize = 20;
inline constexpr std::uint16_t kMaxLength = 512;
inline constexpr std::size_t kMaxDatagramSize = 8192;

// A datagram that passed the size, ID, OpCode and Length checks.
struct ArtDmx {
  std::uint16_t universe = 0;
  std::uint16_t length = 0;  // as announced; the datagram may hold fewer bytes
  std::span<const std::uint8_t> datagram;

  // The channels both announced by Length and present in the datagram, as a frame.
  DmxFrame Frame(std::uint32_t sourceIPv4 = 0) const;
};

// Checks size, ID, OpCode and Length, in that order. The universe is the caller's to compare.
std::optional<ArtDmx> ParseArtDmx(std::span<const std::uint8_t> datagram);

// ArtSync: the desk's "act now" for the ArtDmx it has sent since the last one.
inline constexpr std::uint16_t kOpSync = 0x5200;
inline constexpr std::size_t kSyncSize = 14;

// Checks size, ID and OpCode; Aux1 and Aux2 carry nothing.
bool IsArtSync(std::span<const std::uint8_t> datagram);
std::vector<std::uint8_t> BuildArtSync();

// Builds an ArtDmx datagram; for the sender tool, tests and benchmarks.
std::vector<std::uint8_t> BuildArtDmx(std::uint16_t universe, std::span<const std::uint8_t> data,
                                      std::uint8_t sequence = 0);

}  // namespace kt::artnet
