// Pointer and keys with real mouse and key events on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "PlayerFixture.h"
#include "Wait.h"
#include "settings/IniFile.h"
#include "ui/PointerHider.h"
#include "video/VideoArea.h"
#include "video/VideoSurface.h"

namespace kt::test {
namespace {

class Pointer : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    WriteSettings("[form]\ntop=20\nleft=10\nwidth=300\nheight=300\n");
    Create();
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    // Reveal the video area as a playing engine would.
    E().FirePlaying();
    E().FireTimeChanged();
    E().FireTimeChanged();
    ASSERT_TRUE(win->Area()->isVisible());
  }
  QWidget* Area() { return win->Area()->Surface(); }
  void Normal() {
    win->setWindowState(Qt::WindowNoState);
    win->setGeometry(10, 20, 300, 300);
    ASSERT_EQ(win->size(), QSize(300, 300));
  }
  // QTest routes a move through the top-level window, which hands it to the top-level widget
  // rather than to a native child; the X server sends it to the surface's own window.
  void Move(QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent e(QEvent::MouseMove, at, Area()->mapToGlobal(at), Qt::NoButton, buttons, {});
    QApplication::sendEvent(Area(), &e);
  }
  bool ButtonsShown() {
    return win->ConfigButton()->isVisible() && win->CloseButton()->isVisible();
  }
};

