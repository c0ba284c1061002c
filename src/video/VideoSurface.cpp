#include "video/VideoSurface.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <utility>

namespace kt {

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent), delayTimer_(new QTimer(this)) {
  delayTimer_->setSingleShot(true);
  delayTimer_->setTimerType(Qt::PreciseTimer);
  connect(delayTimer_, &QTimer::timeout, this, &VideoSurface::PresentWaiting);
  // Every pixel is painted each time; nothing underneath needs drawing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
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
}

void VideoSurface::ShowFrame(std::shared_ptr<const VideoFrame> frame) {
  ShowPicture(Picture{std::move(frame), false, {}});
}

void VideoSurface::SetPictureDelay(
    std::function<std::int64_t(std::uint64_t stream, std::uint64_t sequence)> delay) {
  pictureDelay_ = std::move(delay);
  if (!pictureDelay_) PresentWaiting();
}

void VideoSurface::ShowPicture(const Picture& picture) {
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
  if (pictureDelay_ && picture.frame && picture.stream != 0 && picture.sequence != 0) {
    const std::int64_t us = pictureDelay_(picture.stream, picture.sequence);
    if (us >= 500) {
      waiting_ = picture;
      delayTimer_->start(static_cast<int>((us + 500) / 1000));
      return;
    }
  }
  Present(picture);
}

void VideoSurface::PresentWaiting() {
  delayTimer_->stop();
  if (!waiting_.frame) return;
  Present(std::exchange(waiting_, {}));
}

void VideoSurface::Present(const Picture& picture) {
  frame_ = picture.frame;
  ++frameSerial_;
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
  if (!isVisible()) return;
  if (paintObserver_) paintObserver_("paint");
  repaint();
  if (paintObserver_) paintObserver_("painted");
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
