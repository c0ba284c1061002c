#include "ui/UnmanagedFill.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

namespace kt {
namespace {

// The window a WINDOW property names, or none when it is not set or the window is gone.
xcb_window_t WindowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  xcb_window_t named = XCB_NONE;
  if (reply != nullptr && reply->format == 32 &&
      xcb_get_property_value_length(reply) >= static_cast<int>(sizeof named)) {
    std::memcpy(&named, xcb_get_property_value(reply), sizeof named);
  }
  std::free(reply);
  return named;
}

}  // namespace

bool WindowManagerRuns() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c == nullptr) return true;
  const char name[] = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t check = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(atom);
  if (check == XCB_ATOM_NONE) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (screen == nullptr) return true;
  const xcb_window_t named = WindowProperty(c, screen->root, check);
  return named != XCB_NONE && WindowProperty(c, named, check) == named;
}

UnmanagedFill::UnmanagedFill(QWidget* window, std::function<QScreen*()> target, QObject* parent)
    : QObject(parent), window_(window), target_(std::move(target)) {
  window_->installEventFilter(this);
}

void UnmanagedFill::Apply() {
  const Qt::WindowStates state = window_->windowState();
  if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
  if (WindowManagerRuns()) return;
  QScreen* screen = target_ ? target_() : nullptr;
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  window_->setGeometry(area);
  // As in the normal placement: a window not shown yet may keep an older position natively.
  if (QWindow* native = window_->windowHandle(); native && native->geometry() != area) {
    native->setGeometry(area);
  }
  // Qt takes a window that is given a geometry out of the maximized state: put it back, or Esc
  // would close the program rather than leave full screen.
  if (window_->windowState() != state) {
    applying_ = true;
    window_->setWindowState(state);
    applying_ = false;
  }
  window_->raise();
}

bool UnmanagedFill::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange && !applying_) Apply();
  return QObject::eventFilter(watched, event);
}

}  // namespace kt
