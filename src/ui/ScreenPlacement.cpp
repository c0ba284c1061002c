#include "ui/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextStream>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace kt {

QList<ScreenInfo> CurrentScreens() {
  QList<ScreenInfo> list;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (QScreen* s : QGuiApplication::screens())
    list.append({s->name(), s->geometry(), s == primary});
  return list;
}

QString DescribeScreens(const QList<ScreenInfo>& screens) {
  QString text;
  QTextStream out(&text);
  for (qsizetype i = 0; i < screens.size(); ++i) {
    const ScreenInfo& s = screens[i];
    const QRect& g = s.geometry;
    out << (i + 1) << ": " << s.name << " " << g.width() << "x" << g.height()
        << (g.x() < 0 ? "" : "+") << g.x() << (g.y() < 0 ? "" : "+") << g.y()
        << (s.primary ? " (primary)" : "") << "\n";
  }
  return text;
}

int FindScreen(const QString& choice, const QList<ScreenInfo>& screens) {
  const QString wanted = choice.trimmed();
  if (wanted.isEmpty()) return -1;
  for (qsizetype i = 0; i < screens.size(); ++i) {
    if (screens[i].name == wanted) return static_cast<int>(i);
  }
  for (qsizetype i = 0; i < screens.size(); ++i) {
    if (screens[i].name.compare(wanted, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  bool isNumber = false;
  const int number = wanted.toInt(&isNumber);
  if (isNumber && number >= 1 && number <= screens.size()) return number - 1;
  return -1;
}

QRect PlaceOn(const QRect& placement, const QRect& target, const QList<QRect>& screens) {
  if (target.isEmpty() || target.contains(placement.center())) return placement;
  QRect r = placement;
  for (const QRect& s : screens) {
    if (s != target && s.contains(placement.center())) {
      r.translate(target.topLeft() - s.topLeft());
      break;
    }
  }
  r.setWidth(std::min(r.width(), target.width()));
  r.setHeight(std::min(r.height(), target.height()));
  r.moveLeft(std::clamp(r.left(), target.left(), target.right() + 1 - r.width()));
  r.moveTop(std::clamp(r.top(), target.top(), target.bottom() + 1 - r.height()));
  return r;
}

ScreenPlacement::ScreenPlacement(QWidget* window, std::function<QRect()> normalPlacement,
                                 QObject* parent)
    : QObject(parent), window_(window), normalPlacement_(std::move(normalPlacement)) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] { window_->setWindowState(restoreState_); });
  auto* app = qGuiApp;
  connect(app, &QGuiApplication::screenAdded, this, &ScreenPlacement::FollowTarget);
  connect(app, &QGuiApplication::primaryScreenChanged, this, &ScreenPlacement::FollowTarget);
  // Sent while the screen is still listed: look again once it has gone.
  connect(app, &QGuiApplication::screenRemoved, this, &ScreenPlacement::FollowTarget,
          Qt::QueuedConnection);
}

void ScreenPlacement::SetChoice(const QString& choice) {
  choice_ = choice.trimmed();
  FollowTarget();
}

QScreen* ScreenPlacement::Target() const {
  const int index = FindScreen(choice_, CurrentScreens());
  if (index >= 0) return QGuiApplication::screens().at(index);
  return QGuiApplication::primaryScreen();
}

QRect ScreenPlacement::NormalPlacementOnTarget(const QRect& stored) const {
  QScreen* target = Target();
  if (!target) return stored;
  QList<QRect> screens;
  for (const ScreenInfo& s : CurrentScreens()) screens.append(s.geometry);
  return PlaceOn(stored, target->geometry(), screens);
}

void ScreenPlacement::FollowTarget() {
  QScreen* target = Target();
  if (!target || target == current_) return;
  current_ = target;
  if (!window_->isVisible() && !window_->testAttribute(Qt::WA_WState_Created)) return;
  // A window manager maximizes a window on the screen it stands on: take it out of full screen,
  // put its normal placement on the target, and maximize it there.
  const Qt::WindowStates state = window_->windowState();
  const bool full = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
  const QRect normal = NormalPlacementOnTarget(full ? normalPlacement_() : window_->geometry());
  if (full) window_->setWindowState(Qt::WindowNoState);
  window_->setGeometry(normal);
  if (QWindow* native = window_->windowHandle(); native && native->geometry() != normal) {
    native->setGeometry(normal);
  }
  if (full) {
    // Asked for at once, the manager's answers to the three requests cross, and the widget keeps
    // the normal size inside a full-screen window. Full screen again once the move has landed.
    restoreState_ = state;
    settle_.start();
  }
  emit Moved(target->name());
}

}  // namespace kt
