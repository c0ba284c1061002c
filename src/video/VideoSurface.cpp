#include "video/VideoSurface.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace kt {

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted each time; nothing underneath needs drawing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
}

void VideoSurface::ShowFrame(std::shared_ptr<const VideoFrame> frame) {
  ShowPicture(Picture{std::move(frame), false, {}});
}

void VideoSurface::ShowPicture(const Picture& picture) {
  if (picture.frame == frame_) return;
  // It may show the pixels of the frame let go below.
  image_ = QImage();
  frame_ = picture.frame;
  ++frameSerial_;
  if (frame_ && picture.converted && frame_->Rgb() != nullptr) {
    // Read-only over the frame's pixels, which live as long as frame_ holds them.
    image_ = QImage(reinterpret_cast<const uchar*>(frame_->Rgb()), frame_->Width(),
                    frame_->Height(), frame_->Width() * 4, QImage::Format_RGB32);
    imageSerial_ = frameSerial_;
    imageAdjust_ = picture.adjust;
  }
  if (frame_ && adjust_.Black() && isVisible()) Convert(lit_);
  Refresh();
}

void VideoSurface::SetAdjust(const PictureAdjust& adjust) {
  if (adjust == adjust_) return;
  adjust_ = adjust;
  if (!adjust.Black()) lit_ = adjust;
  {
    std::lock_guard lock(frameAdjustMutex_);
    frameAdjust_ = lit_;
  }
  if (frame_) Refresh();
}

void VideoSurface::Refresh() {
  if (isVisible()) repaint();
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

void VideoSurface::Convert(const PictureAdjust& adjust) {
  if (!frame_) return;
  if (imageSerial_ == frameSerial_ && imageAdjust_ == adjust && !image_.isNull()) return;
  // Let go first, so that writing into our own buffer does not copy it.
  image_ = QImage();
  if (own_.width() != frame_->Width() || own_.height() != frame_->Height()) {
    own_ = QImage(frame_->Width(), frame_->Height(), QImage::Format_RGB32);
  }
  ConvertToRgb(*frame_, adjust, reinterpret_cast<std::uint32_t*>(own_.bits()),
               own_.bytesPerLine() / 4);
  image_ = own_;
  imageSerial_ = frameSerial_;
  imageAdjust_ = adjust;
}

void VideoSurface::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (!frame_ || adjust_.Black()) {
    painter.fillRect(event->rect(), Qt::black);
    return;
  }
  Convert(adjust_);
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
