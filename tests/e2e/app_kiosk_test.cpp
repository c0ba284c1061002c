// The program started by a bare X session (xinit, an autologin session without a desktop, Xvfb
// alone): nobody maximizes its window, so it covers the chosen screen itself, and Esc and a
// double-click still leave and re-enter that state.
#include <gtest/gtest.h>

#include <QFile>
#include <QRect>
#include <string>

#include "PlayerProcess.h"
#include "TwoScreenDisplay.h"
#include "Wait.h"

namespace kt::test {
namespace {

constexpr int kTimeoutMs = 30000;
const QColor kGrey(0x80, 0x80, 0x80);

std::string Text(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

TEST(AppKiosk, WithoutAWindowManagerTheWindowCoversTheChosenScreen) {
  const struct {
    const char* name;
    bool twoScreens;
    const char* choice;
    QRect expected;
    QRect normal;  // the stored normal placement, carried onto the chosen screen
  } cases[] = {
      {"one screen", false, "", TwoScreenDisplay::kLeft, {100, 50, 400, 300}},
      {"the right one of two", true, "RIGHT", TwoScreenDisplay::kRight, {1380, 50, 400, 300}},
  };
  // xdotool and xprop from PlayerProcess use this process's display: each case points it at its
  // own server, and the display of the run comes back at the end.
  struct RestoreDisplay {
    QByteArray saved = qgetenv("DISPLAY");
    ~RestoreDisplay() { qputenv("DISPLAY", saved); }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoScreenDisplay display;
    ASSERT_TRUE(display.Start({.windowManager = false, .secondScreen = c.twoScreens}))
        << display.Error().toStdString();
    ASSERT_FALSE(display.Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"));
    qputenv("DISPLAY", display.Name().toLocal8Bit());
    PlayerProcess player;
    {
      QFile f(player.SettingsPath());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QString("[an]\nport=%1\n[form]\nleft=100\ntop=50\nwidth=400\nheight=300\n"
                      "[display]\nscreen=%2\n")
                  .arg(player.Port())
                  .arg(c.choice)
                  .toUtf8());
    }
    ASSERT_TRUE(MakeColourImage(player.MediaDir() + "nothing.jpg", kGrey));
    ASSERT_TRUE(player.Start({"--trace", player.TracePath()}, display.Environment()));
    const unsigned long window = player.WaitForWindow(kTimeoutMs);
    ASSERT_NE(window, 0u) << player.Output().toStdString();
    const QString id = QString::number(window);
    const auto fills = [&](const QRect& area) {
      return WaitFor([&] { return player.WindowGeometry() == area; }, kTimeoutMs);
    };

    EXPECT_TRUE(fills(c.expected)) << Text(player.WindowGeometry());
    // The pointer acts on the shown picture only: wait for the idle image (dark until a desk
    // sends, so seen in the trace).
    ASSERT_TRUE(WaitFor(
        [&] {
          QFile trace(player.TracePath());
          return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("view video shown");
        },
        kTimeoutMs));
    // Esc leaves it for the normal placement, a double-click on the picture returns.
    EXPECT_TRUE(player.Xdo({"key", "--window", id, "Escape"}));
    EXPECT_TRUE(fills(c.normal)) << Text(player.WindowGeometry());
    const QPoint inside = c.normal.center();
    EXPECT_TRUE(player.Xdo({"mousemove", QString::number(inside.x()), QString::number(inside.y()),
                            "click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(fills(c.expected)) << Text(player.WindowGeometry());
    EXPECT_TRUE(player.Xdo({"key", "--window", id, "Escape"}));
    EXPECT_TRUE(fills(c.normal));
    // The window closes on the press: the release goes to no window in particular.
    EXPECT_TRUE(player.Xdo({"keydown", "--window", id, "Escape"}));
    player.Xdo({"keyup", "Escape"});
    EXPECT_EQ(player.WaitForExit(kTimeoutMs), 0) << player.Output().toStdString();
  }
}

}  // namespace
}  // namespace kt::test
