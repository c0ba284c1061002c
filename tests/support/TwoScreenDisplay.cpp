#include "TwoScreenDisplay.h"

#include <QFile>

#include "Wait.h"

namespace kt::test {

const QRect TwoScreenDisplay::kLeft(0, 0, 1280, 720);
const QRect TwoScreenDisplay::kRight(1280, 0, 1280, 720);

namespace {

QString MonitorGeometry(const QRect& g) {
  // xrandr's form: width/mm x height/mm + x + y (about 96 dpi).
  return QString("%1/%2x%3/%4+%5+%6")
      .arg(g.width())
      .arg(g.width() * 254 / 960)
      .arg(g.height())
      .arg(g.height() * 254 / 960)
      .arg(g.x())
      .arg(g.y());
}

void Stop(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(10000);
  }
}

}  // namespace

TwoScreenDisplay::~TwoScreenDisplay() {
  Stop(wm_);
  Stop(server_);
}

QProcessEnvironment TwoScreenDisplay::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", name_);
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  return env;
}

QString TwoScreenDisplay::Run(const QString& program, const QStringList& args,
                              int* exitCode) const {
  QProcess p;
  p.setProcessEnvironment(Environment());
  p.start(program, args);
  const bool done = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit;
  if (exitCode) *exitCode = done ? p.exitCode() : -1;
  if (!done) return {};
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  return out.isNull() ? QString("") : out;
}

bool TwoScreenDisplay::Start(const Options& options) {
  // -noreset: the monitors set below belong to the server's state, which a reset would clear
  // when the last client goes.
  const QString displayFile = dir_.path() + "/display";
  server_.setStandardOutputFile(displayFile);
  server_.setStandardErrorFile(dir_.path() + "/xvfb.log");
  server_.start("Xvfb", {"-displayfd", "1", "-screen", "0",
                         options.secondScreen ? "2560x720x24" : "1280x720x24", "-nolisten", "tcp",
                         "-noreset"});
  if (!server_.waitForStarted(20000)) {
    error_ = "Xvfb did not start";
    return false;
  }
  const bool known = WaitFor(
      [&] {
        QFile f(displayFile);
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QByteArray number = f.readAll().trimmed();
        if (number.isEmpty()) return server_.state() == QProcess::NotRunning;
        name_ = ":" + QString::fromLatin1(number);
        return true;
      },
      30000);
  if (!known || name_.isEmpty()) {
    error_ = "Xvfb gave no display number";
    return false;
  }
  int status = -1;
  // LEFT takes over the server's own output, so that no third monitor spans both.
  Run("xrandr", {"--setmonitor", "LEFT", MonitorGeometry(kLeft), "screen"}, &status);
  if (status != 0 || (options.secondScreen && !PlugIn("RIGHT", kRight))) {
    error_ = "xrandr could not set the monitors";
    return false;
  }
  if (!options.windowManager) return true;
  wm_.setProcessEnvironment(Environment());
  wm_.setStandardOutputFile(QProcess::nullDevice());
  wm_.setStandardErrorFile(QProcess::nullDevice());
  wm_.start("openbox", {"--sm-disable"});
  const bool wmReady = WaitFor(
      [&] {
        return Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id") ||
               wm_.state() == QProcess::NotRunning;
      },
      30000);
  if (!wmReady || wm_.state() == QProcess::NotRunning) {
    error_ = "openbox did not come up";
    return false;
  }
  return true;
}

bool TwoScreenDisplay::Unplug(const QString& monitor) {
  int status = -1;
  Run("xrandr", {"--delmonitor", monitor}, &status);
  return status == 0;
}

bool TwoScreenDisplay::PlugIn(const QString& monitor, const QRect& geometry) {
  int status = -1;
  Run("xrandr", {"--setmonitor", monitor, MonitorGeometry(geometry), "none"}, &status);
  return status == 0 && Run("xrandr", {"--listmonitors"}).contains(" " + monitor + " ");
}

QImage TwoScreenDisplay::Grab() const {
  QProcess p;
  p.setProcessEnvironment(Environment());
  p.start("import", {"-window", "root", "png:-"});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  return QImage::fromData(p.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

}  // namespace kt::test
