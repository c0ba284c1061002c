#include "app/SyncLink.h"

#include <arpa/inet.h>

#include <QHostAddress>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <utility>

#include "settings/IniFile.h"
#include "show/Show.h"
#include "sync/HoldWindow.h"
#include "sync/RunLock.h"
#include "video/VideoSurface.h"

namespace kt {
namespace {

constexpr std::int64_t kJudgeEveryUs = 250'000;
// How far a jump's first picture may tell its clip time wrong, against the anchor later.
constexpr std::int64_t kLandingSlackUs = 10'000;
constexpr std::int64_t kLongestLoopWaitUs = 1'000'000;
constexpr int kWaitRefusals = 3;

}  // namespace

SyncLink::SyncLink(Show& show, VideoSurface& surface)
    : show_(show), surface_(surface), allow_(*SourceFilter::Parse("")) {
  ticker_.setInterval(20);
  ticker_.setTimerType(Qt::PreciseTimer);
  connect(&ticker_, &QTimer::timeout, this, &SyncLink::Tick);
  waitTimer_.setSingleShot(true);
  waitTimer_.setTimerType(Qt::PreciseTimer);
  connect(&waitTimer_, &QTimer::timeout, this, &SyncLink::EndWait);
  restartTimer_.setSingleShot(true);
  restartTimer_.setTimerType(Qt::PreciseTimer);
  connect(&restartTimer_, &QTimer::timeout, this, &SyncLink::RestartDue);
}

SyncLink::~SyncLink() {
  show_.SetLoopCue(nullptr);
  surface_.SetPictureWatch(nullptr);
  surface_.SetPictureDelay(nullptr);
  link_.Stop();
}

bool SyncLink::Load(const IniFile& settings, bool chase) {
  const int group = settings.ReadInteger("sync", "group", 0);
  const int port = settings.ReadInteger("sync", "port", kDefaultPort);
  group_ = group >= 1 && group <= 65535 ? group : 0;
  failed_.clear();
  link_.Stop();
  ticker_.stop();
  restartTimer_.stop();
  surface_.SetPictureWatch(nullptr);
  surface_.SetPictureDelay(nullptr);
  show_.SetLoopCue(nullptr);
  timeline_ = nullptr;
  if (chase) {
    // The code keeps every chasing player in step: a group beside it would pull the other way.
    if (group_ != 0) failed_ = QString("sync %1 off: chasing tc").arg(group_);
    group_ = 0;
    timeline_ = &codeTimeline_;
    Watch();
    return true;
  }
  if (group_ == 0) return true;
  sync::LinkSettings s;
  s.group = static_cast<std::uint16_t>(group_);
  s.port = static_cast<std::uint16_t>(port >= 1 && port <= 65535 ? port : kDefaultPort);
  s.bind.s_addr = htonl(INADDR_ANY);
  for (const QString& part : settings.ReadString("sync", "to", "").split(',', Qt::SkipEmptyParts)) {
    QHostAddress address;
    if (address.setAddress(part.trimmed()) && address.protocol() == QAbstractSocket::IPv4Protocol)
      s.to.push_back(in_addr{htonl(address.toIPv4Address())});
  }
  if (s.to.empty()) s.to.push_back(in_addr{htonl(INADDR_BROADCAST)});
  std::string why;
  if (!link_.Start(s, &why)) {
    failed_ =
        QString("sync %1 off: port %2 %3").arg(group_).arg(s.port).arg(QString::fromStdString(why));
    group_ = 0;
    return false;
  }
  SetAllowList(allow_);
  timeline_ = &groupTimeline_;
  Watch();
  return true;
}

void SyncLink::Watch() {
  surface_.SetPictureWatch(
      [this](std::uint64_t stream, std::uint64_t sequence) { PictureGiven(stream, sequence); });
  surface_.SetPictureDelay([this](std::uint64_t stream, std::uint64_t, std::int64_t atNs) {
    return PictureDelayUs(stream, atNs / 1000);
  });
  show_.SetLoopCue([this] { return LoopWaitUs(); });
  runsSeen_ = show_.ClipRuns();
  ticker_.start();
}

void SyncLink::FollowCode(std::int64_t codeMs) {
  if (timeline_ == &codeTimeline_) codeTimeline_.Code(codeMs * 1000, sync::GroupLink::NowUs());
}

bool SyncLink::Chasing() const {
  return timeline_ == &codeTimeline_ && codeTimeline_.Clock().Arriving(sync::GroupLink::NowUs());
}

std::optional<std::int64_t> SyncLink::ChaseErrorUs() const {
  if (timeline_ != &codeTimeline_ || !codeTimeline_.Locked(sync::GroupLink::NowUs()) ||
      !codeTimeline_.Judged() || !codeTimeline_.Running()) {
    return {};
  }
  return codeTimeline_.LastErrorUs();
}

QString SyncLink::ErrorText(std::int64_t us) {
  return QString("%1%2 ms")
      .arg(us >= 0 ? "+" : "")
      .arg(static_cast<double>(us) / 1000.0, 0, 'f', 1);
}

void SyncLink::SetAllowList(const SourceFilter& filter) {
  allow_ = filter;
  link_.SetAllow([filter](in_addr a) { return filter.Allows(ntohl(a.s_addr)); });
}

QString SyncLink::Report() const {
  if (group_ == 0) return failed_;
  const auto state = link_.Current();
  if (state.leading) return QString("sync %1 leads").arg(group_);
  if (!state.locked) return QString("sync %1 listening").arg(group_);
  return QString("sync %1 in step %2").arg(group_).arg(ErrorText(timeline_->LastErrorUs()));
}

void SyncLink::NoteNewRun() {
  if (show_.ClipRuns() == runsSeen_) return;
  runsSeen_ = show_.ClipRuns();
  startPending_ = true;
  startLooped_ = show_.LastRunRestartedLoop();
  jumpPendingUs_.reset();
  waitPendingUs_.reset();
  landing_ = false;
  anchored_ = false;
  if (waitTimer_.isActive()) waitTimer_.stop();
  restartTimer_.stop();
}

void SyncLink::PictureGiven(std::uint64_t stream, std::uint64_t sequence) {
  const std::int64_t now = sync::GroupLink::NowUs();
  if (stream != stream_) {
    stream_ = stream;
    NewStream(stream, now);
  }
  const bool first = !anchor_.Known();
  if (observer_) Note(QString("picture %1 %2").arg(stream).arg(sequence));
  NoteNearEnd(stream, now);
  if (waitPendingUs_) TakePendingWait(now);
  if (!anchor_.Picture(stream, sequence, now)) return;
  Note(QString("anchored %1 us from the guess").arg(anchor_.OriginUs() - originUs_));
  originUs_ = anchor_.OriginUs();
  known_ = true;
  if (!first) return;
  // A run of its own announces where its time 0 really was.
  if (!startLooped_ && !jumped_) timeline_->Anchored(originUs_ + kLeadUs);
  nextJudgeUs_ = now;
}

std::int64_t SyncLink::PictureDelayUs(std::uint64_t stream, std::int64_t atUs) const {
  // A picture that comes during a wait was made before libvlc took the pause: it is still on the
  // schedule the clip had.
  if (stream != stream_ || !known_ || !anchored_ || paused_ || jumpPendingUs_ || frameUs_ <= 0 ||
      !timeline_->Locked(atUs)) {
    return 0;
  }
  const auto target = timeline_->Target(atUs);
  if (!target) return 0;
  // Its clip time, to the frame. Pictures come on libvlc's schedule or a cue's pace, or late, never
  // early: one up to three quarters of a frame late (a busy moment) is still its own frame.
  const double frames = std::floor(static_cast<double>(PositionUs(atUs)) / frameUs_ + 0.25);
  const auto clipUs = static_cast<std::int64_t>(frames * frameUs_);
  const std::int64_t early = timeline_->ErrorTo(clipUs, *target);
  // Further ahead than a frame is for the judgement to mend; behind, it can only show at once.
  const std::int64_t delay =
      early <= 0 || early > frameUs_
          ? 0
          : static_cast<std::int64_t>(static_cast<double>(early) / (1 - timeline_->Slow()));
  if (observer_) Note(QString("shows %1 in %2").arg(frames).arg(delay));
  return delay;
}

void SyncLink::NewStream(std::uint64_t stream, std::int64_t now) {
  // A ready clip's first picture comes while it is cued, before the ticker looks.
  NoteNewRun();
  const double fps = show_.ClipFrameRate();
  const double frameUs = fps > 1 && fps < 1000 ? 1e6 / fps : 0;
  frameUs_ = frameUs;
  known_ = false;
  if (jumpPendingUs_) {
    known_ = true;
    Note(QString("jump landed %1").arg(stream));
    anchor_.Begin(stream, *jumpPendingUs_, frameUs);
    originUs_ = now - *jumpPendingUs_;
    jumpPendingUs_.reset();
    jumped_ = true;
    landing_ = true;
    anchored_ = true;
    nextJudgeUs_ = now + kJudgeEveryUs;
    return;
  }
  if (!startPending_) return;
  startPending_ = false;
  jumped_ = false;
  // A loop's restart begins at frame 0 on the group's time; a cue's first picture shows at
  // once, as on every other player.
  known_ = startLooped_;
  // A clip made ready ahead may have begun on its frame 1 (the engine tells by its content).
  const std::int64_t firstUs =
      static_cast<std::int64_t>(std::llround(show_.ClipFirstFrame() * frameUs));
  Note(QString("start %1%2 at %3").arg(stream).arg(startLooped_ ? " loop" : "").arg(firstUs));
  anchor_.Begin(stream, firstUs, frameUs, true);
  // Until the anchor is known the first picture stands for the clip's start.
  originUs_ = now - firstUs;
  anchored_ = true;
  const std::int64_t length = show_.ClipLengthMs();
  timeline_->Started(static_cast<std::uint16_t>(show_.CurrentVideo()),
                     length > 0 ? length * 1000 : 1, show_.Looping(), startLooped_,
                     originUs_ + kLeadUs);
  nextJudgeUs_ = now + kJudgeEveryUs;
  // A loop's restart shows its first picture at once (it was made ready ahead): it holds there
  // until the group's loop restarts, so that the players wrap together. Asked for after the
  // engine's hand-over of that picture, not inside it: the engine starts its cue right after.
  if (startLooped_ && timeline_->Locked(now) && !paused_) {
    QTimer::singleShot(0, this, [this, stream] {
      if (stream != stream_ || !anchored_ || paused_ || waitTimer_.isActive()) return;
      const std::int64_t at = sync::GroupLink::NowUs();
      const auto action = timeline_->Judge(JudgedUs(at), at);
      Note(QString("judged restart %1").arg(timeline_->LastErrorUs()));
      Act(action, at);
    });
  }
}

void SyncLink::Tick() {
  const std::int64_t now = sync::GroupLink::NowUs();
  NoteNewRun();
  // A jump that never shows (a file gone meanwhile) leaves the clip where it was.
  if (jumpPendingUs_ && now - jumpAtUs_ > 3'000'000) jumpPendingUs_.reset();
  const bool clip = show_.CurrentVideo() > 0 && show_.ClipLengthMs() > 0;
  if (!clip && !startPending_) {
    if (timeline_->Running()) timeline_->Stopped();
    anchored_ = false;
  }
  if (timeline_->Running()) {
    timeline_->SetLooping(show_.Looping());
    const bool paused = show_.PauseRequested();
    if (paused != paused_) {
      // Paused by the desk: the clip's time stands still from here.
      if (paused) {
        pausedAtUs_ = PositionUs(now);
        pausedSinceUs_ = now;
      } else {
        originUs_ = now - pausedAtUs_;
        anchor_.Held(now - pausedSinceUs_);
      }
      paused_ = paused;
      waitPendingUs_.reset();
      timeline_->SetPaused(paused, pausedAtUs_ - kLeadUs, now);
    }
  }
  timeline_->Announce();
  if (now >= nextJudgeUs_) Judge();
}

void SyncLink::Judge() {
  const std::int64_t now = sync::GroupLink::NowUs();
  nextJudgeUs_ = now + kJudgeEveryUs;
  timeline_->Listen();
  if (!anchored_ || paused_ || waitTimer_.isActive() || jumpPendingUs_ || !timeline_->Locked(now))
    return;
  // Judged once the pictures have said where the clip is (its first one may be well off), or
  // before when it is so far off that this does not matter (a late start), or once from a jump's
  // landing, whose first picture is that time's: a late player is in step a second sooner.
  if (!anchor_.Known() && !landing_ && !timeline_->FarOff(JudgedUs(now), now)) return;
  const bool landing = std::exchange(landing_, false) && !anchor_.Known();
  auto action = timeline_->Judge(JudgedUs(now), now);
  if (landing && action.kind == sync::ClipAction::Kind::Wait) {
    // Not to the last ms before the anchor says: too long a wait leaves it behind, which only
    // the others' waiting mends.
    action.us -= kLandingSlackUs;
    if (action.us <= sync::RunLock::kWaitAboveUs) action = {};
  }
  Note(QString("judged %1 at %2 group %3%4")
           .arg(timeline_->LastErrorUs())
           .arg(PositionUs(now))
           .arg(timeline_->TimeAt(now) - now)
           .arg(landing ? " landing" : ""));
  if (action.kind == sync::ClipAction::Kind::Wait && frameUs_ > 0) {
    // Taken when the next picture comes, as early in its frame as can be.
    waitPendingUs_ = action.us;
    waitRefusals_ = 0;
    return;
  }
  waitPendingUs_.reset();
  Act(action, now);
  if (action.kind == sync::ClipAction::Kind::None) CueRestart(now);
}

std::optional<std::int64_t> SyncLink::FramesLeft(std::int64_t now) const {
  const auto lengthUs = static_cast<double>(show_.ClipLengthMs()) * 1000;
  if (lengthUs <= 0 || frameUs_ <= 0) return std::nullopt;
  const double frame = std::floor(static_cast<double>(PositionUs(now)) / frameUs_ + 0.25);
  return static_cast<std::int64_t>(std::round(lengthUs / frameUs_) - frame);
}

void SyncLink::NoteNearEnd(std::uint64_t stream, std::int64_t now) {
  if (stream == nearEndStream_ || !anchored_ || paused_ || waitTimer_.isActive() || frameUs_ <= 0)
    return;
  const auto left = FramesLeft(now);
  // Two frames before the last: libvlc's next look at whether the clip ended comes after the
  // last has shown. One frame later, that look would end it before.
  if (!left || *left != 3) return;
  nearEndStream_ = stream;
  Note("near end");
  show_.ClipNearEnd();
}

void SyncLink::TakePendingWait(std::int64_t now) {
  if (paused_ || waitTimer_.isActive() || jumpPendingUs_ || frameUs_ <= 0) return;
  // The play that ends a wait makes libvlc look whether the clip ended, as `NoteNearEnd`'s
  // does: near its end, that could lose its last picture. The restart is judged anew.
  if (const auto left = FramesLeft(now); left && *left <= 3) {
    waitPendingUs_.reset();
    return;
  }
  const double position = static_cast<double>(PositionUs(now));
  const auto sinceDue =
      static_cast<std::int64_t>(position - std::floor(position / frameUs_) * frameUs_);
  std::int64_t us = sync::HoldWindow::Now(*waitPendingUs_, sinceDue, frameUs_);
  // Pictures that keep coming where a wait may not begin say that the clip's time is off:
  // the wait is taken as it is rather than put off for good.
  if (us == 0 && ++waitRefusals_ > kWaitRefusals) us = *waitPendingUs_;
  if (us == 0) return;
  // The rest, if any, is the next judgement's.
  waitPendingUs_.reset();
  Act({sync::ClipAction::Kind::Wait, us}, now);
}

void SyncLink::CueRestart(std::int64_t now) {
  if (restartTimer_.isActive() || !timeline_->Looping()) return;
  const std::int64_t length = show_.ClipLengthMs() * 1000;
  const auto until = timeline_->UntilRestart(now);
  // Only for a clip at its own end: one far from it is the judgement's to mend.
  if (!until || *until <= 0 || *until > 2 * kJudgeEveryUs ||
      PositionUs(now) + *until < length - kJudgeEveryUs) {
    return;
  }
  restartRun_ = show_.ClipRuns();
  const std::int64_t in = std::max<std::int64_t>(*until - kLeadUs, 0);
  Note(QString("restart in %1").arg(in));
  restartTimer_.start(static_cast<int>((in + 500) / 1000));
}

void SyncLink::RestartDue() {
  if (show_.ClipRuns() != restartRun_ || paused_ || !show_.Looping()) return;
  show_.RestartLoop();
}

void SyncLink::Act(const sync::ClipAction& action, std::int64_t now) {
  switch (action.kind) {
    case sync::ClipAction::Kind::None:
      break;
    case sync::ClipAction::Kind::Wait:
      waitStartUs_ = now;
      Note(QString("wait %1").arg(action.us));
      show_.HoldClip(true);
      waitTimer_.start(static_cast<int>((action.us + 500) / 1000));
      break;
    case sync::ClipAction::Kind::Jump: {
      // To a frame's start, so that the first picture is known to be that frame: libvlc shows
      // the first one due at or after the time it is opened at.
      std::int64_t to = action.us;
      const double fps = show_.ClipFrameRate();
      if (fps > 1 && fps < 1000) {
        const double frameUs = 1e6 / fps;
        const double frame = std::ceil(static_cast<double>(to) / frameUs);
        to = static_cast<std::int64_t>(frame * frameUs) / 1000 * 1000;
        jumpPendingUs_ = static_cast<std::int64_t>(std::llround(frame * frameUs));
      } else {
        jumpPendingUs_ = to;
      }
      jumpAtUs_ = now;
      Note(QString("jump %1").arg(*jumpPendingUs_));
      show_.JumpClip(to / 1000);
      break;
    }
  }
}

std::int64_t SyncLink::LoopWaitUs() {
  // The end came first: the show's wait restarts it.
  restartTimer_.stop();
  const std::int64_t now = sync::GroupLink::NowUs();
  if (!anchored_ || paused_ || !timeline_->Locked(now)) return 0;
  const auto wait = timeline_->UntilRestart(now);
  // Further off than that, the judgement mends it; the last picture should not stand so long.
  if (!wait || *wait > kLongestLoopWaitUs) return 0;
  // libvlc restarts its lead early; its first picture waits for the group's time.
  const std::int64_t early = std::max<std::int64_t>(*wait - kLeadUs, 0);
  Note(QString("loop waits %1").arg(early));
  return early;
}

void SyncLink::EndWait() {
  show_.HoldClip(false);
  // The clip's time stood still for as long as it was held.
  if (!paused_) {
    const std::int64_t held = sync::GroupLink::NowUs() - waitStartUs_;
    originUs_ += held;
    anchor_.Held(held);
    Note(QString("held %1").arg(held));
  }
  nextJudgeUs_ = sync::GroupLink::NowUs() + kJudgeEveryUs;
}

}  // namespace kt
