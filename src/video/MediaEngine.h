#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace kt {

class VideoSurface;

// Where an engine delivers its events. Always called on the UI thread.
class MediaEngineEvents {
 public:
  virtual ~MediaEngineEvents() = default;
  virtual void EnginePlaying() = 0;
  virtual void EngineEndReached() = 0;
  virtual void EngineTimeChanged() = 0;
  // Once a second while the running clip cannot be decoded in time and frames are passed over:
  // the pictures shown in that second against the clip's frames due in it.
  virtual void EngineDropping(int /*shown*/, int /*due*/) {}
  // A clip opened into its middle first showed this many pictures of its start, which were
  // passed over.
  virtual void EnginePassedOver(int /*pictures*/) {}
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
  // The media likely to be played next, most likely first: the engine keeps them ready so that
  // playing one shows it at once. Replaces the previous list.
  virtual void Preroll(const QStringList& paths) = 0;
  // Every clip the desk can cue now: the engine may read ahead what it needs to know of each, so
  // that a clip's first cue plays as well as its later ones. Replaces the previous list.
  virtual void Expect(const QStringList& /*paths*/) {}

  // Where the running clip is and how long it is, in ms, and its frames a second; -1 (0 for the
  // rate) when no clip runs or the engine cannot tell. Stills and the idle image are not clips.
  virtual std::int64_t PositionMs() const { return -1; }
  virtual std::int64_t LengthMs() const { return -1; }
  virtual double FrameRate() const { return 0; }
  // Which of its clip's frames the running clip's first picture was, as far as the engine can
  // tell (a clip made ready ahead may begin on frame 1).
  virtual int FirstFrame() const { return 0; }
  // Moves the running clip to a time (its end, which ends it); nothing when none runs.
  virtual void SeekMs(std::int64_t /*ms*/) {}
  // Holds the running clip still (a sync group's wait) and lets it go on. Unlike Pause and Resume,
  // it must not depend on what the engine last reported: a hold of a few ms ends before a pause
  // is reported.
  virtual void Hold(bool hold) {
    if (hold) {
      Pause();
    } else {
      Resume();
    }
  }
  // The running clip shows its last frames now: the one before its last is next to show. libvlc
  // ends a clip once nothing is left to decode and its last picture waits to show, and loses that
  // picture, when it happens to look then; asked now, it looks now and next some 100 ms on, after
  // it.
  virtual void NearEnd() {}
  // Plays a clip from a time: its picture at that time is the first to show, as a cue's frame 0.
  virtual void PlayFrom(const QString& path, std::int64_t ms) {
    Play(path);
    SeekMs(ms);
  }
};

// Makes the engine for a video area, painting into its surface.
using MediaEngineFactory =
    std::function<std::unique_ptr<MediaEngine>(VideoSurface& surface, MediaEngineEvents& events)>;

}  // namespace kt
