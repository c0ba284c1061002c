#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>

class QScreen;
class QWidget;

namespace kt {

// A screen as the system reports it.
struct ScreenInfo {
  QString name;
  QRect geometry;
  bool primary = false;
};

// The screens in the system's order, numbered from 1 in that order.
QList<ScreenInfo> CurrentScreens();
// One line per screen: "1: HDMI-1 1920x1080+0+0 (primary)".
QString DescribeScreens(const QList<ScreenInfo>& screens);

// The index in `screens` that a choice names: a screen name (exact, else ignoring case), or a
// number from 1. -1 for an empty choice (the primary screen) and for a screen that is not there.
int FindScreen(const QString& choice, const QList<ScreenInfo>& screens);

// Where a window's normal placement goes on `target`: kept when its centre is already there;
// carried over from the screen it lies on, at the same place relative to that screen, otherwise;
// then shrunk and moved as little as needed to lie on `target` whole.
QRect PlaceOn(const QRect& placement, const QRect& target, const QList<QRect>& screens);

// Keeps the player's window on the chosen screen: there at start, on the primary screen while
// the chosen one is unplugged, and back when it returns (names are what a returning screen is
// known by). Full screen stays full screen through a move.
class ScreenPlacement : public QObject {
  Q_OBJECT
 public:
  // `normalPlacement` gives the window's stored normal placement, as saved.
  ScreenPlacement(QWidget* window, std::function<QRect()> normalPlacement,
                  QObject* parent = nullptr);

  const QString& Choice() const { return choice_; }
  // Takes a new choice and moves the window when the screen it names differs.
  void SetChoice(const QString& choice);
  // The screen the window belongs on now: the chosen one when it is there, else the primary.
  QScreen* Target() const;
  // A stored normal placement, moved onto the target screen.
  QRect NormalPlacementOnTarget(const QRect& stored) const;
  // Moves the window onto the target screen when it is not there yet.
  void FollowTarget();

 signals:
  void Moved(const QString& screenName);

 private:
  QWidget* window_;
  std::function<QRect()> normalPlacement_;
  QString choice_;
  QPointer<QScreen> current_;
  static constexpr int kSettleMs = 300;
  QTimer settle_;
  Qt::WindowStates restoreState_;
};

}  // namespace kt
