#include "video/VlcEngine.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QRegularExpression>
#include <QThread>
#include <cstdint>
#include <vector>

namespace kt {

namespace {

bool HasScheme(const QString& location) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
  return scheme.match(location).hasMatch();
}

}  // namespace

VlcEngine::VlcEngine(QWidget* surface, MediaEngineEvents& events)
    : surface_(surface), events_(events) {}

VlcEngine::~VlcEngine() {
  if (player_ != nullptr) {
    DetachEvents();
    Stop(1000);
    vlc_->player_release(player_);
  }
  if (instance_ != nullptr) vlc_->release(instance_);
}

bool VlcEngine::Start() {
  vlc_ = LibVlc::Load();
  if (!vlc_) return false;
  std::vector<const char*> args = {
      "--ignore-config", "--intf=dummy", "--quiet", "--drop-late-frames", "--spu", "--no-osd",
      "--no-video-on-top", "--no-snapshot-preview",
      // A still image stays until the next media replaces it instead of ending after 10 s.
      "--image-duration=-1"};
  // Gone in libvlc 3.
  if (vlc_->major < 3) args.push_back("--no-overlay");
  instance_ = vlc_->new_instance(static_cast<int>(args.size()), args.data());
  if (instance_ == nullptr) return false;
  player_ = vlc_->player_new(instance_);
  if (player_ == nullptr) {
    vlc_->release(instance_);
    instance_ = nullptr;
    return false;
  }
  // The video area forwards the pointer; libvlc's own window must not take it.
  vlc_->video_set_mouse_input(player_, 0);
  vlc_->video_set_key_input(player_, 0);
  return true;
}

void VlcEngine::Play(const QString& path) {
  if (failed_) return;
  if (player_ == nullptr && !Start()) {
    failed_ = true;
    return;
  }
  if (vlc_->player_set_video_title_display != nullptr) {
    vlc_->player_set_video_title_display(player_, libvlc_position_disable, 0);
  }
  // libvlc 3 runs listeners with the event manager's lock held and detaching takes that lock, so
  // no callback is in flight once DetachEvents returns.
  DetachEvents();
  AttachEvents();
  Stop(1000);

  libvlc_media_t* media = nullptr;
  // libvlc 3 crashes on a location without a scheme (an empty one, or one starting with "/"), so
  // a missing file goes by path too; libvlc then reports an error and no Playing.
  if (!QFileInfo(path).isFile() && HasScheme(path)) {
    media = vlc_->media_new_location(instance_, path.toUtf8().constData());
  } else {
    media = vlc_->media_new_path(instance_, QDir::toNativeSeparators(path).toUtf8().constData());
  }
  if (media == nullptr) return;
  vlc_->media_add_option(media, ":deinterlace=0");
  vlc_->media_add_option(media, ":deinterlace-mode=discard");
  // Unbound, libvlc would open a window of its own outside the program's.
  if (!BindOutput()) vlc_->media_add_option(media, ":no-video");
  vlc_->player_set_media(player_, media);
  vlc_->player_play(player_);
  vlc_->media_release(media);
}

bool VlcEngine::BindOutput() {
  if (surface_ == nullptr) return false;
#if defined(Q_OS_WIN)
  vlc_->player_set_hwnd(player_, reinterpret_cast<void*>(surface_->winId()));
#elif defined(Q_OS_MACOS)
  vlc_->player_set_nsobject(player_, reinterpret_cast<void*>(surface_->winId()));
#else
  // libvlc 3 draws into X11 windows only (Wayland surfaces it cannot use).
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  vlc_->player_set_xwindow(player_, static_cast<std::uint32_t>(surface_->winId()));
#endif
  return true;
}

void VlcEngine::Pause() {
  if (player_ != nullptr && State() == libvlc_Playing) vlc_->player_pause(player_);
}

void VlcEngine::Resume() {
  if (player_ != nullptr && State() == libvlc_Paused) vlc_->player_play(player_);
}

void VlcEngine::Stop(int timeoutMs) {
  if (player_ == nullptr) return;
  Pause();
  if (State() != libvlc_Playing) return;
  vlc_->player_stop(player_);
  for (int slept = 0; State() == libvlc_Playing && slept <= timeoutMs; slept += 50) {
    QThread::msleep(50);
  }
}

void VlcEngine::SetVolume(int volume) {
  if (player_ != nullptr && volume >= 0 && volume <= 200) vlc_->audio_set_volume(player_, volume);
}

void VlcEngine::SetAdjustEnabled(bool enabled) {
  if (player_ != nullptr) {
    vlc_->video_set_adjust_int(player_, libvlc_adjust_Enable, enabled ? 1 : 0);
  }
}

void VlcEngine::SetContrast(float value) {
  if (player_ != nullptr) vlc_->video_set_adjust_float(player_, libvlc_adjust_Contrast, value);
}

void VlcEngine::SetBrightness(float value) {
  if (player_ != nullptr) vlc_->video_set_adjust_float(player_, libvlc_adjust_Brightness, value);
}

void VlcEngine::SetSaturation(float value) {
  if (player_ != nullptr) vlc_->video_set_adjust_float(player_, libvlc_adjust_Saturation, value);
}

void VlcEngine::SetHue(int degrees) {
  if (player_ == nullptr) return;
  // libvlc 3 keeps hue as a float and refuses the integer call for it.
  if (vlc_->major >= 3) {
    vlc_->video_set_adjust_float(player_, libvlc_adjust_Hue, static_cast<float>(degrees));
  } else {
    vlc_->video_set_adjust_int(player_, libvlc_adjust_Hue, degrees);
  }
}

libvlc_state_t VlcEngine::State() const {
  return vlc_->player_get_state(player_);
}

void VlcEngine::AttachEvents() {
  libvlc_event_manager_t* manager = vlc_->player_event_manager(player_);
  for (std::size_t i = 0; i < kEvents.size(); ++i) {
    if (!attached_[i]) attached_[i] = vlc_->event_attach(manager, kEvents[i], &OnEvent, this) == 0;
  }
}

// Detaching a listener that is not attached aborts in libvlc, hence the bookkeeping.
void VlcEngine::DetachEvents() {
  libvlc_event_manager_t* manager = vlc_->player_event_manager(player_);
  for (std::size_t i = 0; i < kEvents.size(); ++i) {
    if (attached_[i]) vlc_->event_detach(manager, kEvents[i], &OnEvent, this);
    attached_[i] = false;
  }
}

// Runs on a libvlc thread: only hand the event over to the UI thread.
void VlcEngine::OnEvent(const libvlc_event_t* event, void* engine) {
  auto* self = static_cast<VlcEngine*>(engine);
  const libvlc_event_type_t type = event->type;
  QMetaObject::invokeMethod(
      &self->mailbox_, [self, type] { self->Deliver(type); }, Qt::QueuedConnection);
}

void VlcEngine::Deliver(libvlc_event_type_t type) {
  switch (type) {
    case libvlc_MediaPlayerPlaying:
      events_.EnginePlaying();
      break;
    case libvlc_MediaPlayerEndReached:
      events_.EngineEndReached();
      break;
    case libvlc_MediaPlayerTimeChanged:
      events_.EngineTimeChanged();
      break;
    default:
      break;
  }
}

MediaEngineFactory VlcEngineFactory() {
  return [](QWidget* surface, MediaEngineEvents& events) -> std::unique_ptr<MediaEngine> {
    return std::make_unique<VlcEngine>(surface, events);
  };
}

}  // namespace kt
