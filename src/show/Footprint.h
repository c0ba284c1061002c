#pragma once

// The player's footprint: which function each DMX slot from the start channel drives.

#include <cstdint>

#include "input/DmxFrame.h"

namespace kt {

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

// Calls act(slot, value) for each footprint slot the frame carries, in channel order, from
// startChannel.
template <class Act>
void WalkFootprint(const DmxFrame& frame, std::int64_t startChannel, Act&& act) {
  // No frame carries more than 512 slots; returning here keeps start + 7 in range.
  if (startChannel > 512) return;
  for (int n = 1; n <= kFootprintChannels; ++n) {
    if (const std::uint8_t* value = frame.Value(startChannel + n - 1)) {
      act(static_cast<Slot>(n), *value);
    }
  }
}

}  // namespace kt
