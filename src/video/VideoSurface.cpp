#include "video/VideoSurface.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "base/MonotonicClock.h"
#include "video/X11Presenter.h"

namespace kt {
namespace {

// Qt's requests so far carried out by the display: the window it made exists there before another
// connection draws into it.
void SyncWithDisplay() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c != nullptr) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

PresenterFactory VideoSurface::PlatformPresenters() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  if (qEnvironmentVariable("KORVANE_PRESENTER") == QLatin1String("qt")) return {};
  return MakeX11Presenter;
}

VideoSurface::VideoSurface(QWidget* parent, PresenterFactory presenters)
    : QWidget(parent), delayTimer_(new QTimer(this)), presenters_(std::move(presenters)) {
  delayTimer_->setSingleShot(true);
  delayTimer_->setTimerType(Qt::PreciseTimer);
  connect(delayTimer_, &QTimer::timeout, this, &VideoSurface::PresentWaiting);
  // Every pixel is painted each time; nothing underneath needs drawing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (presenters_) {
    // A window of its own, which Qt neither paints nor clears: the presenter puts the pictures.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  setMouseTracking(true);
  converter_ = std::make_unique<PictureConverter>([this](PictureConverter::Result result) {
    // Queued to this widget: dropped if it is gone by then.
    QMetaObject::invokeMethod(
        this, [this, r = std::move(result)]() mutable { Converted(std::move(r)); },
        Qt::QueuedConnection);
  });
}

VideoSurface::~VideoSurface() {
  // Stopped first: its results are posted to this widget.
  converter_.reset();
  // Before the window goes.
  presenter_.reset();
}

void VideoSurface::SetPaintObserver(std::function<void(const char*)> observer) {
  paintObserver_ = observer;
  std::lock_guard lock(observerMutex_);
  presentObserver_ = std::move(observer);
}

void VideoSurface::StartPresenter() {
  if (!presenters_ || presenterTried_) return;
  presenterTried_ = true;
  const WId window = winId();
  SyncWithDisplay();
  Presenter::Hooks hooks;
  hooks.observer = [this](const char* what) {
    std::lock_guard lock(observerMutex_);
    if (presentObserver_) presentObserver_(what);
  };
  hooks.dropped = [this] { framesDropped_.fetch_add(1, std::memory_order_relaxed); };
  presenter_ = presenters_(static_cast<std::uint32_t>(window), std::move(hooks));
  if (!presenter_) {
    // Painted by Qt from now on, into the same native window.
    presenters_ = nullptr;
    setAttribute(Qt::WA_PaintOnScreen, false);
    update();
    return;
  }
  presenter_->SetVisible(isVisible());
  handedSerial_ = 0;
  Hand();
}

void VideoSurface::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  StartPresenter();
  if (presenter_) presenter_->SetVisible(true);
}

void VideoSurface::hideEvent(QHideEvent* event) {
  if (presenter_) presenter_->SetVisible(false);
  QWidget::hideEvent(event);
}

bool VideoSurface::event(QEvent* event) {
  if (event->type() == QEvent::WinIdChange && presenter_) {
    const WId window = winId();
    SyncWithDisplay();
    presenter_->SetWindow(static_cast<std::uint32_t>(window));
  }
  return QWidget::event(event);
}

QPaintEngine* VideoSurface::paintEngine() const {
  return presenters_ ? nullptr : QWidget::paintEngine();
}

void VideoSurface::ShowFrame(std::shared_ptr<const VideoFrame> frame) {
  ShowPicture(Picture{std::move(frame), false, {}});
}

void VideoSurface::SetPictureDelay(PictureDelay delay) {
  pictureDelay_ = std::move(delay);
  if (pictureDelay_) return;
  PresentWaiting();
  frameDueNs_ = 0;
  if (presenter_) presenter_->Hurry();
}

