#include "video/VlcEngine.h"

#include <QDir>
#include <QImageReader>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/MonotonicClock.h"
#include "video/VideoSurface.h"

namespace kt {
namespace {

constexpr int kStillTickMs = 250;
// One refresh of a 60 Hz screen.
constexpr qint64 kFirstFrameMs = 17;
// Times a parked clip is opened again when its first picture may not be its frame 0.
constexpr int kReopens = 2;
// A deck its content says began on frame 1 is opened again more often: at start-up, with
// several decks opening at once, libvlc passed over frame 0 in two openings of three.
constexpr int kLateReopens = 5;
// How long reading a clip's header may take before it counts as unknown.
constexpr auto kShapeTimeout = std::chrono::milliseconds(200);
// How long a cue waits for its deck's pause to hold before it resumes all the same.
constexpr qint64 kCueGiveUpMs = 400;
// A cue's frames up to this one are shown each at its own frame time from the cue; the player's
// clock, restarted on time, keeps the pace from there.
constexpr int kPacedFrames = 3;
// With a presenter, a cue's paced pictures are handed over this long before their time (at most
// half a frame), with that time: its thread waits for it to the microsecond, and a timer that the
// busy UI thread serves late no longer delays them.
constexpr std::chrono::milliseconds kCueHandOver{10};
// How long after the last deck's release the heap is trimmed.
constexpr int kTrimQuietMs = 2000;
constexpr qint64 kTrimLatestMs = 30000;
constexpr int kDropReportMs = 1000;
// A deck opened this far into a clip never shows its first two frames legitimately.
constexpr std::int64_t kStrayFromMs = 200;

bool IsStill(const QString& path) {
  return path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
         path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
}

}  // namespace

VlcEngine::VlcEngine(VideoSurface& surface, MediaEngineEvents& events, VlcTeardown teardown,
                     CallWatch watch)
    : surface_(surface), events_(events), teardown_(teardown), watch_(std::move(watch)) {
  retirer_.setMaxThreadCount(1);
  opener_.setMaxThreadCount(1);
  trimmer_.setMaxThreadCount(1);
  trimQuiet_.setSingleShot(true);
  trimQuiet_.setInterval(kTrimQuietMs);
  QObject::connect(&trimQuiet_, &QTimer::timeout, &mailbox_, [this] {
    sinceTrim_.start();
    trimmer_.start([this] {
      // Not libvlc's, but it holds the heap's locks, which any thread's allocation waits for.
      const TimedCall timed(&watch_, "heap_trim");
      heap_.Check();
    });
  });
  sinceTrim_.start();
  stillClock_.setInterval(kStillTickMs);
  QObject::connect(&stillClock_, &QTimer::timeout, &mailbox_, [this] {
    // Two ticks are all the show acts on; a standing still then costs nothing.
    if (++stillTicks_ >= 2) stillClock_.stop();
    if (stillActive_) events_.EngineTimeChanged();
  });
  cueTimer_.setSingleShot(true);
  cueTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&cueTimer_, &QTimer::timeout, &mailbox_, [this] { NextCueFrame(); });
  resumeTimer_.setSingleShot(true);
  resumeTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&resumeTimer_, &QTimer::timeout, &mailbox_, [this] { ResumeCueNow(); });
  dropClock_.setInterval(kDropReportMs);
  QObject::connect(&dropClock_, &QTimer::timeout, &mailbox_, [this] { ReportDrops(); });
}

VlcEngine::~VlcEngine() {
  // Before the players and the instance it reads with.
  shapes_.reset();
  // The opening under way ends; those queued are let go unopened. Every deck is this thread's then.
  closing_ = true;
  opener_.waitForDone();
  for (auto& deck : parked_) deck->opening = false;
  // All decks stop at once: the program's close waits for the slowest, not for their sum.
  retirer_.setMaxThreadCount(static_cast<int>(parked_.size()) + 2);
  Retire(std::move(active_));
  RetireLeaving();
  for (auto& deck : parked_) Retire(std::move(deck));
  retirer_.waitForDone();
  if (spare_ != nullptr) vlc_->player_release(spare_);
  if (instance_ != nullptr && teardown_ == VlcTeardown::Full) vlc_->release(instance_);
}

