#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace kt::test {

// A private X server with two screens side by side, as a show machine with an operator monitor
// and a projector: Xvfb with two RandR monitors, LEFT (primary) and RIGHT, each 1280x720, and
// openbox. A monitor can be unplugged and plugged in again (xrandr --delmonitor/--setmonitor),
// which X clients see as a screen going and coming, as with a real output.
class TwoScreenDisplay {
 public:
  static const QRect kLeft;
  static const QRect kRight;

  TwoScreenDisplay() = default;
  ~TwoScreenDisplay();

  struct Options {
    bool windowManager = true;  // false: a bare X session, as xinit or Xvfb alone
    bool secondScreen = true;   // false: one screen (LEFT), the server no wider than it
  };
  // Starts the server, both monitors and the window manager; false (with Error()) on failure.
  bool Start() { return Start(Options{}); }
  bool Start(const Options& options);
  const QString& Error() const { return error_; }
  // ":N", for DISPLAY.
  const QString& Name() const { return name_; }
  QProcessEnvironment Environment() const;

  bool Unplug(const QString& monitor);
  bool PlugIn(const QString& monitor, const QRect& geometry);
  // Runs a program on this display; returns its standard output, or a null string on failure.
  QString Run(const QString& program, const QStringList& args, int* exitCode = nullptr) const;
  // The whole root window as it is now.
  QImage Grab() const;

 private:
  QTemporaryDir dir_;
  QProcess server_;
  QProcess wm_;
  QString name_;
  QString error_;
};

}  // namespace kt::test
