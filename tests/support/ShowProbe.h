#pragma once

#include <QString>
#include <cstdint>

#include "show/Clock.h"
#include "show/Show.h"

namespace kt {

// Reaches the show's private state, which is what most decisions are about.
struct ShowProbe {
  Show& s;
  int& Universe() { return s.universe_; }
  int& Channel() { return s.startChannel_; }
  std::int64_t& LastPacketTime() { return s.lastPacketUs_; }
  int& CurrentVideo() { return s.currentVideo_; }
  bool& Loop() { return s.loop_; }
  bool& PauseRequested() { return s.pauseRequested_; }
  bool& LastPauseState() { return s.lastPauseState_; }
  std::uint8_t& Dimmer() { return s.dimmer_; }
  std::uint8_t& LastDimmer() { return s.lastDimmer_; }
  std::uint8_t& Strobe() { return s.strobe_; }
  std::uint8_t& LastStrobe() { return s.lastStrobe_; }
  bool& StrobeDark() { return s.strobeDark_; }
  int& StrobeTicks() { return s.strobeTicks_; }
  std::uint8_t& Hue() { return s.hue_; }
  std::uint8_t& LastHue() { return s.lastHue_; }
  std::uint8_t& AudioLevel() { return s.audioLevel_; }
  std::uint8_t& LastAudioLevel() { return s.lastAudioLevel_; }
  bool& IdlePending() { return s.idlePending_; }
  int& TimeChangedCount() { return s.timeChangedCount_; }

  QString VideoFileName(std::int64_t n) { return s.VideoFileName(n); }
  QStringList FolderClips() { return s.FolderClips(); }
  void SelectVideo(int n) { s.SelectVideo(n); }
  void ShowIdleImage() { s.ShowIdleImage(); }
  void PlayVideo(int n) { s.PlayVideo(n); }
  void ApplyPicture() { s.ApplyPicture(); }
  void ApplyVolume() { s.ApplyVolume(); }
};

namespace test {

class ManualClock : public Clock {
 public:
  std::int64_t now = 1'800'000'000'000'000LL;  // some day in 2027, in microseconds
  std::int64_t NowUs() const override { return now; }
  void AdvanceMs(std::int64_t ms) { now += ms * 1000; }
};
}  // namespace test
}  // namespace kt
