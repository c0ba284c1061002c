#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "video/MediaEngine.h"

namespace kt::test {

// Records every engine call as one line ("Play /m/7.avi", "SetContrast 0.665", ...) and fires
// events on demand, synchronously, as if the engine had posted them.
class FakeEngine : public MediaEngine {
 public:
  explicit FakeEngine(MediaEngineEvents* events = nullptr) : events(events) {}

  // Where Fire* delivers; settable, since the receiver may be made after the engine.
  MediaEngineEvents* events;
  QStringList calls;
  // When set, the call whose line starts with this text throws std::runtime_error.
  QString throwOn;

  void FirePlaying() { events->EnginePlaying(); }
  void FireEndReached() { events->EngineEndReached(); }
  void FireTimeChanged() { events->EngineTimeChanged(); }

  void Play(const QString& path) override { Record("Play " + path); }
  void Pause() override { Record("Pause"); }
  void Resume() override { Record("Resume"); }
  void Stop(int timeoutMs) override { Record(QString("Stop %1").arg(timeoutMs)); }
  void SetVolume(int v) override { Record(QString("SetVolume %1").arg(v)); }
  void SetAdjustEnabled(bool on) override { Record(QString("SetAdjustEnabled %1").arg(on)); }
  void SetContrast(float v) override { Record("SetContrast " + Num(v)); }
  void SetBrightness(float v) override { Record("SetBrightness " + Num(v)); }
  void SetSaturation(float v) override { Record("SetSaturation " + Num(v)); }
  void SetHue(int v) override { Record(QString("SetHue %1").arg(v)); }
  void Preroll(const QStringList& paths) override { Record("Preroll " + paths.join(' ')); }
  // Kept apart from `calls`: the list comes with every change of the media folder.
  QStringList expected;
  void Expect(const QStringList& paths) override { expected = paths; }
  // The running clip as tests set it; a seek moves it.
  std::int64_t position = -1;
  std::int64_t length = -1;
  double frameRate = 0;
  std::int64_t PositionMs() const override { return position; }
  std::int64_t LengthMs() const override { return length; }
  double FrameRate() const override { return frameRate; }
  void SeekMs(std::int64_t ms) override {
    Record(QString("SeekMs %1").arg(ms));
    position = ms;
  }

 private:
  static QString Num(float v) { return QString::number(static_cast<double>(v), 'g', 7); }
  void Record(const QString& line);
};

// An engine factory for the video area that keeps a pointer to the engine it made.
struct FakeEngineSlot {
  FakeEngine* engine = nullptr;
  MediaEngineFactory Factory() {
    return [this](VideoSurface&, MediaEngineEvents& events) {
      auto e = std::make_unique<FakeEngine>(&events);
      engine = e.get();
      return std::unique_ptr<MediaEngine>(std::move(e));
    };
  }
};

}  // namespace kt::test
