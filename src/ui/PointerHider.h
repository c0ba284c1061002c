#pragma once

#include <QObject>
#include <QPointF>
#include <QTimer>

class QWidget;

namespace kt {

// Hides the pointer over a window once it has not moved for a while, and shows it again as soon
// as it moves: on a show screen a resting pointer is a blemish in the picture.
class PointerHider : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIdleMs = 3000;

  explicit PointerHider(QWidget* window);
  ~PointerHider() override;

  // Runs from the last move; on time-out the pointer is hidden.
  QTimer& IdleTimer() { return idle_; }
  bool Hidden() const { return hidden_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Hide();
  void Show();

  QWidget* window_;
  QTimer idle_;
  QPointF lastPosition_{-1e9, -1e9};
  bool hidden_ = false;
};

}  // namespace kt
