#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "FakeEngine.h"
#include "app/frMain.h"
#include "artnet/ArtDmx.h"
#include "artnet/ArtNetListener.h"

namespace kt {

// Reaches the window's private state, which is what most decisions are about.
struct TfrmMainProbe {
  TfrmMain& f;
  QString& BindIP() { return f.FBindIP; }
  int& Port() { return f.FPort; }
  int& Universe() { return f.FUniverse; }
  int& Channel() { return f.FChannel; }
  std::int64_t& LastPacketTime() { return f.FLastPacketTime; }
  int& CurrentVideo() { return f.FCurrentVideo; }
  bool& Loop() { return f.FLoop; }
  bool& PauseRequested() { return f.FPauseRequested; }
  bool& LastPauseState() { return f.FLastPauseState; }
  std::uint8_t& Dimmer() { return f.FDimmer; }
  std::uint8_t& LastDimmer() { return f.FLastDimmer; }
  std::uint8_t& Strobe() { return f.FStrobe; }
  std::uint8_t& LastStrobe() { return f.FLastStrobe; }
  bool& StrobeDark() { return f.FStrobeDark; }
  int& StrobeTicks() { return f.FStrobeTicks; }
  std::uint8_t& Hue() { return f.FHue; }
  std::uint8_t& LastHue() { return f.FLastHue; }
  std::uint8_t& AudioLevel() { return f.FAudioLevel; }
  std::uint8_t& LastAudioLevel() { return f.FLastAudioLevel; }
  bool& IdlePending() { return f.FIdlePending; }
  int& TimeChangedCount() { return f.FTimeChangedCount; }
  TfrmMain::TMouseMode& MouseMode() { return f.FMouseMode; }
  Qt::CursorShape ScreenCursor() const { return f.screenCursor_; }
  IniFile* Settings() { return f.FIniFile.get(); }

  QString VideoFileName(std::int64_t n) { return f.VideoFileName(n); }
  void SelectVideo(int n) { f.SelectVideo(n); }
  void ShowIdleImage() { f.ShowIdleImage(); }
  void PlayVideo(int n) { f.PlayVideo(n); }
  void ApplyPicture() { f.ApplyPicture(); }
  void ApplyVolume() { f.ApplyVolume(); }
  void RestartListener() { f.RestartListener(); }
  void SaveArtNetSettings() { f.SaveArtNetSettings(); }
  void LoadWindowPlacement() { f.LoadWindowPlacement(); }
  void SaveWindowPlacement() { f.SaveWindowPlacement(); }
};

namespace test {

class ManualClock : public Clock {
 public:
  std::int64_t now = 1'800'000'000'000'000LL;  // some day in 2027, in microseconds
  std::int64_t NowUs() const override { return now; }
  void AdvanceMs(std::int64_t ms) { now += ms * 1000; }
};

// An ArtDmx datagram for `universe` whose channels start at 1 with `slots`.
QByteArray Dmx(std::uint16_t universe, std::vector<std::uint8_t> channels);
// Seven footprint slots at channel 1 of universe 0: video, play, loop, dimmer, strobe, hue, audio.
QByteArray Slots(std::uint8_t video, std::uint8_t play, std::uint8_t loop, std::uint8_t dimmer,
                 std::uint8_t strobe, std::uint8_t hue, std::uint8_t audio);

// A TfrmMain on the offscreen platform with a fake engine, a manual clock, a temporary media
// folder and settings file, and the error box captured.
class MainFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the window; write settings or media first if the test needs them.
  void Create();
  void Touch(const QString& fileName);  // an empty file in the media folder
  void WriteSettings(const QString& text);
  QString Media(const QString& fileName) const { return mediaDir + fileName; }
  // The engine's calls since the last Take, then forgets them.
  QStringList Take();
  TfrmMainProbe P() { return TfrmMainProbe{*frm}; }
  FakeEngine& E() { return *slot.engine; }
  void Send(const QByteArray& datagram) { frm->ArtNetServerUDPRead(datagram); }

  QTemporaryDir dir;
  QString mediaDir;
  QString settingsPath;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeEngineSlot slot;
  QStringList errors;
  std::unique_ptr<TfrmMain> frm;
};

}  // namespace test
}  // namespace kt
