#pragma once

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kt::test {

// Test media of our own, made with ffmpeg; colours away from the banner's red and from black.
bool MakeColourClip(const QString& path, const QColor& colour, double seconds,
                    const QString& codecArgs = "-c:v libx264 -pix_fmt yuv420p");
bool MakeColourImage(const QString& path, const QColor& colour);

// The whole screen as it is now (the test and the player share the X display).
QImage GrabScreen();
// The mean colour of a square of the screen around `at` (the screen's centre when null).
QColor MeanColour(const QImage& screen, QPoint at = {}, int half = 20);
bool Near(const QColor& a, const QColor& b, int tolerance = 40);
// Green with its hue turned half way round: green no longer leads, red and blue well above it.
bool IsMagenta(const QColor& c);
// "rgb(r, g, b)", for failure messages.
std::string Describe(const QColor& c);
// True when the banner's red shows at the top right of a screen of that size.
bool BannerShown(const QImage& screen);

// The real program started as a user would, with its own media folder and settings file, and a
// free UDP port so that runs do not disturb each other.
class PlayerProcess {
 public:
  PlayerProcess();
  ~PlayerProcess();

  QString MediaDir() const { return dir_.path() + "/videos/"; }
  QString SettingsPath() const { return dir_.path() + "/korvane-tessaly.ini"; }
  quint16 Port() const { return port_; }

  // Starts the program; settings are written first unless the test wrote its own.
  bool Start(const QStringList& extraArgs = {},
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
  // Waits until the program's window is mapped; returns its X window id (0 on time-out).
  unsigned long WaitForWindow(int timeoutMs = 20000);
  // Seven slots at channel 1 of universe 0, straight from a socket of the test.
  void Send(const std::vector<std::uint8_t>& channels, std::uint16_t universe = 0);
  // Sends the same channels every 50 ms until the condition holds, as a desk would.
  bool SendUntil(const std::vector<std::uint8_t>& channels, const std::function<bool()>& condition,
                 int timeoutMs = 30000);
  // Runs the sender tool with these arguments against the program's port; returns its status.
  int RunSender(const QStringList& args);
  // Waits for the program to end; returns its exit code, or -1 on time-out or crash.
  int WaitForExit(int timeoutMs = 20000);
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  qint64 Pid() const { return process_.processId(); }
  QString Output();  // what the program printed so far

  // xdotool on the program's window.
  bool Xdo(const QStringList& args);

  // Runs the sender tool with these arguments (a short burst each time) until the condition holds.
  bool RunSenderUntil(const QStringList& args, const std::function<bool()>& condition,
                      int timeoutMs = 30000);
  // The program's window on the screen as xdotool sees it; null when it cannot be read.
  QRect WindowGeometry();

  // From the next Start on, the program runs inside this network namespace (ip netns exec).
  void SetNetworkNamespace(const QString& name) { netns_ = name; }
  // Ends the program at once, as a power cut would; Start runs it again on the same files.
  void Kill();
  // The trace file for --trace, beside the settings file.
  QString TracePath() const { return dir_.path() + "/trace.txt"; }

  // Sends go to this port from now on: for a program that did not read the test's settings (a
  // settings file it cannot read gives the default port).
  void RetargetPort(quint16 port) { port_ = port; }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QUdpSocket socket_;
  quint16 port_ = 0;
  unsigned long window_ = 0;
  QString netns_;
};

}  // namespace kt::test
