#pragma once

#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace kt {

// Where an engine delivers its events. Always called on the UI thread.
class MediaEngineEvents {
 public:
  virtual ~MediaEngineEvents() = default;
  virtual void EnginePlaying() = 0;
  virtual void EngineEndReached() = 0;
  virtual void EngineTimeChanged() = 0;
};

// The operations the program needs of a video engine. All are called on the UI thread; until the
// first Play has created a player, only Play reaches the engine.
class MediaEngine {
 public:
  virtual ~MediaEngine() = default;
  virtual void Play(const QString& path) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop(int timeoutMs) = 0;
  virtual void SetVolume(int volume) = 0;
  virtual void SetAdjustEnabled(bool enabled) = 0;
  virtual void SetContrast(float value) = 0;
  virtual void SetBrightness(float value) = 0;
  virtual void SetSaturation(float value) = 0;
  virtual void SetHue(int degrees) = 0;
};

// Makes the engine for a video area: surface is the native widget it draws into.
using MediaEngineFactory =
    std::function<std::unique_ptr<MediaEngine>(QWidget* surface, MediaEngineEvents& events)>;

}  // namespace kt
