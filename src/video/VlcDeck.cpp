#include "video/VlcDeck.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kt {
namespace {

constexpr std::array<libvlc_event_type_t, 5> kEvents = {
    libvlc_MediaPlayerPlaying, libvlc_MediaPlayerPaused, libvlc_MediaPlayerEndReached,
    libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerEncounteredError};

// Pictures libvlc may hold at once, and how many locks a picture may go without being displayed
// before it counts as dropped.
constexpr unsigned kPictures = 3;
// A first picture that came more than a frame's time plus this after opening is suspect. Measured
// here (25 fps, 2 cores, one clip playing): parked decks showed their first picture 23 ms after
// opening (median), at most 57 ms; those that had passed frame 0 over took 66 ms or more.
constexpr std::chrono::milliseconds kOpeningSlack{15};
constexpr std::uint64_t kLostAfterLocks = 8;
// Pictures a parked deck keeps after its first; its pause holds within two or three.
constexpr std::size_t kHeld = 6;
// A parked deck is paused once libvlc has shown this many pictures. Paused on its first, the
// player's clock stands just past frame 0 and, resumed at the cue, brings frame 2 two frame times
// later plus what a resume costs it (8 to 20 ms measured here): late. Standing past frame 1,
// it is resumed a frame time after the cue, early enough to make up for that.
constexpr std::uint64_t kPauseAfter = 2;

bool HasScheme(const QString& location) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
  return scheme.match(location).hasMatch();
}

// Decoder surfaces of VA-API, VDPAU and Direct3D: their pixels are not in memory.
bool IsHardwareChroma(const char* chroma) {
  constexpr std::array<const char*, 4> kPrefixes = {"VAO", "VDV", "DXA", "DX1"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [chroma](const char* p) { return std::memcmp(chroma, p, 3) == 0; });
}

int Even(double v) {
  return std::max(2, static_cast<int>(std::lround(v / 2)) * 2);
}

}  // namespace

VlcDeck::VlcDeck(LibVlc& vlc, libvlc_instance_t* instance, std::uint64_t id,
                 const VideoSurface& surface, Notify notify, std::shared_ptr<FrameBin> bin,
                 Clip clip, const CallWatch* watch)
    : vlc_(vlc),
      instance_(instance),
      id_(id),
      surface_(surface),
      notify_(std::move(notify)),
      bin_(std::move(bin)),
      watch_(watch),
      path_(std::move(clip.path)),
      threads_(clip.threads),
      dropLate_(clip.dropLate) {}

VlcDeck::~VlcDeck() {
  if (player_ != nullptr) {
    AttachEvents(false);
    {
      const TimedCall timed(watch_, "player_stop");
      vlc_.player_stop(player_);
    }
    const TimedCall timed(watch_, "player_release");
    vlc_.player_release(player_);
  }
  if (media_ != nullptr) vlc_.media_release(media_);
}

