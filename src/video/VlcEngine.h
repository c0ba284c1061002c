#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

#include "video/LibVlc.h"
#include "video/MediaEngine.h"

namespace kt {

// A MediaEngine over libvlc, drawing into a native widget. libvlc is loaded on the first Play;
// when that fails the engine stays silent for good: no picture, no events, every call a no-op.
class VlcEngine final : public MediaEngine {
 public:
  VlcEngine(QWidget* surface, MediaEngineEvents& events);
  ~VlcEngine() override;

  VlcEngine(const VlcEngine&) = delete;
  VlcEngine& operator=(const VlcEngine&) = delete;

  void Play(const QString& path) override;
  void Pause() override;
  void Resume() override;
  void Stop(int timeoutMs) override;
  void SetVolume(int volume) override;
  void SetAdjustEnabled(bool enabled) override;
  void SetContrast(float value) override;
  void SetBrightness(float value) override;
  void SetSaturation(float value) override;
  void SetHue(int degrees) override;

 private:
  static constexpr std::array<libvlc_event_type_t, 3> kEvents = {
      libvlc_MediaPlayerPlaying, libvlc_MediaPlayerEndReached, libvlc_MediaPlayerTimeChanged};

  bool Start();
  void AttachEvents();
  void DetachEvents();
  bool BindOutput();
  libvlc_state_t State() const;
  void Deliver(libvlc_event_type_t type);
  static void OnEvent(const libvlc_event_t* event, void* engine);

  QPointer<QWidget> surface_;
  MediaEngineEvents& events_;
  // Events are posted to this object on the UI thread; whatever is still queued when the engine
  // goes is discarded with it.
  QObject mailbox_;
  std::unique_ptr<LibVlc> vlc_;
  bool failed_ = false;
  libvlc_instance_t* instance_ = nullptr;
  libvlc_media_player_t* player_ = nullptr;
  std::array<bool, kEvents.size()> attached_{};
};

// Makes VlcEngines for video areas.
MediaEngineFactory VlcEngineFactory();

}  // namespace kt
