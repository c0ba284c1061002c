// The whole program found and driven by OLA (Debian's olad, its Art-Net and E1.31 plugins), a
// lighting controller on a host of its own (scripts/ola-netns.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QMap>
#include <QStandardPaths>

#include "FrameProbe.h"
#include "NetworkFixture.h"

#ifndef KT_SOURCE_DIR
#define KT_SOURCE_DIR ""
#endif

namespace kt::test {
namespace {

constexpr int kUniverse = 5;  // OLA's Art-Net output reaches Port-Addresses 0..15 only

// olad in a namespace of its own, made by scripts/ola-netns.sh from this namespace; the caller's
// end of its veth then moves into the player's namespace, so that the program, alone there, is
// OLA's only neighbour. `down` on the way out stops olad and removes its namespace.
class OlaHost {
 public:
  explicit OlaHost(const NetNamespace& playerNs)
      : name_(QString("kto%1").arg(getpid())), net_(100 + getpid() % 150) {
    // olad keeps running after a run killed before its clean-up; `down` stops it by its pid file.
    for (const QString& stale : StaleNamespaces("kto")) {
      RunCommand(QStringLiteral(KT_SOURCE_DIR "/scripts/ola-netns.sh"), {"down", "--name", stale});
    }
    QString out;
    ok_ = Script({"up", "--net", QString::number(net_)}, &out);
    for (const QString& line : out.split('\n')) {
      const qsizetype eq = line.indexOf('=');
      if (eq > 0) env_[line.left(eq)] = line.mid(eq + 1).trimmed();
    }
    if (!ok_) std::printf("ola-netns.sh up failed:\n%s\n", qPrintable(out));
    const QString hostIf = env_["KT_OLA_HOST_IF"];
    ok_ = ok_ && !hostIf.isEmpty() &&
          RunCommand("ip", {"link", "set", hostIf, "netns", playerNs.Name()}) &&
          playerNs.Ip({"addr", "add", PlayerAddress() + "/24", "broadcast",
                       env_["KT_OLA_BROADCAST"], "dev", hostIf}) &&
          playerNs.Ip({"link", "set", hostIf, "up"});
  }
  ~OlaHost() { Script({"down"}); }
  OlaHost(const OlaHost&) = delete;
  OlaHost& operator=(const OlaHost&) = delete;

