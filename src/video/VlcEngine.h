#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "video/CallWatch.h"
#include "video/ClipShapes.h"
#include "video/CuePace.h"
#include "video/DecodeThreads.h"
#include "video/FirstFrames.h"
#include "video/HeapTrim.h"
#include "video/LibVlc.h"
#include "video/MediaEngine.h"
#include "video/PaceWatch.h"
#include "video/VideoFrame.h"
#include "video/VideoSurface.h"
#include "video/VlcDeck.h"

namespace kt {

class VideoSurface;

// What an engine gives back when it goes. An engine that lives until the process ends may leave its
// libvlc instance to the system: releasing it unloads every plug-in, which would hold up the
// program's close by some 150 ms (more on a busy machine). Its players are stopped either way.
enum class VlcTeardown { Full, LeaveInstance };

// A MediaEngine over libvlc that paints into our own video surface. One deck plays; the clips the
// show expects next wait on their first frame, so that selecting one shows it at once. Stills are
// decoded here rather than by libvlc, which would redraw them many times a second.
//
// libvlc is loaded on the first Play; when that fails the engine stays silent for good: no
// picture, no events, every call a no-op.
class VlcEngine final : public MediaEngine {
 public:
  VlcEngine(VideoSurface& surface, MediaEngineEvents& events,
            VlcTeardown teardown = VlcTeardown::Full, CallWatch watch = {});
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
  void Preroll(const QStringList& paths) override;
  void Expect(const QStringList& paths) override;
  std::int64_t PositionMs() const override;
  std::int64_t LengthMs() const override;
  double FrameRate() const override;
  int FirstFrame() const override { return activeFirstFrame_; }
  void SeekMs(std::int64_t ms) override;
  void PlayFrom(const QString& path, std::int64_t ms) override;
  void Hold(bool hold) override;
  void NearEnd() override;

 private:
  bool Start();
  // Loads libvlc on the first call; false when it could not be loaded, now or before.
  bool Started();
  // The running clip or still, ended; the deck to leave, if any.
  std::unique_ptr<VlcDeck> EndActive();
  // A cue with a deck of its own, opened at fromMs (0: the clip's start): the picture on screen
  // stays until its first picture comes.
  void StartCold(const QString& path, std::int64_t fromMs);
  std::unique_ptr<VlcDeck> NewDeck(const QString& path, bool parked, std::int64_t fromMs = 0,
                                   std::array<std::uint64_t, 4> strays = {});
  // The marks of the clip's first pictures as far as they are known (`FirstFrames`, or a deck of
  // it opened at its start).
  std::array<std::uint64_t, 4> StartMarks(const QString& path) const;
  // A parked deck is opened on the opener's thread; until then it is the opener's, and a picture
  // it shows meanwhile waits for this.
  void Opened(std::uint64_t id);
  void HandleParkedPicture(std::vector<std::unique_ptr<VlcDeck>>::iterator parked);
  // How a clip's shape, as its header says, is as far as it has been read (ClipShapes reads it
  // meanwhile; unknown, it decodes on one thread and never passes a frame over).
  ClipShape ShapeOf(const QString& path);
  // On the shape reader's thread.
  ClipShape ReadShape(const QString& path);
  // A parked deck opened before its clip's shape was known is opened again with its threads.
  void ShapeLearned(const QString& path);
  // Stops a deck off the UI thread; its last picture stays on the surface if it is there.
  void Retire(std::unique_ptr<VlcDeck> deck);
  // Silences the deck a cue replaces and keeps it until the cue's first picture is up: stopping
  // it meanwhile would take CPU from the cue, and libvlc would have to load its text renderer's
  // fonts again for the new clip, which it shares while any player has them loaded.
  void Leave(std::unique_ptr<VlcDeck> deck);
  void RetireLeaving();
  void Handle(std::uint64_t id, VlcDeck::Event event);
  void PlayStill(const QString& path);
  void ParkWanted();
  // A player made off the UI thread for the next deck, and taking it.
  void MakeSpare();
  libvlc_media_player_t* TakeSpare();
  void ScheduleParking();
  void AdjustChanged();
  void ShowFirst(const Picture& picture);
  void ShowLatest(std::uint64_t id);
  // A pre-rolled cue goes on with the pictures its deck made while it was being parked and then
  // with the player's own, each of its first frames at its own frame time from the cue, and
  // resumes the player so that its next picture follows the kept ones.
  void StartCue();
  void NextCueFrame();
  void ShowCuePicture(const Picture& picture);
  // The player's newest picture when it is not on screen yet; null otherwise.
  Picture CueLive() const;
  std::chrono::microseconds CueSlotIn() const;
  std::chrono::microseconds CueElapsed() const;
  // How long before its time a paced picture is handed to the surface (with its time).
  std::chrono::microseconds CueHandOver() const;
  // For the next picture of the cue, at its hand-over.
  void StartCueTimer();
  void ContinueCue();
  // Resumes the cued deck when its pause has held (now or on its Paused event), at its time.
  void ResumeCue();
  void ResumeCueNow();
  // How late the player's first picture after the resume came: the next cue resumes earlier by
  // what the last ones took.
  void LearnResume();
  void EndCue();
  // A count of the running clip's pictures against its frames due, from its first picture on, a
  // second at a time: reported while it passes frames over; otherwise watched, and a clip that
  // falls behind passes frames over from its next opening (SlowDown).
  void CountDrops();
  void ReportDrops();
  void SlowDown();
  bool PassesFramesOver(const QString& path, const ClipShape& shape) const;