bool VlcDeck::Open(bool parked, int volume, libvlc_media_player_t* ready, std::int64_t fromMs) {
  player_ = ready;
  {
    std::lock_guard lock(mutex_);
    fromMs_ = fromMs;
  }
  // libvlc 3 crashes on a location without a scheme (an empty one, or one starting with "/"), so
  // a missing file goes by path too; libvlc then reports an error and no Playing.
  {
    const TimedCall timed(watch_, "media_new");
    if (!QFileInfo(path_).isFile() && HasScheme(path_)) {
      media_ = vlc_.media_new_location(instance_, path_.toUtf8().constData());
    } else {
      media_ = vlc_.media_new_path(instance_, QDir::toNativeSeparators(path_).toUtf8().constData());
    }
  }
  if (media_ == nullptr) return false;
  vlc_.media_add_option(media_, ":deinterlace=0");
  vlc_.media_add_option(media_, ":deinterlace-mode=discard");
  if (threads_ > 1) {
    vlc_.media_add_option(media_, QStringLiteral(":avcodec-threads=%1").arg(threads_).toUtf8());
  }
  // Frames nothing else refers to are not decoded at all: they fall evenly between the others
  // (the B frames of most encoders, every second to fourth frame), and the clip keeps its clock.
  // libvlc's hurry-up would also pass over whole runs of late frames, up to the next key frame.
  if (dropLate_) vlc_.media_add_option(media_, ":avcodec-skip-frame=1");
  if (fromMs > 0) {
    // libvlc decodes from the key frame before and shows nothing before this time; it reads the
    // time in whole microseconds, rounding down, so the picture due exactly then needs a margin.
    vlc_.media_add_option(media_, QStringLiteral(":start-time=%1")
                                      .arg((static_cast<double>(fromMs) + 0.5) / 1000.0, 0, 'f', 4)
                                      .toUtf8());
  }
  if (player_ == nullptr) {
    const TimedCall timed(watch_, "player_new");
    player_ = vlc_.player_new(instance_);
  }
  if (player_ == nullptr) return false;
  {
    const TimedCall timed(watch_, "player_set_media");
    vlc_.player_set_media(player_, media_);
  }
  vlc_.video_set_callbacks(player_, &Lock, nullptr, &Display, this);
  vlc_.video_set_format_callbacks(player_, &Format, nullptr);
  if (vlc_.player_set_video_title_display != nullptr) {
    vlc_.player_set_video_title_display(player_, libvlc_position_disable, 0);
  }
  {
    std::lock_guard lock(mutex_);
    holding_ = parked;
  }
  AttachEvents(true);
  SetVolume(parked ? 0 : volume);
  // From here, not from making the player (tens of milliseconds, and a parked deck makes its
  // own): the first picture's delay tells whether libvlc passed frame 0 over.
  opened_ = std::chrono::steady_clock::now();
  const TimedCall timed(watch_, "player_play");
  return vlc_.player_play(player_) == 0;
}

void VlcDeck::AttachEvents(bool attach) {
  if (attach == attached_) return;
  libvlc_event_manager_t* manager = vlc_.player_event_manager(player_);
  for (const libvlc_event_type_t type : kEvents) {
    if (attach) {
      vlc_.event_attach(manager, type, &OnEvent, this);
    } else {
      vlc_.event_detach(manager, type, &OnEvent, this);
    }
  }
  attached_ = attach;
}

void VlcDeck::Park() {
  settled_ = true;
  if (pauseAsked_) return;
  {
    std::lock_guard lock(mutex_);
    if (displays_ < kPauseAfter) return;
  }
  pauseAsked_ = true;
  const TimedCall timed(watch_, "player_set_pause");
  if (player_ != nullptr) vlc_.player_set_pause(player_, 1);
}

std::pair<std::uint64_t, std::uint64_t> VlcDeck::OpeningMarks() const {
  std::lock_guard lock(mutex_);
  if (fromMs_ != 0) return {0, 0};
  return {marks_[0], marks_[1]};
}

void VlcDeck::PassOver(std::array<std::uint64_t, 4> marks) {
  std::lock_guard lock(mutex_);
  strays_ = marks;
}

int VlcDeck::PassedOver() const {
  std::lock_guard lock(mutex_);
  return passedOver_;
}

bool VlcDeck::FirstMayBeLater() const {
  std::lock_guard lock(mutex_);
  return first_.frame && firstAfter_ > kOpeningSlack + FrameInterval();
}

std::chrono::milliseconds VlcDeck::FrameInterval() const {
  const auto track = VideoTrack();
  if (!track || track->i_frame_rate_num == 0 || track->i_frame_rate_den == 0) {
    return std::chrono::milliseconds(40);  // PAL, when the clip does not say
  }
  return std::chrono::milliseconds(1000LL * track->i_frame_rate_den / track->i_frame_rate_num);
}

std::chrono::milliseconds VlcDeck::Cue() {
  interval_ = FrameInterval();
  bool paused = false;
  {
    std::lock_guard lock(mutex_);
    paused = pausedAt_.has_value();
  }
  const TimedCall timed(watch_, "player_set_pause");
  if (!paused && player_ != nullptr) vlc_.player_set_pause(player_, 1);
  return interval_;
}