void VideoSurface::ShowPicture(const Picture& picture, std::int64_t dueNs) {
  if (picture.frame == frame_ || (waiting_.frame && picture.frame == waiting_.frame)) return;
  if (waiting_.frame) {
    if (picture.sequence != 0 && picture.stream == waiting_.stream) {
      PresentWaiting();
    } else {
      delayTimer_->stop();
      waiting_ = {};
      framesDropped_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::uint64_t dropped = frame_ && imageSerial_ != frameSerial_ ? 1 : 0;
  if (picture.sequence != 0) {
    if (picture.stream == lastStream_ && picture.sequence > lastSequence_ + 1) {
      dropped += picture.sequence - lastSequence_ - 1;
    }
    lastStream_ = picture.stream;
    lastSequence_ = picture.sequence;
  }
  if (dropped) framesDropped_.fetch_add(dropped, std::memory_order_relaxed);
  if (pictureWatch_ && picture.frame && picture.stream != 0)
    pictureWatch_(picture.stream, picture.sequence);
  // The next picture of the clip a waiting one belongs to goes after it, never in its place.
  const bool after = picture.sequence != 0 && picture.stream == givenStream_;
  givenStream_ = picture.sequence != 0 ? picture.stream : 0;
  const std::int64_t now = MonotonicNs();
  if (pictureDelay_ && picture.frame && picture.stream != 0 && picture.sequence != 0) {
    // A cue's paced picture comes ahead of its time: it is asked about that time.
    const std::int64_t at = std::max(dueNs, now);
    const std::int64_t us = pictureDelay_(picture.stream, picture.sequence, at);
    if (us >= 500) dueNs = at + us * 1000;
  }
  if (dueNs < now + 500'000) dueNs = 0;
  if (dueNs != 0 && !presenters_) {
    waiting_ = picture;
    delayTimer_->start(static_cast<int>((dueNs - now + 500'000) / 1'000'000));
    return;
  }
  // With a presenter, it waits for its time on the presenter's own thread, to the microsecond.
  Present(picture, dueNs, after);
}

void VideoSurface::PresentWaiting() {
  delayTimer_->stop();
  if (!waiting_.frame) return;
  Present(std::exchange(waiting_, {}));
}

void VideoSurface::Present(const Picture& picture, std::int64_t dueNs, bool after) {
  frame_ = picture.frame;
  ++frameSerial_;
  frameDueNs_ = dueNs;
  frameAfter_ = after;
  if (frame_) framesShown_.fetch_add(1, std::memory_order_relaxed);
  if (frame_ && picture.converted && frame_->Rgb() != nullptr && picture.adjust == Wanted()) {
    // Read-only over the frame's pixels, which live as long as imageFrame_ holds them.
    image_ = QImage(reinterpret_cast<const uchar*>(frame_->Rgb()), frame_->Width(),
                    frame_->Height(), frame_->Width() * 4, QImage::Format_RGB32);
    imageFrame_ = frame_;
    imageSerial_ = frameSerial_;
    imageAdjust_ = picture.adjust;
    Refresh();
    return;
  }
  if (!frame_) {
    image_ = QImage();
    imageFrame_.reset();
    Refresh();
    return;
  }
  // The picture on screen stays until this one is converted.
  RequestIfNeeded();
}

void VideoSurface::SetAdjust(const PictureAdjust& adjust) {
  if (adjust == adjust_) return;
  adjust_ = adjust;
  if (!adjust.Black()) lit_ = adjust;
  {
    std::lock_guard lock(frameAdjustMutex_);
    frameAdjust_ = lit_;
  }
  if (!frame_) return;
  // Dark at once; lit at once when the picture for it is made, else as soon as it is.
  if (adjust_.Black() || Ready(adjust_)) Refresh();
  RequestIfNeeded();
}

bool VideoSurface::Ready(const PictureAdjust& adjust) const {
  return !image_.isNull() && imageSerial_ == frameSerial_ && imageAdjust_ == adjust;
}

void VideoSurface::RequestIfNeeded() {
  const PictureAdjust& wanted = Wanted();
  if (!frame_ || Ready(wanted)) return;
  if (requestedSerial_ == frameSerial_ && requestedAdjust_ == wanted) return;
  requestedSerial_ = frameSerial_;
  requestedAdjust_ = wanted;
  converter_->Request(frame_, frameSerial_, wanted);
}

void VideoSurface::Converted(PictureConverter::Result result) {
  // A newer frame or other controls have been asked for since; that result will come.
  if (result.serial != frameSerial_ || !(result.adjust == Wanted())) return;
  image_ = std::move(result.image);
  imageFrame_.reset();
  imageSerial_ = result.serial;
  imageAdjust_ = result.adjust;
  if (!adjust_.Black()) Refresh();
}

void VideoSurface::Refresh() {
  if (presenters_) {
    // Not started yet (not shown yet): it starts with what is up then.
    if (!presenter_) return;
    if (paintObserver_) paintObserver_("paint");
    Hand();
    if (paintObserver_) paintObserver_("painted");
    return;
  }
  if (!isVisible()) return;
  if (paintObserver_) paintObserver_("paint");
  repaint();
  if (paintObserver_) paintObserver_("painted");
}

// What paintEvent would paint, to the presenter: a picture it has not had yet goes at its time,
// the one it has (or the black) with the controls now.
void VideoSurface::Hand() {
  Shot shot;
  const bool picture = frame_ && !image_.isNull();
  if (picture) {
    shot.image = image_;
    shot.frame = imageFrame_;
  }
  shot.serial = picture ? imageSerial_ : frameSerial_;
  shot.black = !picture || adjust_.Black();
  if (shot.serial == handedSerial_) {
    presenter_->Restate(std::move(shot));
    return;
  }
  handedSerial_ = shot.serial;
  const bool current = shot.serial == frameSerial_;
  shot.dueNs = current ? frameDueNs_ : 0;
  presenter_->Show(std::move(shot), current && frameAfter_);
}

QSize VideoSurface::FrameSize() const {
  const std::uint64_t packed = frameSize_.load(std::memory_order_relaxed);
  return {static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffffu)};
}

PictureAdjust VideoSurface::FrameAdjust() const {
  std::lock_guard lock(frameAdjustMutex_);
  return frameAdjust_;
}

void VideoSurface::resizeEvent(QResizeEvent* event) {
  const QSize s = event->size() * devicePixelRatioF();
  frameSize_.store(
      static_cast<std::uint64_t>(s.width()) << 32 | static_cast<std::uint32_t>(s.height()),
      std::memory_order_relaxed);
  QWidget::resizeEvent(event);
}

void VideoSurface::paintEvent(QPaintEvent* event) {
  if (presenters_) {
    // An expose: the presenter puts the picture again (it hears the window's exposes itself too).
    StartPresenter();
    if (presenter_) presenter_->Repaint();
    return;
  }
  QPainter painter(this);
  if (!frame_ || adjust_.Black() || image_.isNull()) {
    painter.fillRect(event->rect(), Qt::black);
    return;
  }
  // Frames are normally made at the size they are shown at; any other size is fitted.
  const QSizeF logical = QSizeF(image_.size()) / devicePixelRatioF();
  const QSizeF fitted = logical.scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QSizeF shown = (std::abs(fitted.width() - logical.width()) <= 1 &&
                        std::abs(fitted.height() - logical.height()) <= 1)
                           ? logical
                           : fitted;
  const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                      shown);
  const QRegion around = QRegion(rect()) - QRegion(target.toAlignedRect());
  for (const QRect& r : around) painter.fillRect(r, Qt::black);
  painter.drawImage(target, image_);
}

}  // namespace kt
