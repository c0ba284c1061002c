#include "show/Show.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "show/Footprint.h"
#include "show/Guard.h"
#include "show/MediaFiles.h"

namespace kt {
namespace {

constexpr std::int64_t kUsPerDay = 86'400'000'000LL;
constexpr std::int64_t kSignalLossMs = 5000;

// Holds the input back for as long as it lives.
class HoldInput {
 public:
  explicit HoldInput(InputGate* gate) : gate_(gate) {
    if (gate_) gate_->Hold();
  }
  ~HoldInput() {
    if (gate_) gate_->Release();
  }
  HoldInput(const HoldInput&) = delete;
  HoldInput& operator=(const HoldInput&) = delete;

 private:
  InputGate* gate_;
};

bool IsStill(const QString& path) {
  return path.endsWith(QLatin1String(".jpg")) || path.endsWith(QLatin1String(".png"));
}

// The video number a file name plays and its extension's place in the order; 0 when it plays none.
std::pair<int, int> MediaName(const QString& name) {
  const qsizetype dot = name.lastIndexOf('.');
  bool isNumber = false;
  const int n = name.left(dot).toInt(&isNumber);
  if (dot <= 0 || !isNumber || n < 1 || n > kMaxVideoNumber || name.left(dot) != QString::number(n))
    return {0, 0};
  const QStringView ext = QStringView(name).mid(dot);
  for (int r = 0; r < static_cast<int>(std::size(kMediaExtensions)); ++r) {
    if (ext == QLatin1String(kMediaExtensions[r])) return {n, r};
  }
  return {0, 0};
}

}  // namespace

Show::Show(MediaEngine& engine, ShowView& view, InputGate* gate, std::shared_ptr<const Clock> clock,
           QString mediaDir, QObject* parent)
    : QObject(parent),
      engine_(engine),
      view_(view),
      gate_(gate),
      clock_(std::move(clock)),
      mediaDir_(std::move(mediaDir)) {
  strobeTimer_.setInterval(kStrobeTickMs);
  strobeTimer_.setTimerType(Qt::PreciseTimer);
  signalTimer_.setInterval(1000);
  connect(&strobeTimer_, &QTimer::timeout, this, &Show::StrobeTick);
  connect(&signalTimer_, &QTimer::timeout, this, &Show::CheckSignal);
  signalTimer_.start();
  loopTimer_.setSingleShot(true);
  loopTimer_.setTimerType(Qt::PreciseTimer);
  connect(&loopTimer_, &QTimer::timeout, this, &Show::RestartLoop);
  connect(&folderWatch_, &QFileSystemWatcher::directoryChanged, this, &Show::FolderChanged);
}

void Show::Start() {
  // As if the last packet came long ago, whatever the clock says.
  lastPacketUs_ = clock_->NowUs() + 5000 * kUsPerDay;
  lastSacnUs_ = lastPacketUs_;
  ShowIdleImage();
  ApplyPicture();
  ApplyVolume();
  UpdatePreroll();
  if (QFileInfo(mediaDir_).isDir()) folderWatch_.addPath(mediaDir_);
  FolderChanged();
}

void Show::FolderChanged() {
  UpdateFirstRun();
  engine_.Expect(FolderClips());
}

void Show::SetPatch(int universe, int startChannel) {
  universe_ = universe;
  startChannel_ = startChannel;
  NoteStatus();
}

void Show::SetFootprintChannels(int channels) {
  footprintChannels_ = std::clamp(channels, kRequiredChannels, kFootprintChannels);
  // A slot no longer read no longer guesses the next clip.
  if (footprintChannels_ < static_cast<int>(Slot::NextVideo) && nextVideo_ != 0) {
    nextVideo_ = 0;
    UpdatePreroll();
  }
}

int Show::MissingVideo() const {
  return currentVideo_ > 0 && showingIdle_ && !QFile::exists(VideoFileName(currentVideo_))
             ? currentVideo_
             : 0;
}

void Show::SetProtocols(bool artNet, bool sacn, int sacnUniverse) {
  artNet_ = artNet;
  sacn_ = sacn;
  sacnUniverse_ = sacnUniverse;
  NoteStatus();
}

void Show::Guarded(const std::function<void()>& body) {
  RunGuarded(body, [this](const QString& message) { view_.ReportError(message); });
}

// ---------------------------------------------------------------------------------------------
// Frames

bool Show::Accepts(const DmxFrame& frame) const {
  return frame.protocol == DmxProtocol::ArtNet ? artNet_ && frame.universe == universe_
                                               : sacn_ && frame.universe == sacnUniverse_;
}

void Show::HandleFrame(const DmxFrame& frame) {
  if (!Accepts(frame)) return;
  const std::int64_t now = clock_->NowUs();
  if (frame.protocol == DmxProtocol::ArtNet) {
    lastPacketUs_ = now;
  } else {
    lastSacnUs_ = now;
    sacnLost_ = false;
  }
  // Data has just arrived, so the player is receiving: no need to ask the clock again.
  struct AfterFrame {
    Show& s;
    ~AfterFrame() { s.NoteStatus(true); }
  } after{*this};
  try {
    WalkFootprint(frame, startChannel_, footprintChannels_, [this](Slot slot, std::uint8_t value) {
      switch (slot) {
        case Slot::Video:
          SelectVideo(value);
          break;
        case Slot::PlayPause: {
          const bool paused = value >= kPauseFrom;
          pauseRequested_ = paused;
          if (paused != lastPauseState_) {
            lastPauseState_ = paused;
            if (paused) {
              engine_.Pause();
            } else {
              engine_.Resume();
            }
          }
          break;
        }
        case Slot::Loop:
          if (loop_ != (value < kNoLoopFrom)) {
            loop_ = value < kNoLoopFrom;
            UpdatePreroll();
          }
          break;
        case Slot::Dimmer:
          dimmer_ = value;
          if (value != lastDimmer_) {
            lastDimmer_ = value;
            ApplyPicture();
          }
          break;
        case Slot::Strobe:
          strobe_ = value;
          if (value != lastStrobe_) {
            lastStrobe_ = value;
            if (value >= kStrobeFrom) {
              strobeTimer_.start();
            } else {
              strobeTimer_.stop();
              strobeDark_ = false;
              ApplyPicture();
            }
          }
          break;
        case Slot::Hue:
          hue_ = value;
          if (value != lastHue_) {
            lastHue_ = value;
            ApplyPicture();
          }
          break;
        case Slot::AudioLevel:
          audioLevel_ = value;
          if (value != lastAudioLevel_) {
            lastAudioLevel_ = value;
            ApplyVolume();
          }
          break;
        case Slot::NextVideo:
          if (value != nextVideo_) {
            nextVideo_ = value;
            UpdatePreroll();
          }
          break;
      }
    });
  } catch (...) {
    // A failing action abandons the rest of this frame; the desk sends the state again.
  }
}

void Show::SourceLost(DmxProtocol protocol) {
  if (protocol == DmxProtocol::Sacn) sacnLost_ = true;
  NoteStatus();
}

bool Show::ReceivingData() const {
  const std::int64_t now = clock_->NowUs();
  const bool artNetLive = artNet_ && ElapsedMs(now, lastPacketUs_) <= kSignalLossMs;
  const bool sacnLive = sacn_ && !sacnLost_ && ElapsedMs(now, lastSacnUs_) <= kSignalLossMs;
  return artNetLive || sacnLive;
}

void Show::CheckSignal() {
  view_.SetNoSignalVisible(!ReceivingData());
  NoteStatus();
}

Show::StatusKey Show::CurrentStatus(std::optional<bool> receiving) const {
  return {receiving ? *receiving : ReceivingData(), showingIdle_, pauseRequested_, currentVideo_};
}

QString Show::Status() const {
  const StatusKey k = CurrentStatus();
  if (!k.receiving) return QStringLiteral("no data");
  if (k.idle) return QStringLiteral("idle");
  return (k.paused ? QStringLiteral("paused %1") : QStringLiteral("playing %1")).arg(k.video);
}

void Show::NoteStatus(std::optional<bool> receiving) {
  // Compared as a few fields, not as text: this runs for every frame.
  const StatusKey now = CurrentStatus(receiving);
  if (lastStatus_ && *lastStatus_ == now) return;
  lastStatus_ = now;
  emit StatusChanged();
}

// ---------------------------------------------------------------------------------------------
// Video selection and sequencing

QString Show::VideoFileName(std::int64_t n) const {
  const QString base = mediaDir_ + QString::number(n);
  for (const char* ext : kMediaExtensions) {
    if (QFile::exists(base + ext)) return base + ext;
  }
  return base + ".avi";
}

QString Show::IdleImageFileName() const {
  for (const char* name : {"nothing.jpg", "nothing.png"}) {
    if (QFile::exists(mediaDir_ + name)) return mediaDir_ + name;
  }
  return mediaDir_ + "nothing.jpg";
}

QStringList Show::FolderClips() const {
  // For each number the file VideoFileName picks, from one listing rather than a look per name.
  std::array<int, kMaxVideoNumber + 1> rank;
  rank.fill(static_cast<int>(std::size(kMediaExtensions)));
  std::array<QString, kMaxVideoNumber + 1> names;
  for (const QString& name : QDir(mediaDir_).entryList(QDir::Files)) {
    const auto [n, r] = MediaName(name);
    if (n == 0 || r >= rank[static_cast<std::size_t>(n)]) continue;
    rank[static_cast<std::size_t>(n)] = r;
    names[static_cast<std::size_t>(n)] = name;
  }
  QStringList clips;
  for (const QString& name : names) {
    if (!name.isEmpty() && !IsStill(name)) clips << mediaDir_ + name;
  }
  return clips;
}

bool Show::FolderHoldsMedia() const {
  const QStringList names = QDir(mediaDir_).entryList(QDir::Files | QDir::Readable);
  return std::any_of(names.begin(), names.end(),
                     [](const QString& name) { return MediaName(name).first != 0; });
}

void Show::UpdateFirstRun() {
  const bool shown = !deskSelected_ && !FolderHoldsMedia();
  if (shown == firstRunShown_) return;
  firstRunShown_ = shown;
  view_.SetFirstRunVisible(shown);
}

void Show::SelectVideo(int n) {
  if (n == currentVideo_) return;
  if (currentVideo_ > 0 && !showingIdle_) previousVideo_ = currentVideo_;
  currentVideo_ = n;
  if (n != 0 && QFile::exists(VideoFileName(n))) {
    NoteSuccessor(previousVideo_, n);
    PlayVideo(n);
  } else {
    ShowIdleImage();
  }
  UpdatePreroll();
}

void Show::SetPrerollLimit(int clips) {
  prerollLimit_ = std::max(0, clips);
  UpdatePreroll();
}

QStringList Show::PrerollCandidates() const {
  QStringList clips;
  auto add = [&](int n) {
    if (n <= 0 || n > 255) return;
    const QString file = VideoFileName(n);
    // Stills show at once anyway.
    if (IsStill(file) || clips.contains(file) || !QFile::exists(file)) return;
    clips << file;
  };
  // What the desk says comes next; then the running clip's own restart; then guesses.
  if (nextVideo_ != 0) add(nextVideo_);
  if (loop_ && !showingIdle_ && !showingStill_) add(currentVideo_);
  if (nextVideo_ == 0) {
    if (currentVideo_ > 0 && !showingIdle_) {
      // A clip plays: what the desk cued after it before, then the clip just left (a desk
      // toggling between two cues), then the next number.
      for (const std::uint8_t n : successors_[static_cast<std::size_t>(currentVideo_)]) add(n);
      add(previousVideo_);
      add(currentVideo_ + 1);
    } else {
      // From the idle image a show usually starts at its first clip, or goes back.
      add(std::max(currentVideo_, 0) + 1);
      add(previousVideo_);
    }
  }
  return clips.mid(0, prerollLimit_);
}

void Show::NoteSuccessor(int from, int to) {
  if (from <= 0 || from > 255 || to <= 0 || to > 255 || from == to) return;
  auto& list = successors_[static_cast<std::size_t>(from)];
  const auto value = static_cast<std::uint8_t>(to);
  // Move it to the front, dropping the oldest when it is new.
  auto at = std::find(list.begin(), list.end(), value);
  if (at == list.end()) at = list.end() - 1;
  std::rotate(list.begin(), at, at + 1);
  list.front() = value;
}

void Show::UpdatePreroll() {
  const QStringList clips = PrerollCandidates();
  if (clips == preroll_) return;
  preroll_ = clips;
  engine_.Preroll(clips);
}

void Show::ShowIdleImage() {
  HoldInput hold(gate_);
  loopTimer_.stop();
  view_.SetVideoVisible(false);
  timeChangedCount_ = 0;
  idlePending_ = true;
  showingIdle_ = true;
  showingStill_ = false;
  QCoreApplication::processEvents();
  engine_.Stop(1000);
  engine_.Play(IdleImageFileName());
}

std::int64_t Show::ClipPositionMs() const {
  return showingIdle_ || showingStill_ ? -1 : engine_.PositionMs();
}

std::int64_t Show::ClipLengthMs() const {
  return showingIdle_ || showingStill_ ? -1 : engine_.LengthMs();
}

double Show::ClipFrameRate() const {
  return showingIdle_ || showingStill_ ? 0 : engine_.FrameRate();
}

int Show::ClipFirstFrame() const {
  return showingIdle_ || showingStill_ ? 0 : engine_.FirstFrame();
}

void Show::HoldClip(bool hold) {
  if (showingIdle_ || showingStill_) return;
  if (hold) {
    engine_.Hold(true);
  } else if (!pauseRequested_) {
    engine_.Hold(false);
  }
}

void Show::JumpClip(std::int64_t ms) {
  if (showingIdle_ || showingStill_ || ms < 0) return;
  if (const std::int64_t length = ClipLengthMs(); !loop_ && length > 0 && ms >= length - 1) {
    engine_.SeekMs(ms);
    return;
  }
  engine_.PlayFrom(VideoFileName(currentVideo_), ms);
}

void Show::ClipNearEnd() {
  if (showingIdle_ || showingStill_) return;
  engine_.NearEnd();
}

void Show::PlayVideo(int n) {
  HoldInput hold(gate_);
  loopTimer_.stop();
  QCoreApplication::processEvents();
  strobeDark_ = false;
  showingIdle_ = false;
  const QString file = VideoFileName(n);
  showingStill_ = IsStill(file);
  // Something plays: the folder cannot be empty any more, whatever the watcher has yet to say.
  if (!deskSelected_) {
    deskSelected_ = true;
    UpdateFirstRun();
  }
  cueStartUs_ = clock_->NowUs();
  ++clipRuns_;
  lastRunLooped_ = std::exchange(restartingLoop_, false);
  engine_.Play(file);
  ApplyPicture();
  ApplyVolume();
}

void Show::EnginePlaying() {
  Guarded([this] {
    if (cueStartUs_ != 0) {
      lastCueUs_ = std::max<std::int64_t>(0, clock_->NowUs() - cueStartUs_);
      totalCueUs_ += lastCueUs_;
      ++cues_;
      cueStartUs_ = 0;
    }
    if (idlePending_) {
      idlePending_ = false;
      view_.SetVideoVisible(false);
      timeChangedCount_ = 0;
    }
    if (pauseRequested_) {
      engine_.Pause();
      view_.SetVideoVisible(true);
    }
  });
}

void Show::EngineTimeChanged() {
  Guarded([this] {
    if (timeChangedCount_ < 10) ++timeChangedCount_;
    if (timeChangedCount_ <= 1) ApplyPicture();
    if (timeChangedCount_ == 2) view_.SetVideoVisible(true);
  });
}

void Show::EngineEndReached() {
  Guarded([this] {
    // A still stays until the next selection, loop or not.
    if (showingStill_ || loopTimer_.isActive()) return;
    const std::int64_t waitUs = loop_ && loopCue_ ? loopCue_() : 0;
    // The last picture stays meanwhile.
    if (waitUs >= 1000) {
      loopTimer_.start(static_cast<int>((waitUs + 500) / 1000));
      return;
    }
    RestartLoop();
  });
  NoteStatus();
}

void Show::RestartLoop() {
  // Asked again while the restart lets events through: it is under way.
  if (restartingLoop_) return;
  Guarded([this] {
    loopTimer_.stop();
    if (loop_ && QFile::exists(VideoFileName(currentVideo_))) {
      restartingLoop_ = true;
      PlayVideo(currentVideo_);
      restartingLoop_ = false;
    } else {
      ShowIdleImage();
    }
    UpdatePreroll();
  });
  NoteStatus();
}

// ---------------------------------------------------------------------------------------------
// Picture and sound

void Show::ApplyPicture() {
  const float level = strobeDark_ ? 0.0f : static_cast<float>(dimmer_ * 0.665 / 170.0);
  const int hue = hue_ * 360 / 255;
  engine_.SetAdjustEnabled(true);
  engine_.SetContrast(level);
  engine_.SetBrightness(level);
  engine_.SetSaturation(level);
  engine_.SetHue(hue);
}

void Show::ApplyVolume() {
  engine_.SetVolume(static_cast<int>(audioLevel_ * 0.78125) + 1);
}

void Show::StrobeTick() {
  Guarded([this] {
    ++strobeTicks_;
    if (strobeDark_) {
      if (strobeTicks_ < StrobeDarkTicks(strobe_)) return;
      strobeTicks_ = 0;
      strobeDark_ = false;
    } else {
      if (strobeTicks_ < kStrobeLitTicks) return;
      strobeTicks_ = 0;
      strobeDark_ = true;
    }
    ApplyPicture();
  });
}

}  // namespace kt