Picture VlcDeck::TakeHeld() {
  std::lock_guard lock(mutex_);
  if (heldTaken_ >= held_.size()) return {};
  return std::move(held_[heldTaken_++].picture);
}

std::optional<std::chrono::milliseconds> VlcDeck::ResumeAfter() const {
  using std::chrono::milliseconds;
  std::lock_guard lock(mutex_);
  if (!first_.frame || !pausedAt_) return std::nullopt;
  const auto firstAt = opened_ + firstAfter_;
  const auto held = static_cast<int>(held_.size());
  // How late the player's clock ran against the first picture, from the last one kept before the
  // pause held: the first is shown as soon as it is made, the others when due; but one shown
  // while paused comes when the player likes.
  std::chrono::steady_clock::duration late{};
  for (int i = 0; i < held && held_[i].at <= *pausedAt_; ++i) {
    late = held_[i].at - firstAt - interval_ * (i + 1);
  }
  // From the cue, the player's next picture is due as long after as it was after the first when
  // the pause held.
  const auto resume = std::chrono::duration_cast<milliseconds>(*pausedAt_ - firstAt - late);
  return std::clamp(resume, milliseconds(0), interval_ * (held + 1));
}

std::size_t VlcDeck::HeldLeft() const {
  std::lock_guard lock(mutex_);
  return held_.size() - heldTaken_;
}

std::size_t VlcDeck::Kept() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void VlcDeck::Play() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  const TimedCall timed(watch_, "player_play");
  if (player_ != nullptr) vlc_.player_play(player_);
}

void VlcDeck::Pause() {
  const TimedCall timed(watch_, "player_set_pause");
  if (player_ != nullptr) vlc_.player_set_pause(player_, 1);
}

void VlcDeck::Dismiss() {
  dismissed_ = true;
  Pause();
}

void VlcDeck::SetVolume(int volume) {
  const TimedCall timed(watch_, "audio_set_volume");
  if (player_ != nullptr && volume >= 0 && volume <= 200) vlc_.audio_set_volume(player_, volume);
}

libvlc_state_t VlcDeck::State() const {
  return player_ != nullptr ? vlc_.player_get_state(player_) : libvlc_Error;
}

std::int64_t VlcDeck::TimeMs() const {
  if (player_ == nullptr) return -1;
  const TimedCall timed(watch_, "player_get_time");
  const std::int64_t time = vlc_.player_get_time(player_);
  const auto now = std::chrono::steady_clock::now();
  if (time != vlcTime_) {
    vlcTime_ = time;
    vlcTimeSeen_ = now;
  }
  if (time < 0 || vlc_.player_get_state(player_) != libvlc_Playing) return time;
  // Never further than one step: a clip that stalls must not seem to run on.
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - vlcTimeSeen_);
  std::int64_t given = time + std::min<std::int64_t>(since.count(), 500);
  // libvlc's next step may land a little behind what the clock made of the last one; a time code
  // going back by that would look like a jump.
  if (timeGiven_ > given && timeGiven_ - given < 500) given = timeGiven_;
  timeGiven_ = given;
  return given;
}

std::int64_t VlcDeck::LengthMs() const {
  return player_ != nullptr ? vlc_.player_get_length(player_) : -1;
}

double VlcDeck::FrameRate() const {
  const auto track = VideoTrack();
  if (!track || track->i_frame_rate_num == 0 || track->i_frame_rate_den == 0) return 0;
  return static_cast<double>(track->i_frame_rate_num) / track->i_frame_rate_den;
}

void VlcDeck::SeekMs(std::int64_t ms) {
  if (player_ == nullptr) return;
  vlc_.player_set_time(player_, ms);
  vlcTime_ = -1;
  timeGiven_ = -1;
}

Picture VlcDeck::Latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

std::uint64_t VlcDeck::Displayed() const {
  std::lock_guard lock(mutex_);
  return displays_;
}

Picture VlcDeck::First() const {
  std::lock_guard lock(mutex_);
  return first_;
}

