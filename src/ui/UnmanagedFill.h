#pragma once

#include <QObject>
#include <functional>

class QScreen;
class QWidget;

namespace kt {

// Whether a window manager that follows the standard hints runs on the display: on X11, the root
// window names a check window that names itself (a manager that has died leaves the root's
// property naming a window that is gone). Other platforms place windows themselves: true.
bool WindowManagerRuns();

// Maximizing is a window manager's job: started by a bare X session (xinit, an autologin session
// without a desktop, Xvfb alone), the window would stay at its normal placement. When the window
// becomes maximized or full screen and no manager runs, this covers the screen it belongs on and
// raises the window; leaving that state restores the normal placement as with a manager.
class UnmanagedFill : public QObject {
  Q_OBJECT
 public:
  // `target` gives the screen the window belongs on.
  UnmanagedFill(QWidget* window, std::function<QScreen*()> target, QObject* parent = nullptr);

  // Covers the target screen now when the window is in a full state and nobody manages it.
  void Apply();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::function<QScreen*()> target_;
  bool applying_ = false;
};

}  // namespace kt
