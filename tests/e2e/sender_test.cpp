// The sender tool's poll and sACN modes: against the real program, and against peers that nobody
// here wrote (tests/peers, installed by scripts/install-peers.sh).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUdpSocket>
#include <memory>
#include <vector>

#include "PlayerProcess.h"
#include "Ports.h"
#include "Wait.h"

namespace kt::test {
namespace {

constexpr int kLongMs = 30000;

struct Outcome {
  int status = -1;
  QString out;
  QString err;
};

Outcome Sender(const QStringList& args) {
  QProcess p;
  p.start(KT_SENDER_EXE, args);
  Outcome r;
  if (!p.waitForFinished(60000)) return r;
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Loopback addresses of this run's own, so that parallel runs do not meet on port 6454.
QString Loopback(int n) {
  const qint64 pid = QCoreApplication::applicationPid();
  return QString("127.%1.%2.%3").arg(100 + pid % 100).arg(pid / 100 % 250 + 1).arg(n);
}

// Whether this program could bind the address and port alone now (a program on 0.0.0.0 holds
// the port on every address).
bool Free(const QString& address, quint16 port) {
  QUdpSocket probe;
  return probe.bind(QHostAddress(address), port, QAbstractSocket::DontShareAddress);
}

std::string Json(const QJsonValue& v) {
  return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
}

// The node lines of a poll's output (the header and summary left out).
QStringList NodeLines(const QString& out) {
  QStringList lines;
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
    if (!line.startsWith("IP ") && !line.startsWith("artnet-send:")) lines << line;
  }
  return lines;
}

TEST(Sender, BadArgumentsExitWithStatusTwoAndSayWhy) {
  const struct {
    QStringList args;
    const char* said;
  } cases[] = {
      {{"poll", "1"}, "no values"},
      {{"poll", "--universe", "3"}, "--universe"},
      {{"poll", "--host", "255.255.255.255"}, "255.255.255.255"},
      {{"poll", "--target", "300-200"}, "--target"},
      {{"poll", "--target", "32768"}, "--target"},
      {{"poll", "--wait", "0"}, "--wait"},
      {{"poll", "--bind", "192.0.2.77"}, "not an address of this machine"},
      {{"poll", "--bind", "127.0.0.1"}, "give --host"},  // loopback has no broadcast address
      {{"sacn", "--universe", "0", "1"}, "--universe"},
      {{"sacn", "--universe", "64000", "1"}, "--universe"},
      {{"sacn", "--priority", "201", "1"}, "--priority"},
      {{"sacn", "--source-name", QString(64, 'x'), "1"}, "--source-name"},
      {{"sacn", "--source-name", "", "1"}, "--source-name"},
      {{"sacn", "--interface", "not-an-address", "1"}, "--interface"},
      {{"sacn"}, "no slot values"},
      {{"sacn", "--bind", "127.0.0.1", "1"}, "--bind is for poll"},
      {{"--priority", "100", "1"}, "--priority is for sacn"},
      {{"--no-terminate", "1"}, "--no-terminate is for sacn"},
      {{"sacn", "--sync", "1"}, "--sync is for ArtDmx"},
      {{"--sync-address", "9", "1"}, "--sync-address is for sacn"},
      {{"sacn", "--sync-address", "0", "1"}, "--sync-address"},
      {{"sacn", "--force-sync", "1"}, "--force-sync needs --sync-address"},
      {{"timecode", "--type", "pal"}, "--type"},
      {{"timecode", "00:00:00:25"}, "the frames"},
      {{"timecode", "--type", "film", "00:00:00:24"}, "the frames"},
      {{"timecode", "00:60:00:00"}, "the minutes"},
      {{"timecode", "1:2:3"}, "HH:MM:SS:FF"},
      {{"timecode", "--rate", "5", "--count", "2"}, "--rate is not for timecode"},
      {{"--type", "ebu", "1"}, "--type is for timecode"},
  };
  for (const auto& c : cases) {
    const Outcome r = Sender(c.args);
    EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(c.said))
        << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
  }
}

// What the sync options and time code put on the wire, byte by byte: each data packet followed by
// its sync; time codes a frame apart, across drop frame's dropped labels.
TEST(Sender, SyncOptionsFollowEachPacketWithASyncPacket) {
  QUdpSocket receiver;
  ASSERT_TRUE(receiver.bind(QHostAddress(Loopback(1)), 0));
  const QString port = QString::number(receiver.localPort());
  const auto Received = [&](int n) {
    std::vector<QByteArray> got;
    WaitFor(
        [&] {
          while (receiver.hasPendingDatagrams()) {
            QByteArray d(static_cast<int>(receiver.pendingDatagramSize()), 0);
            receiver.readDatagram(d.data(), d.size());
            got.push_back(d);
          }
          return static_cast<int>(got.size()) >= n;
        },
        kLongMs);
    return got;
  };

  ASSERT_EQ(Sender({"--sync", "-H", Loopback(1), "-p", port, "--count", "2", "1", "2"}).status, 0);
  auto got = Received(4);
  ASSERT_EQ(got.size(), 4u);
  const QByteArray artSync("Art-Net\0\x00\x52\x00\x0e\x00\x00", 14);
  for (int i : {0, 2}) {
    EXPECT_EQ(got[i].mid(8, 2), QByteArray("\x00\x50", 2)) << "packet " << i << " is not ArtDmx";
    EXPECT_EQ(got[i + 1], artSync) << "packet " << i + 1 << " is not the 14-byte ArtSync";
  }

  ASSERT_EQ(Sender({"sacn", "--sync-address", "300", "--force-sync", "-H", Loopback(1), "-p", port,
                    "--count", "1", "--no-terminate", "--quiet", "1"})
                .status,
            0);
  got = Received(2);
  ASSERT_EQ(got.size(), 2u);
  const QByteArray& data = got[0];
  ASSERT_EQ(data.size(), 127);
  EXPECT_EQ(data.mid(109, 2), QByteArray("\x01\x2c", 2)) << "the data's sync address";
  EXPECT_EQ(data[112] & 0x20, 0x20) << "Force_Synchronization";
  const QByteArray& sync = got[1];
  ASSERT_EQ(sync.size(), 49);
  EXPECT_EQ(sync.mid(18, 4), QByteArray("\x00\x00\x00\x08", 4)) << "root vector";
  EXPECT_EQ(sync.mid(22, 16), data.mid(22, 16)) << "the same CID";
  EXPECT_EQ(sync.mid(38, 6), QByteArray("\x70\x0b\x00\x00\x00\x01", 6)) << "framing layer";
  EXPECT_EQ(sync.mid(45, 4), QByteArray("\x01\x2c\x00\x00", 4)) << "address, reserved";

  QElapsedTimer took;
  took.start();
  ASSERT_EQ(Sender({"timecode", "--type", "df", "--stream", "7", "-H", Loopback(1), "-p", port,
                    "--count", "3", "--quiet", "00:00:59;29"})
                .status,
            0);
  EXPECT_GE(took.elapsed(), 60) << "three codes a frame (33 ms) apart";
  got = Received(3);
  ASSERT_EQ(got.size(), 3u);
  // ID, OpCode 0x9700 low byte first, ProtVer 14, filler, stream, frames, seconds, minutes,
  // hours, type 2 (drop frame): 00:00:59;29, then 00:01:00;02 as ;00 and ;01 are dropped there.
  const QByteArray head("Art-Net\0\x00\x97\x00\x0e\x00\x07", 14);
  const char* const codes[] = {"\x1d\x3b\x00\x00\x02", "\x02\x00\x01\x00\x02",
                               "\x03\x00\x01\x00\x02"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(got[i], head + QByteArray(codes[i], 5))
        << "code " << i << ": " << got[i].toHex().toStdString();
}

TEST(Sender, PollSaysHowToAvoidAPortTakenByAnotherProgram) {
  const QString address = Loopback(6);
  QUdpSocket holder;
  if (!holder.bind(QHostAddress(address), 6454, QAbstractSocket::DontShareAddress)) {
    GTEST_SKIP() << "UDP port 6454 is held on every address of this machine";
  }
  const Outcome r = Sender({"poll", "--bind", address, "--host", "127.0.0.1", "--wait", "100"});
  EXPECT_EQ(r.status, 1);
  for (const char* said : {"6454", "taken", "--bind", "[an] bind"}) {
    EXPECT_TRUE(r.err.contains(said)) << said << " not in: " << r.err.toStdString();
  }
}

// Tools of tests/peers on Node.js, one JSON object a line.
class Peer {
 public:
  bool Start(const QString& script, const QStringList& args) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("node", QStringList{QString(KT_SOURCE_DIR "/tests/peers/") + script} + args);
    return process_.waitForStarted(20000);
  }
  ~Peer() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Events read so far.
  const std::vector<QJsonObject>& Events() {
    while (process_.canReadLine() || process_.waitForReadyRead(0)) {
      if (!process_.canReadLine()) continue;
      events_.push_back(QJsonDocument::fromJson(process_.readLine()).object());
    }
    return events_;
  }
  std::vector<QJsonObject> Events(const QString& name) {
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : Events()) {
      if (e["event"].toString() == name) out.push_back(e);
    }
    return out;
  }
  bool WaitFor(const QString& name, std::size_t count = 1, int timeoutMs = kLongMs) {
    return kt::test::WaitFor(
               [&] {
                 process_.waitForReadyRead(20);
                 return Events(name).size() >= count || process_.state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           Events(name).size() >= count;
  }

 private:
  QProcess process_;
  std::vector<QJsonObject> events_;
};

class SenderWithPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFile::exists(KT_SOURCE_DIR "/tests/peers/node_modules")) {
      GTEST_SKIP() << "the peers are not installed: run scripts/install-peers.sh";
    }
  }
};