  bool Ok() const { return ok_; }
  QString PlayerAddress() const { return env_.value("KT_OLA_HOST_ADDR"); }
  QString Log() const {
    QFile f(env_.value("KT_OLA_LOG"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  bool Script(const QStringList& args, QString* out = nullptr) const {
    return RunCommand(QStringLiteral(KT_SOURCE_DIR "/scripts/ola-netns.sh"),
                      args + QStringList{"--name", name_}, out, 60000);
  }
  // The number OLA gave its device of that plugin ("ArtNet", "E1.31").
  QString Device(const QString& plugin) const {
    QString out;
    Script({"devices"}, &out);
    return QRegularExpression("Device (\\d+): " + QRegularExpression::escape(plugin))
        .match(out)
        .captured(1);
  }
  // The addresses of the Art-Net nodes OLA lists for a universe (ola_artnet -u).
  QString ArtNetNodes(int universe) const {
    QString out;
    const QStringList command =
        InNamespace(name_, "ola_artnet", {"-d", Device("ArtNet"), "-u", QString::number(universe)});
    RunCommand(command.front(), command.mid(1), &out);
    return out;
  }
  // One ArtTimeCode through olad's Art-Net plugin (ola_timecode, EBU: 25 fps).
  bool SendTimeCode(const QString& code) const {
    const QStringList command = InNamespace(name_, "ola_timecode", {"--format", "EBU", code});
    return RunCommand(command.front(), command.mid(1));
  }
  // ola_streaming_client for an OLA universe, fed a frame a line.
  std::unique_ptr<PeerProcess> Stream(int universe) const {
    return std::make_unique<PeerProcess>(
        nullptr,
        InNamespace(name_, "ola_streaming_client", {"--universe", QString::number(universe)}));
  }

 private:
  QString name_;
  int net_;
  QMap<QString, QString> env_;
  bool ok_ = false;
};

class Ola : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(QStandardPaths::findExecutable("olad").isEmpty())
        << "olad is not installed: run scripts/install-peers.sh";
    ola_ = std::make_unique<OlaHost>(*playerNs_);
    ASSERT_TRUE(ola_->Ok()) << "OLA did not come up in its namespace";
  }
  void TearDown() override {
    if (HasFailure() && ola_) std::printf("olad's log:\n%s\n", qPrintable(ola_->Log()));
    NetworkTest::TearDown();
  }

  // Frames with the clip and audio 100 (volume 79), twenty a second, until the acts show.
  void ExpectDriven(PeerProcess& stream) {
    Every frames(50, [&] { stream.Write("1,0,0,255,0,0,100\n"); });
    EXPECT_GE(WaitForTrace("call Play " + player_.MediaDir() + "1.mp4"), 0) << "clip not played";
    EXPECT_GE(WaitForTrace("call SetVolume 79"), 0) << "audio level not acted on";
  }

  std::unique_ptr<OlaHost> ola_;
};

TEST_F(Ola, ListsThePlayerAsANodeAndDrivesItOverArtNet) {
  WriteSettings(QString("[an]\nbind=%1\nport=6454\nuniverse=%2\nchannel=1\n")
                    .arg(ola_->PlayerAddress())
                    .arg(kUniverse));
  StartPlayer();
  // Patching an output makes OLA poll at once, else it polls every ten seconds: patch once the
  // program listens.
  ASSERT_TRUE(WaitFor(
      [&] { return playerNs_->UdpSockets().contains(ola_->PlayerAddress() + ":6454 "); }, kLongMs))
      << playerNs_->UdpSockets().toStdString();
  ASSERT_TRUE(ola_->Script({"patch", "artnet", "0", QString::number(kUniverse)}));
  QString nodes;
  EXPECT_TRUE(WaitFor(
      [&] { return (nodes = ola_->ArtNetNodes(kUniverse)).contains(ola_->PlayerAddress()); },
      kLongMs))
      << "OLA's nodes for universe " << kUniverse << ": " << nodes.toStdString();

  // OLA sends a universe only to the nodes that claimed it.
  const auto stream = ola_->Stream(kUniverse);
  ASSERT_TRUE(stream->Started());
  ExpectDriven(*stream);
}

TEST_F(Ola, DrivesThePlayerOverSacn) {
  WriteSettings(QString("[an]\nbind=%1\nport=6454\nuniverse=0\nchannel=1\n"
                        "[input]\nprotocol=sacn\n[sacn]\nuniverse=%2\n")
                    .arg(ola_->PlayerAddress())
                    .arg(kUniverse));
  StartPlayer();
  // OLA's E1.31 universe is its universe number, sent to its multicast group.
  ASSERT_TRUE(ola_->Script({"patch", "e131", "0", QString::number(kUniverse)}));
  const auto stream = ola_->Stream(kUniverse);
  ASSERT_TRUE(stream->Started());
  ExpectDriven(*stream);
}

// A player set to chase follows the time code OLA sends: a marker clip's frame on screen is the
// code's frame, give or take the chase's tolerance.
TEST_F(Ola, AChasingPlayerFollowsOlasTimeCode) {
  const std::string clip = (player_.MediaDir() + "1.mp4").toStdString();
  ASSERT_TRUE(probe::MakeMarkerClip(clip, probe::Rgb{0x20, 0x60, 0xc0}, 40, 640, 360));
  WriteSettings(QString("[an]\nbind=%1\nport=6454\nuniverse=%2\nchannel=1\n"
                        "[timecode]\nmode=chase\n")
                    .arg(ola_->PlayerAddress())
                    .arg(kUniverse));
  StartPlayer();
  ASSERT_TRUE(WaitFor(
      [&] { return playerNs_->UdpSockets().contains(ola_->PlayerAddress() + ":6454 "); }, kLongMs));
  ASSERT_TRUE(ola_->Script({"patch", "artnet", "0", QString::number(kUniverse)}));
  const auto stream = ola_->Stream(kUniverse);
  ASSERT_TRUE(stream->Started());
  ExpectDriven(*stream);
  Every frames(50, [&] { stream->Write("1,0,0,255,0,0,100\n"); });

  // The code runs from 00:00:20:00 with the host's clock, a code every 100 ms or so (each
  // ola_timecode is a process of its own); the clip begins at frame 0, far from it.
  probe::Screen screen;
  QElapsedTimer clock;
  clock.start();
  const auto CodeFrame = [&] { return 20 * probe::kMarkerFps + clock.elapsed() * 25 / 1000; };
  std::vector<int> offsets;
  while (clock.elapsed() < 8000) {
    const std::int64_t frame = CodeFrame();
    ASSERT_TRUE(ola_->SendTimeCode(QString("00:00:%1:%2")
                                       .arg(frame / 25, 2, 10, QChar('0'))
                                       .arg(frame % 25, 2, 10, QChar('0'))));
    QCoreApplication::processEvents();
    // After the first seconds, how far the screen is from the code, in frames (the marker counts
    // to 255 and round again).
    const probe::Look look = screen.Read();
    if (clock.elapsed() > 3000 && look.frame >= 0) {
      offsets.push_back(((look.frame - static_cast<int>(CodeFrame() % 256)) + 384) % 256 - 128);
    }
  }
  ASSERT_GE(offsets.size(), 10u) << "the marker was not on screen";
  std::sort(offsets.begin(), offsets.end());
  const int median = offsets[offsets.size() / 2];
  std::printf("[ timecode ] screen minus code: median %d frames, from %d to %d (%zu looks)\n",
              median, offsets.front(), offsets.back(), offsets.size());
  EXPECT_LE(std::abs(median), 3) << "the clip does not follow the code";
  // Moved to the code at first, then left to play: a move is a jump on screen.
  const int moves = CountTrace(Trace(), "call SeekMs ");
  EXPECT_GE(moves, 1) << "the clip was never moved to the code";
  EXPECT_LE(moves, 3) << "the clip was moved again and again";
}

}  // namespace
}  // namespace kt::test
