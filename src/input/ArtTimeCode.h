#pragma once

// ArtTimeCode: a time code carried by Art-Net, as desks and media servers send it to run cues
// from a common position. The layout, and the conversion between a time code and milliseconds
// for each of its four frame rates. No Qt here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kt::artnet {

inline constexpr std::uint16_t kOpTimeCode = 0x9700;
inline constexpr std::size_t kTimeCodeSize = 19;

enum class TimeCodeType : std::uint8_t {
  Film = 0,       // 24 fps
  Ebu = 1,        // 25 fps
  DropFrame = 2,  // 29.97 fps, drop frame
  Smpte = 3,      // 30 fps
};

struct TimeCode {
  std::uint8_t frames = 0;
  std::uint8_t seconds = 0;
  std::uint8_t minutes = 0;
  std::uint8_t hours = 0;
  TimeCodeType type = TimeCodeType::Ebu;
  std::uint8_t streamId = 0;
  bool operator==(const TimeCode&) const = default;
};

// Checks size, ID, OpCode and that each field is in range for its type.
std::optional<TimeCode> ParseArtTimeCode(std::span<const std::uint8_t> datagram);
std::vector<std::uint8_t> BuildArtTimeCode(const TimeCode& timeCode);

// Frames a second as labelled (30 for drop frame).
int NominalFrames(TimeCodeType type);
// The time a code stands for, from 00:00:00:00; and the code of a time (wrapping at 24 hours).
std::int64_t TimeCodeToMs(const TimeCode& timeCode);
TimeCode TimeCodeFromMs(std::int64_t ms, TimeCodeType type, std::uint8_t streamId = 0);
// The type that counts a clip's frames best: 24, 25, 29.97 and 30 as themselves, 50 and 60 (and
// 59.94) by their halves; 0 (unknown) as EBU.
TimeCodeType TypeForFrameRate(double framesPerSecond);

}  // namespace kt::artnet
