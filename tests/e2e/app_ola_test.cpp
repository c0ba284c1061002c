// The whole program found and driven by OLA (Debian's olad, its Art-Net and E1.31 plugins), a
// lighting controller on a host of its own (scripts/ola-netns.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QMap>
#include <QStandardPaths>
#include <QThread>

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
  // An OLA command-line tool run in OLA's namespace; true when it exits with status 0.
  bool Tool(const QString& tool, const QStringList& args, QString* out = nullptr,
            int timeoutMs = 30000) const {
    const QStringList command = InNamespace(name_, tool, args);
    return RunCommand(command.front(), command.mid(1), out, timeoutMs);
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
// code's frame. Each code is late by however long its ola_timecode took to reach olad and olad to
// send it; the player goes by the least late.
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

  // The code runs from 00:00:20:00 with the host's clock, a code each time the last
  // ola_timecode (a process of its own) has returned; the clip begins at frame 0, far from it.
  // From 10 s to 13 s no code comes: the clip plays on by itself, and is found in step when the
  // code returns where it went on.
  probe::Screen screen;
  QElapsedTimer clock;
  clock.start();
  const auto CodeFrame = [&] { return 20 * probe::kMarkerFps + clock.elapsed() * 25 / 1000; };
  std::vector<int> offsets;
  while (clock.elapsed() < 18000) {
    const bool lost = clock.elapsed() >= 10000 && clock.elapsed() < 13000;
    if (!lost) {
      const std::int64_t frame = CodeFrame();
      ASSERT_TRUE(ola_->SendTimeCode(QString("00:00:%1:%2")
                                         .arg(frame / 25, 2, 10, QChar('0'))
                                         .arg(frame % 25, 2, 10, QChar('0'))));
    } else {
      QThread::msleep(20);
    }
    QCoreApplication::processEvents();
    // Once the player has gone to the code, how far the screen is from it, in frames (the
    // marker counts to 255 and round again).
    const probe::Look look = screen.Read();
    const std::int64_t code = CodeFrame();
    if (clock.elapsed() > 5000 && look.frame >= 0)
      offsets.push_back(((look.frame - static_cast<int>(code % 256)) + 384) % 256 - 128);
  }
  ASSERT_GE(offsets.size(), 10u) << "the marker was not on screen";
  std::sort(offsets.begin(), offsets.end());
  const int median = offsets[offsets.size() / 2];
  const auto within =
      std::count_if(offsets.begin(), offsets.end(), [](int o) { return o >= -1 && o <= 1; });
  // The share a frame behind says by how much, within the frame, the screen follows the code.
  const auto behind = std::count(offsets.begin(), offsets.end(), -1);
  std::printf(
      "[ timecode ] screen minus code: median %d frames, from %d to %d, %zd of %zu looks within "
      "a frame, %zd a frame behind\n",
      median, offsets.front(), offsets.back(), static_cast<std::ptrdiff_t>(within), offsets.size(),
      static_cast<std::ptrdiff_t>(behind));
  EXPECT_GE(median, -1) << "the clip does not follow the code";
  EXPECT_LE(median, 0) << "the clip runs ahead of the code";
  EXPECT_GE(within * 10, static_cast<std::ptrdiff_t>(offsets.size()) * 9);
  // Gone to the code once, then kept there by waits, through the loss: a jump is seen on screen.
  const int jumps = CountTrace(Trace(), "call PlayFrom ");
  std::printf("[ timecode ] jumps to the code: %d\n", jumps);
  EXPECT_GE(jumps, 1) << "the clip was never taken to the code";
  EXPECT_LE(jumps, 2) << "the clip was taken to the code again and again";
}

// OLA as an RDM controller through its Art-Net plugin: discovery lists the player, each
// parameter reads, the desk's patch is acted on and survives a restart.
class OlaRdm : public Ola {
 protected:
  void StartPatched() {
    StartPlayer();
    ASSERT_TRUE(
        WaitFor([&] { return playerNs_->UdpSockets().contains(ola_->PlayerAddress() + ":6454 "); },
                kLongMs));
    ASSERT_TRUE(ola_->Script({"patch", "artnet", "0", QString::number(kUniverse)}));
  }
  // Full discovery until the player's UID is listed; the UID, or "" on time-out.
  QString Discover() {
    static const QRegularExpression uid("\\b7ff0:[0-9a-f]{8}\\b");
    QString out, found;
    WaitFor(
        [&] {
          ola_->Tool("ola_rdm_discover", {"-u", QString::number(kUniverse), "--full"}, &out);
          found = uid.match(out).captured(0);
          return !found.isEmpty();
        },
        kLongMs);
    if (found.isEmpty()) std::printf("ola_rdm_discover printed:\n%s\n", qPrintable(out));
    return found;
  }
  QString Get(const QString& uid, const QStringList& pidAndArgs, bool* ok = nullptr) {
    QString out;
    const bool done =
        ola_->Tool("ola_rdm_get",
                   QStringList{"-u", QString::number(kUniverse), "--uid", uid} + pidAndArgs, &out);
    if (ok) *ok = done;
    return out;
  }
  bool Set(const QString& uid, const QStringList& pidAndArgs) {
    QString out;
    const bool done =
        ola_->Tool("ola_rdm_set",
                   QStringList{"-u", QString::number(kUniverse), "--uid", uid} + pidAndArgs, &out);
    // ola_rdm_set exits 0 on a NACK too; it prints the reason.
    if (!done || out.contains("nack", Qt::CaseInsensitive) ||
        out.contains("failed", Qt::CaseInsensitive)) {
      std::printf("ola_rdm_set %s: %s\n", qPrintable(pidAndArgs.join(' ')), qPrintable(out));
      return false;
    }
    return true;
  }
};