TEST_F(SenderWithPeers, TheE131PackageDecodesTheMulticastStream) {
  const quint16 port = FreeUdpPort();
  const int universe = 4000 + static_cast<int>(QCoreApplication::applicationPid() % 1000);
  Peer listener;
  // 2 data and 3 terminated packets, then 1 and 3 under another name, then 1 and 3 again.
  ASSERT_TRUE(listener.Start(
      "sacn-listen.js", {"--universe", QString::number(universe), "--iface", "127.0.0.1", "--port",
                         QString::number(port), "--count", "13", "--wait", "60000"}));
  ASSERT_TRUE(listener.WaitFor("listening"));

  const auto send = [&](const QString& name, int count) {
    const Outcome r =
        Sender({"sacn", "--interface", "127.0.0.1", "--port", QString::number(port), "--universe",
                QString::number(universe), "--priority", "150", "--source-name", name, "--count",
                QString::number(count), "--channel", "3", "10", "20", "30"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("multicast")) << r.out.toStdString();
  };
  send("kt desk A", 2);
  send("kt desk B", 1);
  send("kt desk A", 1);
  ASSERT_TRUE(listener.WaitFor("sacn", 13)) << listener.Events("sacn").size() << " packets";

  const std::vector<QJsonObject> packets = listener.Events("sacn");
  ASSERT_EQ(packets.size(), 13u);
  EXPECT_TRUE(listener.Events("bad-packet").empty());
  const std::vector<std::pair<std::size_t, std::size_t>> runs{{0, 5}, {5, 9}, {9, 13}};
  const QString names[] = {"kt desk A", "kt desk B", "kt desk A"};
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const auto [first, end] = runs[run];
    for (std::size_t i = first; i < end; ++i) {
      const QJsonObject& p = packets[i];
      SCOPED_TRACE(QJsonDocument(p).toJson(QJsonDocument::Compact).toStdString());
      EXPECT_EQ(p["universe"].toInt(), universe);
      EXPECT_EQ(p["sourceName"].toString(), names[run]);
      EXPECT_EQ(p["priority"].toInt(), 150);
      EXPECT_FALSE(p["preview"].toBool());
      EXPECT_EQ(p["startCode"].toInt(), 0);
      EXPECT_EQ(Json(p["values"]), "[0,0,10,20,30]");
      // The last three of each run end the stream; numbers count up by one throughout.
      EXPECT_EQ(p["terminated"].toBool(), i + 3 >= end);
      if (i > first) {
        EXPECT_EQ(p["seq"].toInt(), (packets[i - 1]["seq"].toInt() + 1) % 256);
      }
      EXPECT_EQ(p["cid"].toString(), packets[first]["cid"].toString());
    }
  }
  // The CID comes from the name: the same name is the same source to a receiver.
  EXPECT_EQ(packets[0]["cid"].toString(), packets[9]["cid"].toString());
  EXPECT_NE(packets[0]["cid"].toString(), packets[5]["cid"].toString());
}

