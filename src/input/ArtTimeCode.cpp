#include "input/ArtTimeCode.h"

#include <cmath>
#include <cstring>

namespace kt::artnet {
namespace {

constexpr std::uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
constexpr std::int64_t kMsPerDay = 86'400'000;
// Drop frame: frame numbers 0 and 1 are left out of every minute but each tenth.
constexpr std::int64_t kDropFramesPer10Min = 17982;
constexpr std::int64_t kDropFramesPerMin = 1798;

}  // namespace

int NominalFrames(TimeCodeType type) {
  switch (type) {
    case TimeCodeType::Film:
      return 24;
    case TimeCodeType::Ebu:
      return 25;
    case TimeCodeType::DropFrame:
    case TimeCodeType::Smpte:
      return 30;
  }
  return 25;
}

std::optional<TimeCode> ParseArtTimeCode(std::span<const std::uint8_t> d) {
  if (d.size() < kTimeCodeSize || std::memcmp(d.data(), kId, sizeof kId) != 0) return std::nullopt;
  if ((d[8] | d[9] << 8) != kOpTimeCode) return std::nullopt;
  if (d[18] > 3) return std::nullopt;
  TimeCode t;
  t.streamId = d[13];
  t.frames = d[14];
  t.seconds = d[15];
  t.minutes = d[16];
  t.hours = d[17];
  t.type = static_cast<TimeCodeType>(d[18]);
  if (t.frames >= NominalFrames(t.type) || t.seconds > 59 || t.minutes > 59 || t.hours > 23) {
    return std::nullopt;
  }
  return t;
}

std::vector<std::uint8_t> BuildArtTimeCode(const TimeCode& t) {
  std::vector<std::uint8_t> out(kTimeCodeSize, 0);
  std::memcpy(out.data(), kId, sizeof kId);
  out[8] = kOpTimeCode & 0xff;
  out[9] = kOpTimeCode >> 8;
  out[11] = 14;  // protocol version 14
  out[13] = t.streamId;
  out[14] = t.frames;
  out[15] = t.seconds;
  out[16] = t.minutes;
  out[17] = t.hours;
  out[18] = static_cast<std::uint8_t>(t.type);
  return out;
}

std::int64_t TimeCodeToMs(const TimeCode& t) {
  const std::int64_t n = NominalFrames(t.type);
  const std::int64_t seconds = t.hours * 3600LL + t.minutes * 60LL + t.seconds;
  std::int64_t frame = seconds * n + t.frames;
  if (t.type == TimeCodeType::DropFrame) {
    const std::int64_t minutes = t.hours * 60LL + t.minutes;
    frame -= 2 * (minutes - minutes / 10);
    // Rounded up, so that the frame of the time is this frame again.
    return (frame * 1001 + 29) / 30;
  }
  return (frame * 1000 + n - 1) / n;
}

TimeCode TimeCodeFromMs(std::int64_t ms, TimeCodeType type, std::uint8_t streamId) {
  ms %= kMsPerDay;
  if (ms < 0) ms += kMsPerDay;
  const std::int64_t n = NominalFrames(type);
  std::int64_t frame = 0;
  if (type == TimeCodeType::DropFrame) {
    frame = ms * 30 / 1001;
    // From a count of frames to the labels that skip two at each minute but the tenth.
    const std::int64_t tens = frame / kDropFramesPer10Min;
    const std::int64_t rest = frame % kDropFramesPer10Min;
    frame += 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / kDropFramesPerMin));
  } else {
    frame = ms * n / 1000;
  }
  TimeCode t;
  t.type = type;
  t.streamId = streamId;
  t.frames = static_cast<std::uint8_t>(frame % n);
  t.seconds = static_cast<std::uint8_t>(frame / n % 60);
  t.minutes = static_cast<std::uint8_t>(frame / (n * 60) % 60);
  t.hours = static_cast<std::uint8_t>(frame / (n * 3600) % 24);
  return t;
}

TimeCodeType TypeForFrameRate(double fps) {
  if (!(fps > 0) || !std::isfinite(fps)) return TimeCodeType::Ebu;
  if (fps > 40) fps /= 2;
  if (fps < 24.5) return TimeCodeType::Film;
  if (fps < 27.5) return TimeCodeType::Ebu;
  if (fps < 29.985) return TimeCodeType::DropFrame;
  return TimeCodeType::Smpte;
}

}  // namespace kt::artnet