TEST_F(OlaRdm, DiscoversReadsAndPatchesThePlayerAndThePatchIsKept) {
  WriteSettings(QString("[an]\nbind=%1\nport=6454\nuniverse=%2\nchannel=1\n")
                    .arg(ola_->PlayerAddress())
                    .arg(kUniverse));
  StartPatched();
  const QString uid = Discover();
  ASSERT_FALSE(uid.isEmpty()) << "OLA's RDM discovery never listed the player";

  // Every parameter the player lists, and those every responder has, read through OLA.
  struct Read {
    QStringList pid;
    const char* shows;
  };
  const Read reads[] = {
      {{"device_info"}, "A/V video"},
      {{"supported_parameters"}, "slot_description"},
      {{"device_model_description"}, "Tessaly video player"},
      {{"manufacturer_label"}, "Korvane"},
      {{"software_version_label"}, "Korvane Tessaly " KT_VERSION},
      {{"boot_software_version_id"}, ""},
      {{"boot_software_version_label"}, "Korvane Tessaly"},
      {{"device_label"}, "Korvane Tessaly"},
      {{"dmx_start_address"}, "1"},
      {{"dmx_personality"}, "2"},
      {{"dmx_personality_description", "1"}, "7 channels"},
      {{"dmx_personality_description", "2"}, "8 channels"},
      {{"slot_info"}, "Intensity"},
      {{"slot_description", "4"}, "Strobe"},
      {{"default_slot_value"}, "127"},
      {{"identify_device"}, ""},
      {{"product_detail_id_list"}, "Video"},
      {{"language_capabilities"}, "en"},
      {{"language"}, "en"},
      {{"status_messages", "2"}, "32769"},
      {{"queued_message", "2"}, "32769"},
      {{"status_id_description", "32769"}, "No DMX data"},
  };
  for (const Read& r : reads) {
    bool ok = false;
    const QString out = Get(uid, r.pid, &ok);
    EXPECT_TRUE(ok && !out.contains("nack", Qt::CaseInsensitive) &&
                out.contains(r.shows, Qt::CaseInsensitive))
        << r.pid.join(' ').toStdString() << ":\n"
        << out.toStdString();
  }

  // What a desk may get wrong, through ola-python's RDM client and the same controller.
  ASSERT_TRUE(RunCommand("/usr/bin/python3", {"-c", "import ola.OlaClient"}))
      << "ola-python is not installed: run scripts/install-peers.sh";
  QString out;
  EXPECT_TRUE(ola_->Tool("/usr/bin/python3",
                         {QStringLiteral(KT_SOURCE_DIR "/tests/peers/ola-rdm-requests.py"),
                          QString::number(kUniverse), uid},
                         &out, 60000))
      << out.toStdString();
  EXPECT_TRUE(out.contains("ok personality still 2 of 2")) << out.toStdString();

  // The desk patches it: start address 10, seven channels, a label; identify finds it.
  ASSERT_TRUE(Set(uid, {"dmx_start_address", "10"}));
  ASSERT_TRUE(Set(uid, {"dmx_personality", "1"}));
  ASSERT_TRUE(Set(uid, {"device_label", "Rear screen"}));
  const QRect window = player_.WindowGeometry();
  ASSERT_TRUE(Set(uid, {"identify_device", "1"}));
  EXPECT_TRUE(WaitFor([&] { return IdentifyShown(GrabScreen(), window); }, kLongMs))
      << "identify picture never showed";
  ASSERT_TRUE(Set(uid, {"identify_device", "0"}));
  EXPECT_TRUE(WaitFor([&] { return !IdentifyShown(GrabScreen(), window); }, kLongMs));

  // The clip follows DMX at channel 10 on; channel 1 is no longer the video number.
  {
    const auto stream = ola_->Stream(kUniverse);
    ASSERT_TRUE(stream->Started());
    Every frames(50, [&] { stream->Write("0,0,0,0,0,0,0,0,0,1,0,0,255,0,0,100\n"); });
    EXPECT_GE(WaitForTrace("call Play " + player_.MediaDir() + "1.mp4"), 0) << "clip not played";
    EXPECT_TRUE(WaitFor(
        [&] { return Near(MeanColour(GrabScreen(), window.center()), QColor(0x20, 0xc0, 0x40)); },
        kLongMs))
        << "the clip never showed";
  }
  EXPECT_EQ(Setting("an/channel"), "10");
  EXPECT_EQ(Setting("rdm/personality"), "1");

  // A restart keeps the patch: the desk reads it back.
  player_.Kill();
  StartPlayer();
  ASSERT_TRUE(WaitFor(
      [&] { return playerNs_->UdpSockets().contains(ola_->PlayerAddress() + ":6454 "); }, kLongMs));
  EXPECT_TRUE(Get(uid, {"dmx_start_address"}).contains("10"));
  EXPECT_TRUE(Get(uid, {"device_label"}).contains("Rear screen"));
  const QString personality = Get(uid, {"dmx_personality"});
  EXPECT_TRUE(personality.contains("1") && !personality.contains("2 "))
      << personality.toStdString();
}

}  // namespace
}  // namespace kt::test
