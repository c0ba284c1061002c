#include "ui/PointerHider.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>

namespace kt {

PointerHider::PointerHider(QWidget* window) : QObject(window), window_(window) {
  idle_.setSingleShot(true);
  idle_.setInterval(kIdleMs);
  connect(&idle_, &QTimer::timeout, this, &PointerHider::Hide);
  // Every pointer event reaches the application first, whichever native window it is for (the
  // video surface, the buttons, the window itself).
  qApp->installEventFilter(this);
  idle_.start();
}

PointerHider::~PointerHider() {
  qApp->removeEventFilter(this);
}

bool PointerHider::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // Qt repeats the last position when windows change under a resting pointer: not a move.
      const bool moved =
          mouse->globalPosition() != lastPosition_ || event->type() != QEvent::MouseMove;
      if (moved && mouse->source() == Qt::MouseEventNotSynthesized) {
        lastPosition_ = mouse->globalPosition();
        Show();
      }
      break;
    }
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void PointerHider::Hide() {
  // A drag in progress keeps its pointer.
  if (QGuiApplication::mouseButtons() != Qt::NoButton) {
    idle_.start(kIdleMs);
    return;
  }
  hidden_ = true;
  window_->setCursor(Qt::BlankCursor);
}

void PointerHider::Show() {
  idle_.start(kIdleMs);
  if (!hidden_) return;
  hidden_ = false;
  window_->unsetCursor();
}

}  // namespace kt
