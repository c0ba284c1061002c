#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "input/DmxFrame.h"
#include "show/Clock.h"
#include "show/ShowView.h"
#include "video/MediaEngine.h"

namespace kt {

// The show's decisions: which media plays and when, the picture and sound levels, the strobe, the
// reveal of the video area and the signal-loss check, from DMX frames, engine events and time.
// Qt Core only: it drives an engine and a view through their interfaces.
class Show : public QObject, public MediaEngineEvents {
  Q_OBJECT
  friend struct ShowProbe;  // tests read the private state

 public:
  // mediaDir ends with a separator. The gate may be null.
  Show(MediaEngine& engine, ShowView& view, InputGate* gate, std::shared_ptr<const Clock> clock,
       QString mediaDir, QObject* parent = nullptr);

  // The start-up sequence: idle image, then the dark picture and the volume.
  void Start();
  // Which Art-Net universe to listen to and where the footprint starts in it.
  void SetPatch(int universe, int startChannel);
  int Universe() const { return universe_; }
  int StartChannel() const { return startChannel_; }
  // How many footprint slots the show reads: all, or the required ones without "next video".
  void SetFootprintChannels(int channels);
  int FootprintChannels() const { return footprintChannels_; }
  // How many clips the engine keeps ready at most (memory); 0 keeps none.
  void SetPrerollLimit(int clips);
  // Which protocols drive the show, and the sACN universe.
  void SetProtocols(bool artNet, bool sacn, int sacnUniverse);

  // Whether a frame is of a protocol and universe that drive the show.
  bool Accepts(const DmxFrame& frame) const;
  // One frame from the input; frames of other protocols and universes are ignored.
  void HandleFrame(const DmxFrame& frame);
  // The protocol has no live source any more: no data, without waiting for the time-out.
  void SourceLost(DmxProtocol protocol);

  // Whether matching data arrives (the banner shows when it does not).
  bool ReceivingData() const;
  // What the player is doing, in a few words: "idle", "playing 7", "paused 7", "no data".
  QString Status() const;
  // The video number selected whose file is missing (the idle image shows instead); 0 if none.
  int MissingVideo() const;
  // What plays now, for the web console: the selected number (0 or less: the idle image), and
  // the desk's pause and loop choices.
  int CurrentVideo() const { return showingIdle_ ? 0 : currentVideo_; }
  bool PauseRequested() const { return pauseRequested_; }
  bool Looping() const { return loop_; }
  QString CurrentFile() const {
    return showingIdle_ ? IdleImageFileName() : VideoFileName(currentVideo_);
  }
  // Cues that reached the screen, and how long the last one took from the decision to the
  // engine's Playing.
  std::uint64_t Cues() const { return cues_; }
  std::int64_t LastCueUs() const { return lastCueUs_; }
  std::int64_t TotalCueUs() const { return totalCueUs_; }

  void EnginePlaying() override;
  void EngineEndReached() override;
  void EngineTimeChanged() override;

  // Timer ticks; public so that tests drive them tick by tick.
  void StrobeTick();
  void CheckSignal();
  QTimer& StrobeTimer() { return strobeTimer_; }
  QTimer& SignalTimer() { return signalTimer_; }

  // The running clip's time and frames a second; -1 (0) when none runs: the idle image and
  // stills are not clips.
  std::int64_t ClipPositionMs() const;
  std::int64_t ClipLengthMs() const;
  double ClipFrameRate() const;
  // Which frame of its clip the running clip began on (`MediaEngine::FirstFrame`).
  int ClipFirstFrame() const;
  // Clips started so far, and whether the last was a loop's restart (not a cue).
  std::uint64_t ClipRuns() const { return clipRuns_; }
  bool LastRunRestartedLoop() const { return lastRunLooped_; }
  // The sync group's corrections: the running clip held still a moment (never against the
  // desk's pause), or taken to a time as a new start from there; taken to its end or past it
  // without loop, it ends as it would.
  void HoldClip(bool hold);
  void JumpClip(std::int64_t ms);
  // The running clip's frame before the one before its last is on screen (`MediaEngine::NearEnd`).
  void ClipNearEnd();
  // How long a loop's restart waits after the clip's end (us), so that it starts on the group's
  // time; unset (the default), it restarts at once.
  void SetLoopCue(std::function<std::int64_t()> delayUs) { loopCue_ = std::move(delayUs); }
  // The loop's restart: when it waited, or sooner than the clip's end (a sync group's time);
  // public so that tests drive it.
  void RestartLoop();
  QTimer& LoopTimer() { return loopTimer_; }