TEST_F(SenderWithPeers, ArtnetProtocolNodeAnswersThePollAndSeesItsTarget) {
  const QString node = Loopback(3);
  const QString poller = Loopback(4);
  if (!Free(node, 6454) || !Free(poller, 6454)) {
    GTEST_SKIP() << "UDP port 6454 is held on every address of this machine";
  }
  Peer stand_in;
  ASSERT_TRUE(stand_in.Start("artnet-node.js",
                             {"--bind", node, "--universe", "291", "--short-name", "kt stand-in"}));
  ASSERT_TRUE(stand_in.WaitFor("listening"));

  const Outcome r =
      Sender({"poll", "--bind", poller, "--host", node, "--target", "200-300", "--wait", "3000"});
  EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
  const QStringList lines = NodeLines(r.out);
  ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
  const QStringList fields = lines[0].split(QRegularExpression("  +"));
  EXPECT_EQ(fields, (QStringList{node, "kt stand-in", "1:2:3 (291)", "#0001 [0001] stand-in node"}))
      << lines[0].toStdString();

  ASSERT_TRUE(stand_in.WaitFor("poll"));
  const QJsonObject poll = stand_in.Events("poll").front();
  EXPECT_EQ(poll["from"].toString(), poller + ":6454");
  EXPECT_EQ(poll["version"].toInt(), 14);
  EXPECT_EQ(poll["length"].toInt(), 22);
  EXPECT_EQ(Json(poll["target"]), "[200,300]");
}