bool VlcEngine::Start() {
  vlc_ = LibVlc::Load();
  if (!vlc_) return false;
  // Late frames are shown, not dropped: a slow start would otherwise lose a cue's frame 0; nor
  // does the decoder pass them over (hurry-up), which drops all up to the next key frame, seconds
  // of a clip, once a dozen are late. A clip it cannot keep up with passes over the frames no
  // other refers to instead (VlcDeck). One decoding thread unless the clip needs more
  // (DecodingThreads): with more, the decoder holds a frame back per thread before its first
  // picture, and a cue waits for it (one thread decodes 1080p many times faster than real time).
  // Without Lua, opening a file skips trying each of its web playlist scripts.
  std::vector<const char*> args = {"--ignore-config",
                                   "--intf=dummy",
                                   "--quiet",
                                   "--no-drop-late-frames",
                                   "--no-avcodec-hurry-up",
                                   "--avcodec-threads=1",
                                   "--spu",
                                   "--no-osd",
                                   "--no-snapshot-preview",
                                   "--no-lua"};
  instance_ = vlc_->new_instance(static_cast<int>(args.size()), args.data());
  cores_ = UsableCores();
  if (instance_ == nullptr) return false;
  shapes_ = std::make_unique<ClipShapes>([this](const QString& path) { return ReadShape(path); },
                                         [this](const QString& path) {
                                           QMetaObject::invokeMethod(
                                               &mailbox_, [this, path] { ShapeLearned(path); },
                                               Qt::QueuedConnection);
                                         });
  return true;
}

std::unique_ptr<VlcDeck> VlcEngine::NewDeck(const QString& path, bool parked, std::int64_t fromMs,
                                            std::array<std::uint64_t, 4> strays) {
  const ClipShape shape = ShapeOf(path);
  auto deck = std::make_unique<VlcDeck>(
      *vlc_, instance_, nextId_++, surface_,
      [this](std::uint64_t id, VlcDeck::Event event) {
        QMetaObject::invokeMethod(
            &mailbox_, [this, id, event] { Handle(id, event); }, Qt::QueuedConnection);
      },
      frames_, VlcDeck::Clip{path, DecodingThreads(shape, cores_), PassesFramesOver(path, shape)},
      &watch_);
  if (!parked) {
    // A cue opens its own deck at once, in the player made for it beforehand.
    deck->PassOver(strays);
    deck->Open(false, volume_, TakeSpare(), fromMs);
    return deck;
  }
  // Opening takes milliseconds, more on a busy machine, and a desk's change must not wait for it;
  // the deck is the opener's until Opened. It makes a player of its own: the spare is for a cue.
  deck->opening = true;
  opener_.start([this, d = deck.get(), id = deck->Id()] {
    if (!closing_) d->Open(true, 0);
    QMetaObject::invokeMethod(
        &mailbox_, [this, id] { Opened(id); }, Qt::QueuedConnection);
  });
  return deck;
}

void VlcEngine::Opened(std::uint64_t id) {
  const auto parked = std::find_if(parked_.begin(), parked_.end(),
                                   [id](const auto& deck) { return deck->Id() == id; });
  // One retired meanwhile is stopped by the opener, after this opening.
  if (parked == parked_.end()) return;
  (*parked)->opening = false;
  if (std::exchange((*parked)->pictureWaiting, false)) HandleParkedPicture(parked);
}

bool VlcEngine::PassesFramesOver(const QString& path, const ClipShape& shape) const {
  return BeyondCores(shape, cores_) || slowClips_.contains(path);
}

ClipShape VlcEngine::ShapeOf(const QString& path) {
  const TimedCall timed(&watch_, "clip_shape");
  return shapes_->Find(path).value_or(ClipShape{});
}