std::optional<libvlc_video_track_t> VlcDeck::VideoTrack() const {
  std::optional<libvlc_video_track_t> found;
  const TimedCall timed(watch_, "media_tracks_get");
  libvlc_media_track_t** tracks = nullptr;
  const unsigned count = vlc_.media_tracks_get(media_, &tracks);
  for (unsigned i = 0; i < count && !found; ++i) {
    if (tracks[i]->i_type == libvlc_track_video) found = *tracks[i]->video;
  }
  if (count > 0) vlc_.media_tracks_release(tracks, count);
  return found;
}

std::pair<int, int> VlcDeck::DisplaySize(unsigned codedWidth, unsigned codedHeight) const {
  double width = codedWidth;
  double height = codedHeight;
  const auto track = VideoTrack();
  if (track && track->i_width != 0 && track->i_height != 0) {
    width = track->i_width;
    height = track->i_height;
    if (track->i_sar_num != 0 && track->i_sar_den != 0) {
      width = width * track->i_sar_num / track->i_sar_den;
    }
  }
  return {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
}

unsigned VlcDeck::Format(void** opaque, char* chroma, unsigned* width, unsigned* height,
                         unsigned* pitches, unsigned* lines) {
  auto* self = static_cast<VlcDeck*>(*opaque);
  // Refused at once, the decoder falls back to software; accepted, libvlc would spend tens of
  // milliseconds per kind finding it cannot copy them back for us, and a cue would wait for that.
  if (IsHardwareChroma(chroma)) return 0;
  const auto [shownWidth, shownHeight] = self->DisplaySize(*width, *height);
  // Made at the size they are shown at: libvlc's scaler is faster than painting scaled.
  const QSize target = self->surface_.FrameSize();
  const int targetWidth = target.width();
  const int targetHeight = target.height();
  double scale = 1.0;
  if (targetWidth > 0 && targetHeight > 0 && shownWidth > 0 && shownHeight > 0) {
    scale = std::min(static_cast<double>(targetWidth) / shownWidth,
                     static_cast<double>(targetHeight) / shownHeight);
  }
  // JPEG-style chromas carry full-range levels; everything else is converted to studio range.
  const bool fullRange = std::memcmp(chroma, "J4", 2) == 0;
  std::memcpy(chroma, fullRange ? "J420" : "I420", 4);
  // Clips say little about their matrix; HD is BT.709 and smaller is BT.601, as players assume.
  const YuvMatrix matrix =
      shownHeight > 576 || shownWidth > 1024 ? YuvMatrix::Bt709 : YuvMatrix::Bt601;
  auto first =
      self->bin_->Take(Even(shownWidth * scale), Even(shownHeight * scale), matrix, fullRange);
  for (int i = 0; i < 3; ++i) {
    pitches[i] = static_cast<unsigned>(first->Pitch(i));
    lines[i] = static_cast<unsigned>(first->Lines(i));
  }
  *width = static_cast<unsigned>(first->Width());
  *height = static_cast<unsigned>(first->Height());
  std::lock_guard lock(self->mutex_);
  self->width_ = first->Width();
  self->height_ = first->Height();
  self->matrix_ = matrix;
  self->fullRange_ = fullRange;
  self->pool_.clear();
  self->pool_.push_back({std::move(first), 0});
  return kPictures;
}

void* VlcDeck::Lock(void* opaque, void** planes) {
  auto* self = static_cast<VlcDeck*>(opaque);
  std::lock_guard lock(self->mutex_);
  const std::uint64_t now = ++self->locks_;
  Slot* free = nullptr;
  for (Slot& slot : self->pool_) {
    // A picture shown or being shown is held elsewhere too; one locked long ago was dropped.
    const bool withLibVlc = slot.lockedAt != 0 && now - slot.lockedAt < kLostAfterLocks;
    if (!withLibVlc && slot.frame.use_count() == 1) {
      free = &slot;
      break;
    }
  }
  if (free == nullptr) {
    self->pool_.push_back(
        {self->bin_->Take(self->width_, self->height_, self->matrix_, self->fullRange_), 0});
    free = &self->pool_.back();
  }
  free->lockedAt = now;
  for (int i = 0; i < 3; ++i) planes[i] = free->frame->Plane(i);
  return free->frame.get();
}

void VlcDeck::Display(void* opaque, void* picture) {
  auto* self = static_cast<VlcDeck*>(opaque);
  std::shared_ptr<VideoFrame> frame;
  bool pauseDue = false;
  bool opening = false;
  bool strayCheck = false;
  {
    std::lock_guard lock(self->mutex_);
    auto slot = std::find_if(self->pool_.begin(), self->pool_.end(),
                             [picture](const Slot& s) { return s.frame.get() == picture; });
    if (slot == self->pool_.end()) return;
    slot->lockedAt = 0;
    if (self->dismissed_) return;
    ++self->displays_;
    // libvlc shows a paused or standing picture again and again; the screen has it already. A
    // parked clip that stands still (a still, black before a fade in) is paused all the same.
    if (self->latest_.frame && self->latest_.frame->SamePixels(*slot->frame)) {
      pauseDue = self->holding_ && self->displays_ == kPauseAfter;
    } else {
      // Held, so that the pool does not give it out while it is converted.
      frame = slot->frame;
      opening = self->pictures_ < self->marks_.size();
      strayCheck = self->pictures_ == 0 && std::any_of(self->strays_.begin(), self->strays_.end(),
                                                       [](std::uint64_t m) { return m != 0; });
    }
  }
  if (!frame) {
    if (pauseDue) self->notify_(self->id_, Event::Frame);
    return;
  }
  Picture shown{frame, true, self->surface_.FrameAdjust()};
  ConvertToRgb(*frame, shown.adjust, frame->Rgb(), frame->Width());
  const std::uint64_t mark = opening || strayCheck ? frame->Mark() : 0;
  {
    std::lock_guard lock(self->mutex_);
    if (strayCheck && mark != 0 &&
        std::find(self->strays_.begin(), self->strays_.end(), mark) != self->strays_.end()) {
      // Once: a clip that stands still there (black before a fade in) looks the same.
      self->strays_ = {};
      ++self->passedOver_;
      return;
    }
    shown.stream = self->id_;
    shown.sequence = ++self->pictures_;
    if (shown.sequence <= self->marks_.size()) self->marks_[shown.sequence - 1] = mark;
    // Kept whole: out of the pool, it is never written again.
    if (self->first_.frame && self->holding_ && self->held_.size() < kHeld) {
      self->held_.push_back({shown, std::chrono::steady_clock::now()});
    }
    if (!self->first_.frame) {
      self->first_ = shown;
      self->firstAfter_ = std::chrono::steady_clock::now() - self->opened_;
      const auto slot = std::find_if(self->pool_.begin(), self->pool_.end(),
                                     [&frame](const Slot& s) { return s.frame == frame; });
      if (slot != self->pool_.end()) self->pool_.erase(slot);
    }
    self->latest_ = std::move(shown);
  }
  self->notify_(self->id_, Event::Frame);
}

void VlcDeck::NotePaused() {
  std::lock_guard lock(mutex_);
  if (holding_ && !pausedAt_) pausedAt_ = std::chrono::steady_clock::now();
}

void VlcDeck::OnEvent(const libvlc_event_t* event, void* deck) {
  auto* self = static_cast<VlcDeck*>(deck);
  switch (event->type) {
    case libvlc_MediaPlayerPlaying:
      self->notify_(self->id_, Event::Playing);
      break;
    case libvlc_MediaPlayerPaused:
      self->NotePaused();
      self->notify_(self->id_, Event::Paused);
      break;
    case libvlc_MediaPlayerEndReached:
      self->notify_(self->id_, Event::EndReached);
      break;
    case libvlc_MediaPlayerTimeChanged:
      self->notify_(self->id_, Event::TimeChanged);
      break;
    case libvlc_MediaPlayerEncounteredError:
      self->notify_(self->id_, Event::Error);
      break;
    default:
      break;
  }
}

}  // namespace kt