class SenderWithPlayer : public ::testing::Test {
 protected:
  void Start(const QString& settings, const QStringList& args = {}) {
    QFile f(player_.SettingsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("[an]\nbind=0.0.0.0\nport=%1\nuniverse=%2\nchannel=1\n%3")
                .arg(player_.Port())
                .arg(universe_)
                .arg(settings)
                .toUtf8());
    f.close();
    ASSERT_TRUE(player_.Start(args));
    ASSERT_NE(player_.WaitForWindow(), 0u) << player_.Output().toStdString();
  }

  PlayerProcess player_;
  int universe_ = 0;
};

TEST_F(SenderWithPlayer, PollListsThePlayerByNameUniverseAndReport) {
  const QString poller = Loopback(5);
  if (!Free(poller, 6454)) GTEST_SKIP() << "UDP port 6454 is held on every address of this machine";
  const QString name = QString("kt poll %1").arg(QCoreApplication::applicationPid() % 100000);
  universe_ = 0x123;
  Start(QString("shortname=%1\n").arg(name));

  // The player binds a second after start: poll until it answers.
  Outcome r;
  QStringList lines;
  ASSERT_TRUE(WaitFor(
      [&] {
        r = Sender({"poll", "--bind", poller, "--host", "127.0.0.1", "--port",
                    QString::number(player_.Port()), "--wait", "2000"});
        lines = NodeLines(r.out);
        return r.status == 0 || !player_.Running();
      },
      kLongMs))
      << r.out.toStdString() << r.err.toStdString();
  ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
  const QStringList fields = lines[0].split(QRegularExpression("  +"));
  ASSERT_EQ(fields.size(), 4) << lines[0].toStdString();
  EXPECT_EQ(fields[1], name);
  EXPECT_EQ(fields[2], "1:2:3 (291)");
  EXPECT_TRUE(QRegularExpression(R"(^#0001 \[\d{4}\] )").match(fields[3]).hasMatch())
      << fields[3].toStdString();
}

TEST_F(SenderWithPlayer, UnicastSacnDrivesAPlayerListeningToSacn) {
  if (!Free("0.0.0.0", 5568)) GTEST_SKIP() << "UDP port 5568 is held by another program";
  const int universe = 1000 + static_cast<int>(QCoreApplication::applicationPid() % 1000);
  const QString trace = QDir(QFileInfo(player_.SettingsPath()).path()).filePath("trace.txt");
  Start(QString("[input]\nprotocol=sacn\n[sacn]\nuniverse=%1\n").arg(universe), {"--trace", trace});

  // Audio level 200 gives volume trunc(200 * 0.78125) + 1.
  const QStringList args{"sacn",    "--host", "127.0.0.1", "--universe", QString::number(universe),
                         "--quiet", "--rate", "20",        "--count",    "5",
                         "0",       "0",      "0",         "0",          "0",
                         "0",       "200"};
  const auto acted = [&] {
    QFile f(trace);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("call SetVolume 157");
  };
  Outcome r;
  WaitFor(
      [&] {
        r = Sender(args);
        return r.status != 0 || acted() || !player_.Running();
      },
      kLongMs);
  EXPECT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(acted()) << "the player never acted on the tool's sACN";
  EXPECT_TRUE(player_.Running());
}

}  // namespace
}  // namespace kt::test