void VlcEngine::ShapeLearned(const QString& path) {
  for (auto& deck : parked_) {
    if (deck->Path() != path) continue;
    const ClipShape shape = ShapeOf(path);
    if (deck->Threads() == DecodingThreads(shape, cores_) &&
        deck->DropsLate() == PassesFramesOver(path, shape)) {
      continue;
    }
    auto again = NewDeck(path, true);
    Retire(std::move(deck));
    deck = std::move(again);
  }
}

ClipShape VlcEngine::ReadShape(const QString& path) {
  ClipShape shape;
  if (vlc_->media_parse_with_options == nullptr || vlc_->media_get_parsed_status == nullptr) {
    return shape;
  }
  libvlc_media_t* media =
      vlc_->media_new_path(instance_, QDir::toNativeSeparators(path).toUtf8().constData());
  if (media == nullptr) return shape;
  const auto until = std::chrono::steady_clock::now() + kShapeTimeout;
  if (vlc_->media_parse_with_options(media, libvlc_media_parse_local,
                                     static_cast<int>(kShapeTimeout.count())) == 0) {
    while (vlc_->media_get_parsed_status(media) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (vlc_->media_get_parsed_status(media) == libvlc_media_parsed_status_done) {
    libvlc_media_track_t** tracks = nullptr;
    const unsigned count = vlc_->media_tracks_get(media, &tracks);
    for (unsigned i = 0; i < count; ++i) {
      const libvlc_media_track_t* t = tracks[i];
      if (t->i_type != libvlc_track_video) continue;
      shape.width = static_cast<int>(t->video->i_width);
      shape.height = static_cast<int>(t->video->i_height);
      if (t->video->i_frame_rate_den != 0) {
        shape.fps = static_cast<double>(t->video->i_frame_rate_num) / t->video->i_frame_rate_den;
      }
      const auto fourcc = [](const char* c) {
        return static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
               static_cast<std::uint32_t>(c[2]) << 16 | static_cast<std::uint32_t>(c[3]) << 24;
      };
      shape.heavyCodec = t->i_codec == fourcc("hevc") || t->i_codec == fourcc("VP90") ||
                         t->i_codec == fourcc("av01");
      break;
    }
    if (count > 0) vlc_->media_tracks_release(tracks, count);
  }
  vlc_->media_release(media);
  return shape;
}

void VlcEngine::MakeSpare() {
  {
    std::lock_guard lock(spareMutex_);
    if (spare_ != nullptr || spareMaking_) return;
    spareMaking_ = true;
  }
  retirer_.start([this] {
    libvlc_media_player_t* player = nullptr;
    {
      const TimedCall timed(&watch_, "player_new");
      player = vlc_->player_new(instance_);
    }
    std::lock_guard lock(spareMutex_);
    spare_ = player;
    spareMaking_ = false;
  });
}

libvlc_media_player_t* VlcEngine::TakeSpare() {
  std::lock_guard lock(spareMutex_);
  return std::exchange(spare_, nullptr);
}

void VlcEngine::Retire(std::unique_ptr<VlcDeck> deck) {
  if (!deck) return;
  if (deck->opening) {
    // Still the opener's: it stops the deck once its opening has ended.
    deck->Forget();
    opener_.start([d = deck.release()] { delete d; });
  } else {
    // Silent at once; stopping takes longer and must not hold up the next cue.
    deck->Dismiss();
    retirer_.start([d = deck.release()] { delete d; });
  }
  // Trimming holds the heap's locks for a while (some 0.5 ms per MB given back here), which
  // would hold up a cue's first frames: it waits for a quiet moment after the last release, but
  // a desk that never pauses does not put it off for long.
  if (!trimQuiet_.isActive() || sinceTrim_.elapsed() < kTrimLatestMs) trimQuiet_.start();
}

void VlcEngine::Leave(std::unique_ptr<VlcDeck> deck) {
  if (!deck) return;
  deck->Dismiss();
  // A clip without pictures never releases the one before; one deck waiting is enough.
  RetireLeaving();
  leaving_ = std::move(deck);
}

void VlcEngine::RetireLeaving() {
  Retire(std::move(leaving_));
}

bool VlcEngine::Started() {
  if (failed_) return false;
  if (instance_ == nullptr && !Start()) {
    failed_ = true;
    return false;
  }
  return true;
}

std::unique_ptr<VlcDeck> VlcEngine::EndActive() {
  dropClock_.stop();
  stillActive_ = false;
  stillClock_.stop();
  EndCue();
  return std::move(active_);
}

void VlcEngine::Play(const QString& path) {
  if (!Started()) return;
  if (IsStill(path)) {
    PlayStill(path);
    return;
  }
  const auto parked = std::find_if(parked_.begin(), parked_.end(),
                                   [&path](const auto& deck) { return deck->Path() == path; });
  if (parked != parked_.end() && (*parked)->opening) {
    // Not open yet: the cue opens a deck of its own rather than wait for the opener.
    Retire(std::move(*parked));
    parked_.erase(parked);
    StartCold(path, 0);
    return;
  }
  if (parked == parked_.end()) {
    StartCold(path, 0);
    return;
  }
  std::unique_ptr<VlcDeck> previous = EndActive();
  active_ = std::move(*parked);
  parked_.erase(parked);
  const auto [firstMark, secondMark] = active_->OpeningMarks();
  activeFirstFrame_ = firstFrames_.BeganLate(path, active_->Id(), firstMark, secondMark) ? 1 : 0;
  active_->SetVolume(volume_);
  const Picture first = active_->First();
  activeShown_ = first.frame != nullptr;
  if (activeShown_) {
    // Frame 0's time runs from its painting (with a presenter, its hand-over), as the others' do.
    cueStartNs_ = MonotonicNs();
    ShowFirst(first);
    StartCue();
    CountDrops();
    // Its first picture and those kept while parking were displayed before the cue and are
    // shown after it: they count in its first second.
    dropPictures_ -= std::min<std::uint64_t>(dropPictures_, 1 + active_->Kept());
  } else {
    active_->Play();
  }
  Leave(std::move(previous));
  if (activeShown_) ScheduleParking();
}

std::array<std::uint64_t, 4> VlcEngine::StartMarks(const QString& path) const {
  std::array<std::uint64_t, 4> marks{};
  std::tie(marks[0], marks[1]) = firstFrames_.Known(path);
  auto fromDeck = [&](const VlcDeck& deck) {
    if (deck.Path() == path) std::tie(marks[2], marks[3]) = deck.OpeningMarks();
  };
  if (active_) fromDeck(*active_);
  for (const auto& deck : parked_) {
    if (marks[2] == 0 && !deck->opening) fromDeck(*deck);
  }
  return marks;
}

void VlcEngine::StartCold(const QString& path, std::int64_t fromMs) {
  // Opened well into the clip, the deck may show the clip's start first for a moment, which
  // would also count as the picture it was opened at.
  const auto strays = fromMs >= kStrayFromMs ? StartMarks(path) : std::array<std::uint64_t, 4>{};
  std::unique_ptr<VlcDeck> previous = EndActive();
  active_ = NewDeck(path, false, fromMs, strays);
  activeFirstFrame_ = 0;
  activeShown_ = false;
  firstShown_.invalidate();
  Leave(std::move(previous));
}

void VlcEngine::StartCue() {
  cuePace_.Begin(active_->Cue(), kPacedFrames);
  cueShown_ = 1;
  cueAhead_ = true;
  cueSequence_ = active_->First().sequence;
  cueing_ = true;
  resuming_ = true;
  leadUsed_.reset();
  latestWaiting_ = false;
  StartCueTimer();
  ResumeCue();
}

std::chrono::microseconds VlcEngine::CueSlotIn() const {
  return cuePace_.Slot(cueShown_) - CueElapsed();
}

std::chrono::microseconds VlcEngine::CueElapsed() const {
  return std::chrono::microseconds((MonotonicNs() - cueStartNs_) / 1000);
}

std::chrono::microseconds VlcEngine::CueHandOver() const {
  if (!surface_.Presents()) return {};
  return std::min<std::chrono::microseconds>(kCueHandOver, cuePace_.Frame() / 2);
}

void VlcEngine::StartCueTimer() {
  const auto in =
      std::chrono::duration_cast<std::chrono::milliseconds>(CueSlotIn() - CueHandOver());
  cueTimer_.start(std::max(in, std::chrono::milliseconds(0)));
}

Picture VlcEngine::CueLive() const {
  Picture latest = active_->Latest();
  if (latest.sequence <= cueSequence_) return {};
  return latest;
}

void VlcEngine::ShowCuePicture(const Picture& picture) {
  // Its own time on the cue's timeline; one that comes later shows at once.
  const std::int64_t due = cueStartNs_ + std::chrono::nanoseconds(cuePace_.Slot(cueShown_)).count();
  cueAhead_ = CueSlotIn() > std::chrono::microseconds(0);
  surface_.ShowPicture(picture, due);
  cueSequence_ = picture.sequence;
  ++cueShown_;
}

void VlcEngine::NextCueFrame() {
  if (!active_ || !cueing_) return;
  Picture next = active_->TakeHeld();
  if (!next.frame && std::exchange(latestWaiting_, false)) next = CueLive();
  if (next.frame) ShowCuePicture(next);
  // A pause that never holds must not freeze the picture.
  if (!next.frame && resuming_ && CueElapsed() > std::chrono::milliseconds(kCueGiveUpMs)) {
    resumeTimer_.stop();
    leadUsed_.reset();
    resuming_ = false;
    active_->Play();
  }
  ContinueCue();
}

void VlcEngine::ContinueCue() {
  const bool keptLeft = active_->HeldLeft() > 0;
  if (!resuming_ && !keptLeft && !latestWaiting_ && !cuePace_.Paces(cueShown_, cueAhead_)) {
    cueing_ = false;
    return;
  }
  // Whatever is to show next waits for its time; without it, the player's next picture is shown
  // when it comes (ShowLatest).
  if (keptLeft || resuming_ || latestWaiting_) StartCueTimer();
}

void VlcEngine::ResumeCue() {
  if (!active_ || !resuming_ || resumeTimer_.isActive()) return;
  const auto after = active_->ResumeAfter();
  if (!after) return;
  const auto wait = std::chrono::microseconds(*after) - CueElapsed();
  // The player shows its first picture some time after it is resumed: it goes that much earlier,
  // and a picture that comes before its time waits for it.
  const auto lead = cuePace_.Lead();
  leadUsed_ = std::min(wait, lead);
  if (wait > lead) {
    resumeTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(wait - lead));
  } else {
    ResumeCueNow();
  }
}

void VlcEngine::ResumeCueNow() {
  resuming_ = false;
  if (!active_) return;
  active_->Play();
}

void VlcEngine::LearnResume() {
  if (!leadUsed_ || resuming_) return;
  // The first picture the player made after the resume follows the kept ones, which follow the
  // first; it counts when it reaches this thread, where it is shown, not when it was made.
  const std::size_t kept = active_->Kept();
  if (active_->Latest().sequence <= active_->First().sequence + kept) return;
  const auto came = CueElapsed();
  const auto used = *std::exchange(leadUsed_, std::nullopt);
  cuePace_.Learn(used, came - cuePace_.Slot(static_cast<int>(kept + 1)));
}

void VlcEngine::EndCue() {
  cueTimer_.stop();
  resumeTimer_.stop();
  cueing_ = false;
  resuming_ = false;
  leadUsed_.reset();
  latestWaiting_ = false;
}

void VlcEngine::PlayStill(const QString& path) {
  EndCue();
  Retire(std::move(active_));
  stillClock_.stop();
  stillActive_ = true;
  activeShown_ = true;
  QImageReader reader(path);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  const QSize target = surface_.FrameSize();
  if (image.isNull()) {
    // A missing or unreadable still (the idle image is optional) is a black one, reported as any
    // other: the show's reveal, and the banner on the video area with it, must not hang on a file.
    image = QImage(target.isEmpty() ? QSize(16, 16) : target, QImage::Format_RGB32);
    image.fill(Qt::black);
  } else if (!target.isEmpty()) {
    image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  image = image.convertToFormat(QImage::Format_RGB32);
  surface_.ShowFrame(FrameFromRgb(reinterpret_cast<const std::uint32_t*>(image.constBits()),
                                  image.bytesPerLine() / 4, image.width(), image.height()));
  // What libvlc reports for a still: it plays, then its clock ticks a few times a second. The
  // show reveals the idle image on the second tick, as it always did.
  QMetaObject::invokeMethod(
      &mailbox_,
      [this] {
        if (stillActive_) events_.EnginePlaying();
      },
      Qt::QueuedConnection);
  stillTicks_ = 0;
  stillClock_.start();
  ScheduleParking();
}

void VlcEngine::Handle(std::uint64_t id, VlcDeck::Event event) {
  if (active_ && active_->Id() == id) {
    switch (event) {
      case VlcDeck::Event::Frame:
        if (!activeShown_) {
          if (const int strays = active_->PassedOver()) events_.EnginePassedOver(strays);
          ShowFirst(active_->First());
          activeShown_ = true;
          CountDrops();
          ScheduleParking();
        } else {
          ShowLatest(id);
        }
        // A cold cue's first pictures teach the clip's frames 0 and 1 too.
        if (active_->Displayed() <= 3) {
          const auto [first, second] = active_->OpeningMarks();
          firstFrames_.BeganLate(active_->Path(), active_->Id(), first, second);
        }
        break;
      case VlcDeck::Event::Playing:
        events_.EnginePlaying();
        break;
      case VlcDeck::Event::EndReached:
        events_.EngineEndReached();
        break;
      case VlcDeck::Event::TimeChanged:
        events_.EngineTimeChanged();
        break;
      case VlcDeck::Event::Error:
        // Nothing will show; parking need not wait for it.
        if (!activeShown_) {
          activeShown_ = true;
          ScheduleParking();
        }
        break;
      case VlcDeck::Event::Paused:
        ResumeCue();
        break;
    }
    return;
  }
  const auto parked = std::find_if(parked_.begin(), parked_.end(),
                                   [id](const auto& deck) { return deck->Id() == id; });
  if (parked == parked_.end()) return;
  if (event == VlcDeck::Event::Frame) {
    if ((*parked)->opening) {
      (*parked)->pictureWaiting = true;
    } else {
      HandleParkedPicture(parked);
    }
  } else if (event == VlcDeck::Event::Error) {
    Retire(std::move(*parked));
    parked_.erase(parked);
  }
}

void VlcEngine::HandleParkedPicture(std::vector<std::unique_ptr<VlcDeck>>::iterator parked) {
  const auto [first, second] = (*parked)->OpeningMarks();
  const QString& path = (*parked)->Path();
  const bool late = firstFrames_.BeganLate(path, (*parked)->Id(), first, second);
  // A clip's first deck alone cannot tell whether it began on frame 0: a second one can.
  const bool unsure = second != 0 && !firstFrames_.Sure(path);
  const bool suspect = unsure || (!(*parked)->Settled() && (*parked)->FirstMayBeLater());
  if ((late && (*parked)->reopened < kLateReopens) || (suspect && (*parked)->reopened < kReopens)) {
    auto again = NewDeck((*parked)->Path(), true);
    again->reopened = (*parked)->reopened + 1;
    Retire(std::move(*parked));
    *parked = std::move(again);
  } else {
    (*parked)->Park();
  }
}

void VlcEngine::CountDrops() {
  dropClock_.stop();
  if (!active_) return;
  const double fps = active_->FrameRate();
  if (!(fps > 0)) return;
  pace_.emplace(fps);
  dropDeck_ = active_->Id();
  dropPictures_ = active_->Displayed();
  dropSince_.start();
  dropClock_.start();
}

void VlcEngine::ReportDrops() {
  if (!active_ || active_->Id() != dropDeck_) {
    dropClock_.stop();
    return;
  }
  const std::uint64_t pictures = active_->Displayed();
  const qint64 ms = dropSince_.restart();
  const std::uint64_t shown = pictures - std::exchange(dropPictures_, pictures);
  // A held or paused clip is not due to show anything (and shows its picture again and again).
  if (active_->State() != libvlc_Playing) return;
  if (!active_->DropsLate()) {
    if (pace_ && pace_->Behind(static_cast<std::int64_t>(shown), ms)) SlowDown();
    return;
  }
  const auto due =
      static_cast<int>(std::lround(static_cast<double>(ms) * active_->FrameRate() / 1000.0));
  events_.EngineDropping(static_cast<int>(shown), due);
}

void VlcEngine::SlowDown() {
  // Opened again now, it would decode from the key frame before, seconds of a clip: it plays on
  // frame by frame, and its next opening (the loop's restart kept ready, a later cue) passes
  // frames over.
  const QString path = active_->Path();
  slowClips_.insert(path);
  ShapeLearned(path);
  dropClock_.stop();
}

// A late start, or a resume from a pause just before the next frame was due, brings the second
// frame right behind the first; the first stays for at least a screen refresh all the same, or a
// cue would begin on its second frame.
void VlcEngine::ShowFirst(const Picture& picture) {
  surface_.ShowPicture(picture);
  // It reaches the screen when the event loop next flushes: count from there.
  firstShown_.invalidate();
  firstFlushing_ = true;
  QMetaObject::invokeMethod(
      &mailbox_,
      [this] {
        firstFlushing_ = false;
        firstShown_.start();
      },
      Qt::QueuedConnection);
}

void VlcEngine::ShowLatest(std::uint64_t id) {
  LearnResume();
  if (cueing_) {
    const Picture live = CueLive();
    if (!live.frame) return;
    // Kept pictures go first; the player's wait for their time.
    if (resuming_ || active_->HeldLeft() > 0 || CueSlotIn() > CueHandOver()) {
      latestWaiting_ = true;
      if (!cueTimer_.isActive()) ContinueCue();
      return;
    }
    ShowCuePicture(live);
    ContinueCue();
    return;
  }
  const qint64 held = firstFlushing_          ? 0
                      : firstShown_.isValid() ? firstShown_.elapsed()
                                              : kFirstFrameMs;
  if (held >= kFirstFrameMs) {
    surface_.ShowPicture(active_->Latest());
    return;
  }
  if (holdPending_) return;
  holdPending_ = true;
  QTimer::singleShot(static_cast<int>(kFirstFrameMs - held), Qt::PreciseTimer, &mailbox_,
                     [this, id] {
                       holdPending_ = false;
                       if (active_ && active_->Id() == id) ShowLatest(id);
                     });
}

void VlcEngine::Expect(const QStringList& paths) {
  if (!shapes_) return;
  // A cold cue of a clip whose header is unread opens it with one decoding thread, which a big
  // clip cannot keep up with; reading them all beforehand leaves only a clip cued as it arrives.
  for (const QString& path : paths) {
    if (!IsStill(path)) shapes_->Learn(path);
  }
}

void VlcEngine::Preroll(const QStringList& paths) {
  wanted_ = paths;
  if (shapes_) {
    for (const QString& path : paths) {
      if (!IsStill(path)) shapes_->Learn(path);
    }
  }
  // Opening decks while a cue starts would slow the cue: wait for its first picture.
  if (active_ == nullptr || activeShown_) ScheduleParking();
}

// After the event loop has put the cue's first picture on screen.
void VlcEngine::ScheduleParking() {
  if (parkingQueued_) return;
  parkingQueued_ = true;
  QMetaObject::invokeMethod(
      &mailbox_,
      [this] {
        parkingQueued_ = false;
        ParkWanted();
      },
      Qt::QueuedConnection);
}

void VlcEngine::ParkWanted() {
  RetireLeaving();
  if (failed_ || instance_ == nullptr) return;
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (wanted_.contains((*it)->Path())) {
      ++it;
    } else {
      Retire(std::move(*it));
      it = parked_.erase(it);
    }
  }
  for (const QString& path : wanted_) {
    if (IsStill(path)) continue;
    const bool there = std::any_of(parked_.begin(), parked_.end(),
                                   [&path](const auto& deck) { return deck->Path() == path; });
    if (!there) parked_.push_back(NewDeck(path, true));
  }
  MakeSpare();
}

std::int64_t VlcEngine::PositionMs() const {
  return active_ && !stillActive_ ? active_->TimeMs() : -1;
}

std::int64_t VlcEngine::LengthMs() const {
  return active_ && !stillActive_ ? active_->LengthMs() : -1;
}

double VlcEngine::FrameRate() const {
  return active_ && !stillActive_ ? active_->FrameRate() : 0;
}

void VlcEngine::SeekMs(std::int64_t ms) {
  if (active_ && !stillActive_ && ms >= 0) active_->SeekMs(ms);
}

void VlcEngine::PlayFrom(const QString& path, std::int64_t ms) {
  if (IsStill(path) || ms <= 0) {
    Play(path);
    return;
  }
  // A deck of its own, opened at that time: its first picture is the one wanted. A parked deck
  // stands at the clip's start.
  if (Started()) StartCold(path, ms);
}

void VlcEngine::Pause() {
  // A cue still to resume is paused already; it stays so.
  if (resuming_) {
    resumeTimer_.stop();
    resuming_ = false;
    leadUsed_.reset();
    return;
  }
  if (active_ && active_->State() == libvlc_Playing) active_->Pause();
}

void VlcEngine::Hold(bool hold) {
  if (!active_ || stillActive_) return;
  if (!hold) {
    // libvlc acts on pause and play in order, whenever it has taken the pause.
    active_->Play();
    return;
  }
  if (resuming_) {
    resumeTimer_.stop();
    resuming_ = false;
    leadUsed_.reset();
  }
  active_->Pause();
}

void VlcEngine::NearEnd() {
  // A play while playing changes nothing but wakes libvlc's input, which then looks whether the
  // clip has ended.
  if (active_ && !stillActive_ && !cueing_ && active_->State() == libvlc_Playing) active_->Play();
}

void VlcEngine::Resume() {
  if (active_ && active_->State() == libvlc_Paused) active_->Play();
}

void VlcEngine::Stop(int) {
  EndCue();
  stillActive_ = false;
  stillClock_.stop();
  Retire(std::move(active_));
  RetireLeaving();
}

void VlcEngine::SetVolume(int volume) {
  if (volume < 0 || volume > 200) return;
  volume_ = volume;
  if (active_) active_->SetVolume(volume);
}

void VlcEngine::SetAdjustEnabled(bool enabled) {
  adjust_.enabled = enabled;
  AdjustChanged();
}

void VlcEngine::SetContrast(float value) {
  adjust_.contrast = value;
  AdjustChanged();
}

void VlcEngine::SetBrightness(float value) {
  adjust_.brightness = value;
  AdjustChanged();
}

void VlcEngine::SetSaturation(float value) {
  adjust_.saturation = value;
  AdjustChanged();
}

void VlcEngine::SetHue(int degrees) {
  adjust_.hueDegrees = static_cast<float>(degrees);
  AdjustChanged();
}

// The controls come one call each; the picture is painted once for all of them.
void VlcEngine::AdjustChanged() {
  if (adjustQueued_) return;
  adjustQueued_ = true;
  QMetaObject::invokeMethod(
      &mailbox_,
      [this] {
        adjustQueued_ = false;
        surface_.SetAdjust(adjust_);
      },
      Qt::QueuedConnection);
}

MediaEngineFactory VlcEngineFactory(VlcTeardown teardown, CallWatch watch) {
  return [teardown, watch = std::move(watch)](
             VideoSurface& surface, MediaEngineEvents& events) -> std::unique_ptr<MediaEngine> {
    return std::make_unique<VlcEngine>(surface, events, teardown, watch);
  };
}

}  // namespace kt