  VideoSurface& surface_;
  MediaEngineEvents& events_;
  VlcTeardown teardown_;
  const CallWatch watch_;
  // Deck events are posted to this object on the UI thread; whatever is still queued when the
  // engine goes is discarded with it.
  QObject mailbox_;
  std::unique_ptr<LibVlc> vlc_;
  bool failed_ = false;
  libvlc_instance_t* instance_ = nullptr;
  std::uint64_t nextId_ = 1;
  std::shared_ptr<FrameBin> frames_ = FrameBin::Make(4);
  std::unique_ptr<VlcDeck> active_;
  std::unique_ptr<VlcDeck> leaving_;
  bool activeShown_ = false;
  QElapsedTimer firstShown_;
  bool holdPending_ = false;
  bool firstFlushing_ = false;
  bool parkingQueued_ = false;
  bool stillActive_ = false;
  QTimer stillClock_;
  int stillTicks_ = 0;
  bool cueing_ = false;            // pictures kept while parking are still to be shown
  bool resuming_ = false;          // the cued deck is still to be resumed
  int cueShown_ = 0;               // pictures of the cue shown, its first included
  std::uint64_t cueSequence_ = 0;  // the deck's place of the last one
  // How much before its picture was due this cue resumed the player, until its first picture
  // after that came; none when it gave up waiting for the pause.
  std::optional<std::chrono::microseconds> leadUsed_;
  CuePace cuePace_;
  bool cueAhead_ = true;         // the last picture shown came ahead of its time
  std::int64_t cueStartNs_ = 0;  // the cue's start: frame 0's hand-over, CLOCK_MONOTONIC
  QTimer cueTimer_;
  QTimer resumeTimer_;
  bool latestWaiting_ = false;
  std::unique_ptr<ClipShapes> shapes_;
  int cores_ = 1;
  // Clips that fell behind while played frame by frame: they pass frames over from then on.
  QSet<QString> slowClips_;
  FirstFrames firstFrames_;
  int activeFirstFrame_ = 0;
  std::optional<PaceWatch> pace_;
  QTimer dropClock_;
  QElapsedTimer dropSince_;
  std::uint64_t dropDeck_ = 0;
  std::uint64_t dropPictures_ = 0;
  std::vector<std::unique_ptr<VlcDeck>> parked_;
  QStringList wanted_;
  int volume_ = -1;
  PictureAdjust adjust_;
  bool adjustQueued_ = false;
  std::mutex spareMutex_;
  libvlc_media_player_t* spare_ = nullptr;
  bool spareMaking_ = false;
  // What a released deck leaves in the heap is kept for the next clip, up to this much.
  HeapTrim heap_{64u << 20};
  QTimer trimQuiet_;
  QElapsedTimer sinceTrim_;
  QThreadPool trimmer_;
  // Stops retired decks and makes spare players, one job at a time.
  QThreadPool retirer_;
  // Opens parked decks, one at a time, and stops those retired before their opening ended, after
  // it: libvlc's calls for a deck off screen must not hold up the UI thread, which hands the
  // desk's changes to the show.
  QThreadPool opener_;
  std::atomic<bool> closing_{false};
};

// Makes VlcEngines for video areas.
MediaEngineFactory VlcEngineFactory(VlcTeardown teardown = VlcTeardown::Full, CallWatch watch = {});

}  // namespace kt
