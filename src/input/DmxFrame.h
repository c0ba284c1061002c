#pragma once

// What every input protocol turns its packets into. No Qt here: the show, the fuzzers and the
// tools share it.

#include <cstdint>
#include <span>

namespace kt {

enum class DmxProtocol { ArtNet, Sacn };

// One frame of DMX512 slot values for a universe, as one packet carried it. The slots are only
// those the packet really holds; a short packet leaves the rest of the universe unspoken.
struct DmxFrame {
  DmxProtocol protocol = DmxProtocol::ArtNet;
  std::uint16_t universe = 0;    // Art-Net's 15-bit Port-Address, or the sACN universe
  std::uint32_t sourceIPv4 = 0;  // host byte order; 0 when not known
  // Slot 1 first; valid only during the call that it is given to.
  std::span<const std::uint8_t> values;

  // The value of slot c (from 1), if the frame carries it. 64-bit: the start channel comes from
  // a hand-editable file.
  const std::uint8_t* Value(std::int64_t c) const {
    if (c < 1 || c > static_cast<std::int64_t>(values.size())) return nullptr;
    return &values[static_cast<std::size_t>(c - 1)];
  }
};

}  // namespace kt
