#include "video/VideoArea.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QResizeEvent>

#include "video/VideoSurface.h"

namespace kt {

namespace {

void MakeBlack(QWidget* widget) {
  QPalette black = widget->palette();
  black.setColor(QPalette::Window, Qt::black);
  widget->setPalette(black);
  widget->setAutoFillBackground(true);
  widget->setMouseTracking(true);
}

}  // namespace

VideoArea::VideoArea(const MediaEngineFactory& factory, QWidget* parent)
    : QWidget(parent), surface_(new VideoSurface(this)) {
  MakeBlack(this);
  surface_->setGeometry(rect());
  surface_->installEventFilter(this);
  installEventFilter(this);
  engine_ = factory(*surface_, *this);
}

// The engine paints into the surface until it has stopped.
VideoArea::~VideoArea() {
  engine_.reset();
}

bool VideoArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched != surface_ && watched != this) return QWidget::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove) {
    return QWidget::eventFilter(watched, event);
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  // Positions relative to a window lag while the frameless window is being moved; the global
  // one does not.
  const QPoint at = mapFromGlobal(mouse->globalPosition().toPoint());
  const Qt::KeyboardModifiers modifiers = mouse->modifiers();
  switch (type) {
    case QEvent::MouseButtonPress:
      emit PointerPressed(mouse->button(), modifiers, at.x(), at.y());
      break;
    case QEvent::MouseButtonDblClick:
      // Qt replaces the second press with this event; the press is still reported after it.
      emit DoubleClicked();
      emit PointerPressed(mouse->button(), modifiers, at.x(), at.y());
      break;
    case QEvent::MouseButtonRelease:
      emit PointerReleased(mouse->button(), modifiers, at.x(), at.y());
      break;
    default:
      emit PointerMoved(mouse->buttons(), modifiers, at.x(), at.y());
      break;
  }
  // Handled once: the surface's events must not travel on to this widget as well.
  return true;
}

void VideoArea::resizeEvent(QResizeEvent* event) {
  surface_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

}  // namespace kt
