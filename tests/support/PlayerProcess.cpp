#include "PlayerProcess.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include "NetNamespace.h"
#include "Ports.h"
#include "Wait.h"
#include "input/ArtDmx.h"

#ifndef KT_PLAYER_EXE
#define KT_PLAYER_EXE ""
#endif
#ifndef KT_SENDER_EXE
#define KT_SENDER_EXE ""
#endif

namespace kt::test {
namespace {

bool Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-nostdin", "-loglevel", "error", "-y"} + args);
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString Hex(const QColor& c) {
  return QString("0x%1").arg(c.rgb() & 0xffffff, 6, 16, QChar('0'));
}

}  // namespace

bool MakeColourClip(const QString& path, const QColor& colour, double seconds,
                    const QString& codecArgs) {
  return Ffmpeg(
      QStringList{"-f", "lavfi", "-i",
                  QString("color=c=%1:s=320x240:r=25:d=%2").arg(Hex(colour)).arg(seconds)} +
      codecArgs.split(' ', Qt::SkipEmptyParts) + QStringList{path});
}

bool MakeColourImage(const QString& path, const QColor& colour) {
  return Ffmpeg({"-f", "lavfi", "-i", QString("color=c=%1:s=320x240:d=1").arg(Hex(colour)),
                 "-frames:v", "1", path});
}

QImage GrabScreen() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
      QImage::Format_RGB32);
}

QColor MeanColour(const QImage& screen, QPoint at, int half) {
  if (at.isNull()) at = QPoint(screen.width() / 2, screen.height() / 2);
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = at.y() - half; y <= at.y() + half; ++y) {
    for (int x = at.x() - half; x <= at.x() + half; ++x) {
      if (!screen.valid(x, y)) continue;
      const QRgb p = screen.pixel(x, y);
      r += qRed(p);
      g += qGreen(p);
      b += qBlue(p);
      ++n;
    }
  }
  if (n == 0) return {};
  return QColor(int(r / n), int(g / n), int(b / n));
}

bool Near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

bool IsMagenta(const QColor& c) {
  return c.red() > c.green() + 80 && c.blue() > c.green() + 80;
}

std::string Describe(const QColor& c) {
  return QString("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
}

bool BannerShown(const QImage& screen) {
  // The banner is 185x25 at 16 px from the top and right edges; sample its left part, clear of
  // the caption's white letters.
  const QColor c = MeanColour(screen, QPoint(screen.width() - 16 - 185 + 6, 16 + 12), 3);
  return c.red() > 180 && c.green() < 80 && c.blue() < 80;
}

PlayerProcess::PlayerProcess() {
  QDir(dir_.path()).mkpath("videos");
  port_ = FreeUdpPort();
}

PlayerProcess::~PlayerProcess() {
  if (Running()) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

bool PlayerProcess::Start(const QStringList& extraArgs, const QProcessEnvironment& env) {
  if (!QFile::exists(SettingsPath())) {
    QFile f(SettingsPath());
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QString("[an]\nbind=0.0.0.0\nport=%1\nuniverse=0\nchannel=1\n").arg(port_).toUtf8());
  }
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  const QStringList args =
      QStringList{"--media-dir", MediaDir(), "--settings", SettingsPath()} + extraArgs;
  if (netns_.isEmpty()) {
    process_.start(KT_PLAYER_EXE, args);
  } else {
    const QStringList wrapped = InNamespace(netns_, KT_PLAYER_EXE, args);
    process_.start(wrapped.front(), wrapped.mid(1));
  }
  return process_.waitForStarted(20000);
}

unsigned long PlayerProcess::WaitForWindow(int timeoutMs) {
  const auto output = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  WaitFor(
      [&] {
        window_ = 0;
        const QStringList ids =
            output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(Pid()), "--name",
                               "Korvane Tessaly"})
                .split('\n', Qt::SkipEmptyParts);
        // The native children match too; only the top level has the title as its WM_NAME.
        for (const QString& id : ids) {
          if (output("xprop", {"-id", id, "WM_NAME"}).contains("\"Korvane Tessaly\"")) {
            window_ = id.toULong();
          }
        }
        return window_ != 0 || !Running();
      },
      timeoutMs);
  return window_;
}

void PlayerProcess::Send(const std::vector<std::uint8_t>& channels, std::uint16_t universe) {
  const auto bytes = artnet::BuildArtDmx(universe, channels);
  socket_.writeDatagram(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qint64>(bytes.size()), QHostAddress::LocalHost, port_);
}

bool PlayerProcess::SendUntil(const std::vector<std::uint8_t>& channels,
                              const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    Send(channels);
    if (WaitFor(condition, 50)) return true;
  }
  return condition();
}

int PlayerProcess::RunSender(const QStringList& args) {
  QProcess sender;
  sender.start(KT_SENDER_EXE, QStringList{"--port", QString::number(port_)} + args);
  if (!sender.waitForFinished(60000)) return -1;
  return sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
}

void PlayerProcess::Kill() {
  if (!Running()) return;
  process_.kill();
  process_.waitForFinished(10000);
  window_ = 0;
}

int PlayerProcess::WaitForExit(int timeoutMs) {
  if (!WaitFor([&] { return !Running(); }, timeoutMs)) return -1;
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString PlayerProcess::Output() {
  return QString::fromLocal8Bit(process_.readAll());
}

bool PlayerProcess::Xdo(const QStringList& args) {
  QProcess xdo;
  xdo.start("xdotool", args);
  return xdo.waitForFinished(20000) && xdo.exitCode() == 0;
}

bool PlayerProcess::RunSenderUntil(const QStringList& args, const std::function<bool()>& condition,
                                   int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    RunSender(args);
    if (condition()) return true;
  }
  return condition();
}

QRect PlayerProcess::WindowGeometry() {
  QProcess xdo;
  xdo.start("xdotool", {"getwindowgeometry", QString::number(window_)});
  if (!xdo.waitForFinished(20000) || xdo.exitCode() != 0) return {};
  const QString text = QString::fromUtf8(xdo.readAllStandardOutput());
  // "Position: 100,80 (screen: 0)" and "Geometry: 400x300"
  const QRegularExpressionMatch m =
      QRegularExpression(R"(Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+))",
                         QRegularExpression::DotMatchesEverythingOption)
          .match(text);
  if (!m.hasMatch()) return {};
  return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
               m.captured(4).toInt());
}

}  // namespace kt::test
