#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "input/SourceFilter.h"
#include "sync/CodeTimeline.h"
#include "sync/FrameAnchor.h"
#include "sync/GroupLink.h"
#include "sync/GroupTimeline.h"

namespace kt {

class IniFile;
class Show;
class VideoSurface;

// The running clip kept on a timeline by waits and jumps through the show: a sync group's place
// (the group's time from its link), chosen by [sync] group, or a time code's, chosen by
// [timecode] mode=chase, which then comes first. With neither (the defaults) nothing listens and
// nothing changes.
class SyncLink : public QObject {
  Q_OBJECT
 public:
  SyncLink(Show& show, VideoSurface& surface);
  ~SyncLink() override;

  // Reads [sync]: group (0-65535), port, to (where presences go: addresses separated by commas,
  // the limited broadcast by default); `chase`: the time code's timeline instead, as [timecode]
  // mode says. Starts or stops the link; false when the port cannot be had (the node report says
  // why: a show plays on, out of step, rather than stop on a box).
  bool Load(const IniFile& settings, bool chase);
  void SetAllowList(const SourceFilter& filter);
  int Group() const { return group_; }
  // A few words for the node report: "sync 3 leads", "sync 3 in step +0.4 ms"; empty when off.
  QString Report() const;

  // Chasing: a time code for `codeMs` arrived now.
  void FollowCode(std::int64_t codeMs);
  // Chasing, and the code is arriving.
  bool Chasing() const;
  // Chasing with the code's time known: the clip's place minus the code's when last judged.
  std::optional<std::int64_t> ChaseErrorUs() const;
  // "+0.4 ms".
  static QString ErrorText(std::int64_t us);

  // Called with a line for each decision (a run's start, its anchor, each judgement, wait and
  // jump): the trace's view of how the clip is kept in step.
  void SetObserver(std::function<void(const QString&)> observer) {
    observer_ = std::move(observer);
  }

  static constexpr int kDefaultPort = 6465;
  // libvlc is kept this far ahead of the group's place (a run is announced that much later than
  // its first picture), and each picture waits for its time: a wait's error (libvlc takes a
  // pause when it gets to it) then never reaches the screen.
  static constexpr std::int64_t kLeadUs = 10'000;

 private:
  // Hooks the show and the surface and starts the ticker, for whichever timeline.
  void Watch();
  void Tick();
  // A clip started since the last look: its pictures will anchor its time.
  void NoteNewRun();
  void Judge();
  void Act(const sync::ClipAction& action, std::int64_t now);
  // A wait judged is taken just after a picture (`sync::HoldWindow`).
  void TakePendingWait(std::int64_t now);
  // Frames from the picture libvlc shows now to the clip's end, itself included.
  std::optional<std::int64_t> FramesLeft(std::int64_t now) const;
  // The running clip's third frame from its end is on screen: libvlc is asked to look then.
  void NoteNearEnd(std::uint64_t stream, std::int64_t now);
  void PictureGiven(std::uint64_t stream, std::uint64_t sequence);
  // How long a picture that would show at `atUs` waits after it to show on the group's time.
  std::int64_t PictureDelayUs(std::uint64_t stream, std::int64_t atUs) const;
  // The clip's time libvlc is at, less the lead it is kept at.
  std::int64_t JudgedUs(std::int64_t now) const { return PositionUs(now) - kLeadUs; }
  // A new decoder's first picture: a clip started, a loop restarted, or a jump landed.
  void NewStream(std::uint64_t stream, std::int64_t now);
  void EndWait();
  // Near a loop's end: its restart is cued at the group's time, less the lead, rather than left
  // to the clip's end (which libvlc reports some tens of ms late, or early).
  void CueRestart(std::int64_t now);
  void RestartDue();
  // How long the clip's end waits for the group's loop to restart (us).
  std::int64_t LoopWaitUs();
  std::int64_t PositionUs(std::int64_t now) const { return now - originUs_; }
  void Note(const QString& what) const {
    if (observer_) observer_("sync " + what);
  }

  Show& show_;
  VideoSurface& surface_;
  int group_ = 0;
  QString failed_;
  sync::GroupLink link_;
  sync::GroupTimeline groupTimeline_{link_};
  sync::CodeTimeline codeTimeline_;
  sync::Timeline* timeline_ = nullptr;  // one of the two, or none when off
  SourceFilter allow_;
  QTimer ticker_;
  QTimer waitTimer_;
  QTimer restartTimer_;
  std::uint64_t restartRun_ = 0;
  std::int64_t waitStartUs_ = 0;
  std::optional<std::int64_t> waitPendingUs_;
  int waitRefusals_ = 0;             // pictures the pending wait could not begin at
  std::uint64_t nearEndStream_ = 0;  // the decoder libvlc was asked to look at its end for
  std::uint64_t runsSeen_ = 0;
  bool startPending_ = false;  // a clip was started: its pictures anchor its time
  bool startLooped_ = false;
  bool known_ =
      false;  // which frame each picture is: from a restart's or a jump's first, or the anchor
  double frameUs_ = 0;
  std::optional<std::int64_t> jumpPendingUs_;  // a jump's clip time, until its first picture
  bool jumped_ = false;                        // the running decoder is a jump's
  bool landing_ = false;                       // a jump's landing, not judged yet
  std::int64_t jumpAtUs_ = 0;
  std::uint64_t stream_ = 0;
  sync::FrameAnchor anchor_;
  std::int64_t originUs_ = 0;  // our time at the running clip's time 0: a guess until anchored
  bool anchored_ = false;
  bool paused_ = false;
  std::int64_t pausedAtUs_ = 0;  // the clip's time when the desk paused it
  std::int64_t pausedSinceUs_ = 0;
  std::int64_t nextJudgeUs_ = 0;
  std::function<void(const QString&)> observer_;
};

}  // namespace kt