TEST_F(Pointer, MovingMoreThanTenPixelsRevealsTheButtonsForAWhile) {
  Move(QPoint(10, 10));
  EXPECT_FALSE(ButtonsShown());
  EXPECT_FALSE(win->ButtonsTimer().isActive());
  Move(QPoint(21, 10));
  EXPECT_TRUE(ButtonsShown());
  EXPECT_TRUE(win->ButtonsTimer().isActive());
  // A further move of 11 px restarts the full delay.
  win->ButtonsTimer().setInterval(
      60'000);  // observable restart: the new interval only applies on start
  Move(QPoint(21, 22));
  EXPECT_GT(win->ButtonsTimer().remainingTime(), 30'000);
  win->HideButtons();
  EXPECT_FALSE(win->ConfigButton()->isVisible());
  EXPECT_FALSE(win->CloseButton()->isVisible());
  EXPECT_TRUE(win->ButtonsTimer().isActive());  // left running
}

TEST_F(Pointer, MaximizedWindowNeitherMovesNorResizesButShowsTheButtons) {
  ASSERT_TRUE(win->windowState() & Qt::WindowMaximized);
  const QRect before = win->geometry();
  const QPoint corner(before.width() - 5, before.height() - 5);
  Move(corner);
  EXPECT_TRUE(ButtonsShown());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  QTest::mousePress(Area(), Qt::LeftButton, {}, corner);
  Move(corner - QPoint(100, 100), Qt::LeftButton);
  QTest::mouseRelease(Area(), Qt::LeftButton, {}, corner - QPoint(100, 100));
  EXPECT_EQ(win->geometry(), before);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Pointer, CornerCursorAndResizeByDragging) {
  Normal();
  struct Case {
    QPoint at;
    bool sizing;
  };
  for (const Case& c : {Case{{270, 271}, false}, Case{{271, 270}, false}, Case{{271, 271}, true},
                        Case{{100, 100}, false}}) {
    Move(c.at);
    EXPECT_EQ(P().ScreenCursor(), c.sizing ? Qt::SizeFDiagCursor : Qt::ArrowCursor)
        << c.at.x() << "," << c.at.y();
  }
  Move(QPoint(290, 280));
  ASSERT_EQ(P().ScreenCursor(), Qt::SizeFDiagCursor);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::SizeFDiagCursor);
  QTest::mousePress(Area(), Qt::LeftButton, {}, QPoint(290, 280));
  EXPECT_EQ(P().DragMode(), MainWindow::DragMode::Resize);
  Move(QPoint(350, 320), Qt::LeftButton);
  EXPECT_EQ(win->size(), QSize(360, 340));
  QTest::mouseRelease(Area(), Qt::LeftButton, {}, QPoint(350, 320));
  EXPECT_EQ(P().DragMode(), MainWindow::DragMode::Idle);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Pointer, DraggingMovesTheNormalWindow) {
  Normal();
  Move(QPoint(100, 100));
  QTest::mousePress(Area(), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_EQ(P().DragMode(), MainWindow::DragMode::Move);
  Move(QPoint(120, 130), Qt::LeftButton);
  EXPECT_EQ(win->pos(), QPoint(30, 50));
  EXPECT_EQ(win->size(), QSize(300, 300));
  QTest::mouseRelease(Area(), Qt::LeftButton, {}, QPoint(120, 130));
  EXPECT_EQ(P().DragMode(), MainWindow::DragMode::Idle);
}

TEST_F(Pointer, DoubleClickAndEscSwitchBetweenMaximizedAndStoredPlacement) {
  // Esc while maximized restores the stored placement.
  QTest::keyClick(Area(), Qt::Key_Escape);
  EXPECT_FALSE(win->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(win->geometry(), QRect(10, 20, 300, 300));
  // Double-click from the normal state stores the placement first, then maximizes.
  win->setGeometry(40, 50, 320, 200);
  QTest::mouseDClick(Area(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(win->windowState() & Qt::WindowMaximized);
  IniFile ini(settingsPath);
  EXPECT_EQ(ini.ReadInteger("form", "left", 0), 40);
  EXPECT_EQ(ini.ReadInteger("form", "top", 0), 50);
  EXPECT_EQ(ini.ReadInteger("form", "width", 0), 320);
  EXPECT_EQ(ini.ReadInteger("form", "height", 0), 200);
  // Double-click again leaves the maximized state for the stored placement.
  QTest::mouseDClick(Area(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(win->geometry(), QRect(40, 50, 320, 200));
  // A second Esc in the normal state closes the window (and so flushes and releases).
  QTest::keyClick(Area(), Qt::Key_Escape);
  EXPECT_FALSE(win->isVisible());
  EXPECT_EQ(P().Settings(), nullptr);
}

TEST_F(Pointer, EscIsSeenBeforeTheFocusedButton) {
  win->ConfigButton()->show();
  win->ConfigButton()->setFocusPolicy(Qt::StrongFocus);
  win->ConfigButton()->setFocus();
  QTest::keyClick(win->ConfigButton(), Qt::Key_Escape);
  EXPECT_FALSE(win->windowState() & Qt::WindowMaximized);
}

using NoEngine = PlayerFixture;

// The pointer hides over the window (the video surface too) once it has rested three seconds,
// shows again with the next real move, and is not shown by a repeat of the last position.
TEST_F(Pointer, ThePointerHidesWhileItRestsAndShowsWhenItMoves) {
  PointerHider& hider = player->Pointer();
  EXPECT_EQ(hider.IdleTimer().interval(), 3000);
  Move(QPoint(40, 40));
  EXPECT_TRUE(hider.IdleTimer().isActive());
  EXPECT_FALSE(hider.Hidden());
  hider.IdleTimer().start(0);
  ASSERT_TRUE(WaitFor([&] { return hider.Hidden(); }));
  EXPECT_EQ(win->cursor().shape(), Qt::BlankCursor);
  EXPECT_EQ(Area()->cursor().shape(), Qt::BlankCursor);

  Move(QPoint(40, 40));  // what Qt sends when a window appears under a resting pointer
  EXPECT_TRUE(hider.Hidden());
  Move(QPoint(41, 40));
  EXPECT_FALSE(hider.Hidden());
  EXPECT_EQ(win->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(Area()->cursor().shape(), Qt::ArrowCursor);
  EXPECT_GT(hider.IdleTimer().remainingTime(), 2000);
  // A move reveals the buttons as before.
  Move(QPoint(80, 80));
  EXPECT_TRUE(ButtonsShown());
}

// Dragging the normal window: a held button keeps the pointer.
TEST_F(Pointer, ThePointerStaysWhileAButtonIsHeld) {
  Normal();
  PointerHider& hider = player->Pointer();
  QTest::mousePress(win->windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
  ASSERT_EQ(QGuiApplication::mouseButtons(), Qt::LeftButton);
  hider.IdleTimer().start(0);
  ASSERT_TRUE(WaitFor([&] { return hider.IdleTimer().remainingTime() > 0; }));
  EXPECT_FALSE(hider.Hidden());
  QTest::mouseRelease(win->windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
  hider.IdleTimer().start(0);
  EXPECT_TRUE(WaitFor([&] { return hider.Hidden(); }));
}

TEST_F(NoEngine, AreaStaysHiddenPointerDoesNothingEscStillActs) {
  Create();  // an engine that never reports: no Playing, no time change
  win->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
  EXPECT_FALSE(win->Area()->isVisible());
  QTest::mouseMove(win, QPoint(200, 200));
  QTest::mouseMove(win, QPoint(20, 20));
  EXPECT_FALSE(win->ConfigButton()->isVisible());
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_FALSE(win->windowState() & Qt::WindowMaximized);
}

}  // namespace
}  // namespace kt::test