  // The file for video n: n.mp4, else n.wmv, else n.avi; else n.mov, n.mkv, n.webm, n.mpg; else
  // the still n.jpg or n.png; else n.avi, unchecked.
  QString VideoFileName(std::int64_t n) const;
  // nothing.jpg, else nothing.png; nothing.jpg, unchecked, when neither exists.
  QString IdleImageFileName() const;
  // Whether the media folder holds anything a desk can select (a numbered video or still); the
  // first-run text shows while it holds nothing and nothing has played.
  bool FolderHoldsMedia() const;
  // The clip each number plays, stills left out.
  QStringList FolderClips() const;
  void FolderChanged();
  bool FirstRunShown() const { return firstRunShown_; }
  // Looks at the media folder again (the folder is watched; tests call it directly).
  void UpdateFirstRun();

 signals:
  void StatusChanged();

 private:
  void SelectVideo(int n);
  void ShowIdleImage();
  void PlayVideo(int n);
  void ApplyPicture();
  void ApplyVolume();
  // The clips worth keeping ready, most likely first, within the limit.
  QStringList PrerollCandidates() const;
  // Remembers that the desk went from one clip to another, most recent first.
  void NoteSuccessor(int from, int to);
  void UpdatePreroll();
  struct StatusKey {
    bool receiving = false;
    bool idle = true;
    bool paused = false;
    int video = 0;
    bool operator==(const StatusKey&) const = default;
  };
  StatusKey CurrentStatus(std::optional<bool> receiving = {}) const;
  void NoteStatus(std::optional<bool> receiving = {});
  // Runs an event handler; an escaping error goes to the view.
  void Guarded(const std::function<void()>& body);

  std::uint64_t clipRuns_ = 0;
  bool lastRunLooped_ = false;
  bool restartingLoop_ = false;
  MediaEngine& engine_;
  ShowView& view_;
  InputGate* gate_;
  std::shared_ptr<const Clock> clock_;
  QString mediaDir_;
  QTimer strobeTimer_;
  QTimer signalTimer_;
  QTimer loopTimer_;
  std::function<std::int64_t()> loopCue_;
  QFileSystemWatcher folderWatch_;

  int universe_ = 0;
  int startChannel_ = 1;
  int footprintChannels_ = 8;
  bool artNet_ = true;
  bool sacn_ = false;
  int sacnUniverse_ = 1;
  std::int64_t lastPacketUs_ = 0;  // Art-Net; microseconds since the epoch
  std::int64_t lastSacnUs_ = 0;
  bool sacnLost_ = true;
  bool showingIdle_ = true;
  bool showingStill_ = false;
  std::optional<StatusKey> lastStatus_;
  int currentVideo_ = -1;
  int previousVideo_ = 0;
  std::uint8_t nextVideo_ = 0;
  // For each clip, the clips the desk cued after it, most recent first (0: none). A show runs
  // the same cue list again and again, so what followed a clip before is the best guess.
  static constexpr std::size_t kSuccessors = 3;
  std::array<std::array<std::uint8_t, kSuccessors>, 256> successors_{};
  int prerollLimit_ = 2;
  QStringList preroll_;
  bool loop_ = false;
  bool pauseRequested_ = false;
  bool lastPauseState_ = true;
  std::uint8_t dimmer_ = 1;
  std::uint8_t lastDimmer_ = 0;
  std::uint8_t strobe_ = 0;
  std::uint8_t lastStrobe_ = 255;
  bool strobeDark_ = true;
  int strobeTicks_ = 0;
  std::uint8_t hue_ = 0;
  std::uint8_t lastHue_ = 0;
  std::uint8_t audioLevel_ = 0;
  std::uint8_t lastAudioLevel_ = 255;
  bool idlePending_ = false;
  bool deskSelected_ = false;
  bool firstRunShown_ = false;
  int timeChangedCount_ = 0;
  std::int64_t cueStartUs_ = 0;
  std::uint64_t cues_ = 0;
  std::int64_t lastCueUs_ = 0;
  std::int64_t totalCueUs_ = 0;
};

}  // namespace kt
