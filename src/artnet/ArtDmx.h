#pragma once

// ArtDmx packet layout and parsing. No Qt and no sockets here, so that fuzzers, the sender tool
// and the decoder share one definition of the wire format.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kt::artnet {

inline constexpr std::uint16_t kDefaultPort = 6454;
inline constexpr std::uint16_t kOpDmx = 0x5000;
inline constexpr std::size_t kIdSize = 8;  // "Art-Net" and a zero byte
inline constexpr std::size_t kDataOffset = 18;
inline constexpr std::size_t kMinPacketSize = 20;
inline constexpr std::uint16_t kMaxLength = 512;
inline constexpr std::size_t kMaxDatagramSize = 8192;
inline constexpr int kFootprintChannels = 8;  // seven functions and one spare slot

enum class Slot : int {
  Video = 1,
  PlayPause = 2,
  Loop = 3,
  Dimmer = 4,
  Strobe = 5,
  Hue = 6,
  AudioLevel = 7,
  Spare = 8,
};

// A datagram that passed the size, ID, OpCode and Length checks.
struct ArtDmx {
  std::uint16_t universe = 0;
  std::uint16_t length = 0;  // as announced; the datagram may hold fewer bytes
  std::span<const std::uint8_t> datagram;

  // The value of DMX channel c (from 1) if the packet carries it and the datagram holds it.
  std::optional<std::uint8_t> Channel(std::int64_t c) const;
};

// Checks size, ID, OpCode and Length, in that order. The universe is the caller's to compare.
std::optional<ArtDmx> ParseArtDmx(std::span<const std::uint8_t> datagram);

// Calls act(slot, value) for each of the eight footprint slots the packet carries, in channel
// order, starting at startChannel. Channel arithmetic is 64-bit: the start comes from a
// hand-editable file.
template <class Act>
void WalkFootprint(const ArtDmx& packet, std::int64_t startChannel, Act&& act) {
  // No packet carries a channel past kMaxLength; returning here keeps start + 7 in range.
  if (startChannel > kMaxLength) return;
  for (int n = 1; n <= kFootprintChannels; ++n) {
    if (auto value = packet.Channel(startChannel + n - 1)) act(static_cast<Slot>(n), *value);
  }
}

// Builds an ArtDmx datagram; for the sender tool, tests and benchmarks.
std::vector<std::uint8_t> BuildArtDmx(std::uint16_t universe, std::span<const std::uint8_t> data,
                                      std::uint8_t sequence = 0);

}  // namespace kt::artnet
