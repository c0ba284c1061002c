#pragma once

// The player's footprint: which function each DMX slot from the start channel drives and what its
// values mean. The show's decisions and the fixture profiles for desks both read this one table,
// so a desk's profile cannot say something the player does not do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "input/DmxFrame.h"

namespace kt {

inline constexpr int kFootprintChannels = 8;

enum class Slot : int {
  Video = 1,
  PlayPause = 2,
  Loop = 3,
  Dimmer = 4,
  Strobe = 5,
  Hue = 6,
  AudioLevel = 7,
  NextVideo = 8,
};

// Strobe timing in ticks of the strobe timer: a lit phase of fixed length, then a dark phase that
// shortens as the value rises.
inline constexpr int kStrobeTickMs = 10;
inline constexpr int kStrobeLitTicks = 4;
constexpr int StrobeDarkTicks(std::uint8_t value) {
  return (270 - value) / 5 + 1;
}
constexpr double StrobeHz(std::uint8_t value) {
  return 1000.0 / ((kStrobeLitTicks + StrobeDarkTicks(value)) * kStrobeTickMs);
}

// Values from..to of one slot and what they do. The physical values are the effect at the two
// ends in the function's own unit (video number, 0..1 of full light, hertz, degrees, percent of
// the file's volume), for profiles that carry them.
struct SlotRange {
  std::uint8_t from;
  std::uint8_t to;
  std::string_view meaning;
  double physicalFrom;
  double physicalTo;
};

struct SlotFunction {
  Slot slot;
  std::string_view name;
  std::uint8_t home;  // what a desk sends before anything is programmed
  std::span<const SlotRange> ranges;
};

namespace footprint {
inline constexpr SlotRange kVideo[] = {{0, 0, "Idle image", 0, 0},
                                       {1, 255, "Video 1 to 255", 1, 255}};
inline constexpr SlotRange kPlayPause[] = {{0, 126, "Play", 0, 0}, {127, 255, "Pause", 1, 1}};
inline constexpr SlotRange kLoop[] = {{0, 126, "Loop", 0, 0}, {127, 255, "No loop", 1, 1}};
inline constexpr SlotRange kDimmer[] = {{0, 255, "Black to full", 0, 1}};
inline constexpr SlotRange kStrobe[] = {{0, 9, "Off", 0, 0},
                                        {10, 255, "Slow to fast", StrobeHz(10), StrobeHz(255)}};
inline constexpr SlotRange kHue[] = {{0, 255, "0 to 360 degrees", 0, 360}};
// 127 is volume 100, the file's own level.
inline constexpr SlotRange kAudioLevel[] = {{0, 255, "Volume 1 to 200 %", 1, 200}};
// Nothing visible: the clip is made ready so that selecting it shows it at once.
inline constexpr SlotRange kNextVideo[] = {{0, 0, "Player guesses", 0, 0},
                                           {1, 255, "Prepare video 1 to 255", 1, 255}};
}  // namespace footprint

// The slots in channel order. The last is optional: a desk may patch the first seven only.
inline constexpr std::array<SlotFunction, kFootprintChannels> kFootprint = {{
    {Slot::Video, "Video number", 0, footprint::kVideo},
    {Slot::PlayPause, "Play/pause", 0, footprint::kPlayPause},
    {Slot::Loop, "Loop", 0, footprint::kLoop},
    {Slot::Dimmer, "Dimmer", 0, footprint::kDimmer},
    {Slot::Strobe, "Strobe", 0, footprint::kStrobe},
    {Slot::Hue, "Hue", 0, footprint::kHue},
    {Slot::AudioLevel, "Audio level", 127, footprint::kAudioLevel},
    {Slot::NextVideo, "Next video", 0, footprint::kNextVideo},
}};
inline constexpr int kRequiredChannels = 7;

constexpr const SlotFunction& FootprintFunction(Slot slot) {
  return kFootprint[static_cast<std::size_t>(slot) - 1];
}

// The thresholds the show decides by: the first value of each slot's second range.
inline constexpr std::uint8_t kPauseFrom = FootprintFunction(Slot::PlayPause).ranges[1].from;
inline constexpr std::uint8_t kNoLoopFrom = FootprintFunction(Slot::Loop).ranges[1].from;
inline constexpr std::uint8_t kStrobeFrom = FootprintFunction(Slot::Strobe).ranges[1].from;

// Calls act(slot, value) for each of the first `channels` footprint slots the frame carries, in
// channel order, from startChannel.
template <class Act>
void WalkFootprint(const DmxFrame& frame, std::int64_t startChannel, int channels, Act&& act) {
  // No frame carries more than 512 slots; returning here keeps start + 7 in range.
  if (startChannel > 512) return;
  for (int n = 1; n <= channels && n <= kFootprintChannels; ++n) {
    if (const std::uint8_t* value = frame.Value(startChannel + n - 1)) {
      act(static_cast<Slot>(n), *value);
    }
  }
}

// The same over the whole footprint.
template <class Act>
void WalkFootprint(const DmxFrame& frame, std::int64_t startChannel, Act&& act) {
  WalkFootprint(frame, startChannel, kFootprintChannels, std::forward<Act>(act));
}

}  // namespace kt
