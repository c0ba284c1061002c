// The QLC+ fixture definition as a real QLC+ (Debian's qlcplus) loads it: the program writes its
// profiles without a display, QLC+ opens a workspace that patches the fixture from its user
// fixture folder, and its web API reports the channels as the definition declares them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <vector>

#include "Wait.h"
#include "show/FixtureProfiles.h"
#include "show/Footprint.h"

namespace kt::test {
namespace {

// One request to QLC+'s web API, a WebSocket at /qlcplusWS, and its answer; empty when QLC+ does
// not answer (yet).
QString AskQlc(quint16 port, const QString& request) {
  QTcpSocket s;
  s.connectToHost("127.0.0.1", port);
  if (!s.waitForConnected(2000)) return {};
  s.write(
      "GET /qlcplusWS HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n");
  QByteArray in;
  auto need = [&](qsizetype n) {
    while (in.size() < n) {
      if (!s.waitForReadyRead(5000)) return false;
      in += s.readAll();
    }
    return true;
  };
  while (!in.contains("\r\n\r\n")) {
    if (!s.waitForReadyRead(5000)) return {};
    in += s.readAll();
  }
  if (!in.startsWith("HTTP/1.1 101")) return {};
  in.remove(0, in.indexOf("\r\n\r\n") + 4);

  // A client's frame is masked: one text frame, short enough for a one-byte length.
  const QByteArray payload = request.toUtf8();
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  QByteArray frame;
  frame.append(char(0x81)).append(char(0x80 | payload.size())).append(mask, 4);
  for (qsizetype i = 0; i < payload.size(); ++i) frame.append(char(payload[i] ^ mask[i % 4]));
  s.write(frame);

  if (!need(2)) return {};
  qsizetype length = in[1] & 0x7f;
  qsizetype at = 2;
  if (length == 126) {
    if (!need(4)) return {};
    length = (static_cast<quint8>(in[2]) << 8) | static_cast<quint8>(in[3]);
    at = 4;
  }
  if (!need(at + length)) return {};
  return QString::fromUtf8(in.mid(at, length));
}

quint16 FreeTcpPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

TEST(QlcPlus, LoadsTheFixtureDefinitionTheProgramWrites) {
  ASSERT_FALSE(QStandardPaths::findExecutable("qlcplus").isEmpty())
      << "qlcplus is missing: run scripts/install-deps.sh";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString home = dir.filePath("home");
  const QString fixtures = home + "/.qlcplus/fixtures";

  // The profiles, from the program as a user runs it, without a display.
  QProcess writer;
  QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
  noDisplay.remove("DISPLAY");
  noDisplay.remove("WAYLAND_DISPLAY");
  writer.setProcessEnvironment(noDisplay);
  writer.start(KT_PLAYER_EXE, {"--write-fixtures", fixtures});
  ASSERT_TRUE(writer.waitForFinished(30000));
  EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
  const QString listed = QString::fromUtf8(writer.readAllStandardOutput());
  for (const char* name : {kQlcFileName, kGdtfFileName}) {
    EXPECT_TRUE(QFile::exists(fixtures + "/" + name)) << name;
    EXPECT_TRUE(listed.contains(name)) << listed.toStdString();
  }

  // A workspace that patches one fixture at channel 1 of universe 1.
  const QString workspace = dir.filePath("show.qxw");
  QFile ws(workspace);
  ASSERT_TRUE(ws.open(QIODevice::WriteOnly));
  ws.write(QString(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Workspace>
<Workspace xmlns="http://www.qlcplus.org/Workspace" CurrentWindow="FixtureManager">
 <Creator><Name>Q Light Controller Plus</Name><Version>4.12.6</Version><Author>test</Author></Creator>
 <Engine>
  <InputOutputMap><Universe Name="Universe 1" ID="0"/></InputOutputMap>
  <Fixture>
   <Manufacturer>Korvane</Manufacturer><Model>Tessaly</Model><Mode>%1</Mode>
   <ID>0</ID><Name>Tessaly</Name><Universe>0</Universe><Address>0</Address><Channels>%2</Channels>
  </Fixture>
 </Engine>
</Workspace>
)")
               .arg(kProfileModes[1].name)
               .arg(kFootprint.size())
               .toUtf8());
  ws.close();

  // QLC+ reads user fixtures from $HOME/.qlcplus/fixtures; as root only without a window manager
  // (--nowm), else from its system folder. A definition it cannot load stops it at a message box,
  // and its web API never answers.
  const quint16 port = FreeTcpPort();
  QProcess qlc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  qlc.setProcessEnvironment(env);
  qlc.setProcessChannelMode(QProcess::MergedChannels);
  qlc.start("qlcplus",
            {"--nowm", "--web", "--web-port", QString::number(port), "--open", workspace});
  ASSERT_TRUE(qlc.waitForStarted(30000));

  const QString prefix = "QLC+API|getChannelsValues|";
  QString answer;
  const bool answered = WaitFor(
      [&] {
        answer = AskQlc(port, prefix + "1|1|" + QString::number(kFootprint.size() + 1));
        return answer.startsWith(prefix) || qlc.state() == QProcess::NotRunning;
      },
      60000);
  qlc.terminate();
  qlc.waitForFinished(20000);
  ASSERT_TRUE(answered && answer.startsWith(prefix))
      << "QLC+ did not answer; it said: " << qlc.readAll().toStdString();

  // address|value|type for each channel. The type is QLC+'s channel group (QLCChannel::Group:
  // 0 Intensity, with the colour after a dot, 1 Colour, 6 Shutter, 9 Effect); empty where no
  // fixture is patched.
  const QStringList fields = answer.mid(prefix.size()).split('|');
  ASSERT_EQ(fields.size(), 3 * static_cast<qsizetype>(kFootprint.size() + 1))
      << answer.toStdString();
  const QString groups[] = {"9", "9", "9", "0.#000000", "6", "1", "9", "9"};
  static_assert(std::size(groups) == kFootprint.size());
  for (std::size_t i = 0; i < kFootprint.size(); ++i) {
    SCOPED_TRACE(kFootprint[i].name);
    const auto at = static_cast<qsizetype>(3 * i);
    EXPECT_EQ(fields[at].toInt(), static_cast<int>(i) + 1);
    // The values QLC+ starts from are the definition's defaults: the footprint's home values.
    EXPECT_EQ(fields[at + 1].toInt(), kFootprint[i].home);
    EXPECT_EQ(fields[at + 2], groups[i]);
  }
  EXPECT_EQ(fields.last(), "") << "the fixture ends after channel " << kFootprint.size();
}

}  // namespace
}  // namespace kt::test
