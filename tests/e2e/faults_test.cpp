// Faults the whole program meets on a stage and must live through: broken media, a missing idle
// image, no engine, a port held by another program, a settings file it cannot write or read.
// After each one the program must still act on a packet and close on Esc, Esc with status 0.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "PlayerProcess.h"
#include "Wait.h"

namespace kt::test {
namespace {

constexpr int kTimeoutMs = 30000;
constexpr quint16 kDefaultPort = 6454;
const QColor kIdleGrey(0x80, 0x80, 0x80);
const QColor kBlue(0x20, 0x40, 0xE0);
const QColor kYellow(0xE0, 0xE0, 0x00);

// Slots: video, play/pause, loop, dimmer, strobe, hue, audio. Each plays at full light with the
// strobe off, looping unless said; video 0 is the idle image.
const std::vector<std::uint8_t> kBlueClip = {6, 0, 0, 255, 0, 0, 0};
const std::vector<std::uint8_t> kYellowClip = {7, 0, 0, 255, 0, 0, 0};
const std::vector<std::uint8_t> kBrokenClipLooping = {5, 0, 0, 255, 0, 0, 0};
const std::vector<std::uint8_t> kBrokenClipOnce = {5, 0, 200, 255, 0, 0, 0};  // loop off
const std::vector<std::uint8_t> kIdle = {0, 0, 0, 255, 0, 0, 0};

bool IsBlue(const QColor& c) {
  return c.blue() > 150 && c.blue() > c.red() + 60 && c.blue() > c.green() + 60;
}
bool IsYellow(const QColor& c) {
  return c.red() > 150 && c.green() > 150 && c.blue() < 100;
}
bool IsBlack(const QColor& c) {
  return c.red() < 30 && c.green() < 30 && c.blue() < 30;
}
QColor Centre() {
  return MeanColour(GrabScreen());
}
bool ShowsBlue() {
  return IsBlue(Centre());
}

QByteArray RandomBytes(int size, unsigned seed) {
  std::mt19937 rng(seed);
  QByteArray bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(rng() & 0xff);
  return bytes;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lines of the program's trace (--trace) that contain `what`.
int TraceCount(const QString& trace, const QString& what) {
  return static_cast<int>(QString::fromUtf8(ReadFile(trace)).count(what));
}

// Nothing else on the machine holds the default port (nor would share it with the program).
bool DefaultPortFree() {
  QUdpSocket probe;
  return probe.bind(QHostAddress::AnyIPv4, kDefaultPort, QAbstractSocket::DontShareAddress);
}

// The program's visible top-level windows with this title (a regular expression).
QStringList Windows(PlayerProcess& p, const QString& title) {
  QProcess xdo;
  xdo.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(p.Pid()),
                        "--name", title});
  xdo.waitForFinished(20000);
  return QString::fromUtf8(xdo.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Presses and releases a key for a window that may close on the press. Not `key --window`: when
// the window has gone before the release, xdotool fails there, and the X server keeps the key
// down and repeats it into whatever window comes next.
void PressKey(PlayerProcess& p, const QString& window, const QString& key) {
  p.Xdo({"keydown", "--window", window, key});
  p.Xdo({"keyup", key});
}

// The pointer's move reveals CONFIG (16,16, 75x25); clicking it opens the dialog, and Enter
// confirms it. Retried as a whole: the buttons hide again after 2.5 s.
::testing::AssertionResult ConfirmConfig(PlayerProcess& p) {
  const bool opened = WaitFor(
      [&] {
        // Not --sync: xdotool can wait long there for a pointer already in place.
        p.Xdo({"mousemove", "600", "400"});
        p.Xdo({"mousemove", "53", "28"});
        const bool shown = WaitFor(
            [] {
              const QColor c = MeanColour(GrabScreen(), QPoint(19, 19), 1);
              return c.red() > 200 && c.green() > 200 && c.blue() > 200;
            },
            3000);
        if (shown) p.Xdo({"click", "1"});
        return WaitFor([&] { return !Windows(p, "^Config$").isEmpty(); }, 5000);
      },
      kTimeoutMs);
  if (!opened) return ::testing::AssertionFailure() << "CONFIG did not open the dialog";
  const QString dialog = Windows(p, "^Config$").first();
  PressKey(p, dialog, "Return");
  if (!WaitFor([&] { return Windows(p, "^Config$").isEmpty(); }, kTimeoutMs)) {
    return ::testing::AssertionFailure() << "Enter did not close the dialog";
  }
  return ::testing::AssertionSuccess();
}

// Esc in the maximized state restores the normal placement (stored in `restored`); a second Esc
// closes the program, which must then end with status 0.
void EscThenEscCloses(PlayerProcess& p, unsigned long window, QRect* restored = nullptr) {
  const QString id = QString::number(window);
  const QRect maximized = p.WindowGeometry();
  ASSERT_FALSE(maximized.isNull());
  ASSERT_TRUE(p.Xdo({"key", "--window", id, "Escape"}));
  QRect normal;
  ASSERT_TRUE(WaitFor(
      [&] {
        normal = p.WindowGeometry();
        return !normal.isNull() && normal.size() != maximized.size();
      },
      kTimeoutMs))
      << "the first Esc did not leave the maximized state";
  if (restored) *restored = normal;
  PressKey(p, id, "Escape");
  EXPECT_EQ(p.WaitForExit(kTimeoutMs), 0)
      << "the second Esc did not end the program cleanly; it printed:\n"
      << p.Output().toStdString();
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb")
        << "these tests need an X display; run them under scripts/with-x.sh";
    ASSERT_TRUE(work_.isValid());
    // A key left down by an earlier test would repeat into this one's windows.
    player_.Xdo({"keyup", "Escape", "Return"});
    ASSERT_TRUE(MakeColourClip(player_.MediaDir() + "6.mp4", kBlue, 4));
  }

  void IdleImage() { ASSERT_TRUE(MakeColourImage(player_.MediaDir() + "nothing.jpg", kIdleGrey)); }

  void Launch(const QStringList& args = {},
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    ASSERT_TRUE(player_.Start(QStringList{"--trace", Trace()} + args, env));
    window_ = player_.WaitForWindow(kTimeoutMs);
    ASSERT_NE(window_, 0u) << player_.Output().toStdString();
  }

  QString Trace() const { return work_.filePath("trace.txt"); }

  void TearDown() override {
    if (HasFailure() && QFile::exists(Trace())) {
      work_.setAutoRemove(false);
      std::printf("the program's trace is kept in %s\n", qPrintable(Trace()));
    }
  }

  QTemporaryDir work_;
  PlayerProcess player_;
  unsigned long window_ = 0;
};

TEST_F(Faults, ACorruptClipLeavesThePlayerAnswering) {
  IdleImage();
  ASSERT_TRUE(WriteFile(player_.MediaDir() + "5.mp4", RandomBytes(64 * 1024, 5)));
  // The last check needs a colour of its own: the broken file shows no picture of its own, and
  // the last frame of the clip before it may stay on screen.
  ASSERT_TRUE(MakeColourClip(player_.MediaDir() + "7.mp4", kYellow, 4));
  const QString broken = "call Play " + player_.MediaDir() + "5.mp4";
  const QString idle = "call Play " + player_.MediaDir() + "nothing.jpg";
  Launch();

  // Loop off: the engine gives up on the file, and its end brings the idle image back.
  const int idleBefore = TraceCount(Trace(), idle);
  ASSERT_TRUE(player_.SendUntil(kBrokenClipOnce, [&] {
    return TraceCount(Trace(), broken) >= 1 && TraceCount(Trace(), idle) > idleBefore;
  }));
  EXPECT_TRUE(player_.SendUntil(kBlueClip, ShowsBlue)) << Describe(Centre());

  // Loop on: each end starts the broken file again, as fast as the engine gives up on it; a
  // packet must still get through.
  const int triesBefore = TraceCount(Trace(), broken);
  ASSERT_TRUE(player_.SendUntil(kBrokenClipLooping,
                                [&] { return TraceCount(Trace(), broken) >= triesBefore + 20; }));
  EXPECT_TRUE(player_.SendUntil(kYellowClip, [] { return IsYellow(Centre()); }))
      << Describe(Centre());

  ASSERT_TRUE(player_.Running());
  EscThenEscCloses(player_, window_);
}

// libvlc can crash when the window goes off screen while a video output is still starting, as
// when the program is closed just after a selection. A few rounds, since the moment is short; the
// broken file's quick ends before the selection make the clip's start slower.
TEST_F(Faults, ClosingJustAfterASelectionEndsCleanly) {
  for (int round = 0; round < 4 && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    PlayerProcess player;
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    ASSERT_TRUE(MakeColourImage(player.MediaDir() + "nothing.jpg", kIdleGrey));
    ASSERT_TRUE(QFile::copy(player_.MediaDir() + "6.mp4", player.MediaDir() + "6.mp4"));
    ASSERT_TRUE(WriteFile(player.MediaDir() + "5.mp4", RandomBytes(64 * 1024, 5)));
    ASSERT_TRUE(player.Start({"--trace", trace}));
    const unsigned long window = player.WaitForWindow(kTimeoutMs);
    ASSERT_NE(window, 0u);

    const QString broken = "call Play " + player.MediaDir() + "5.mp4";
    const QString clip = "call Play " + player.MediaDir() + "6.mp4";
    ASSERT_TRUE(
        player.SendUntil(kBrokenClipLooping, [&] { return TraceCount(trace, broken) >= 10; }));
    ASSERT_TRUE(player.SendUntil(kBlueClip, [&] { return TraceCount(trace, clip) >= 1; }));
    EscThenEscCloses(player, window);
    if (HasFailure()) {
      dir.setAutoRemove(false);
      std::printf("the program's trace is kept in %s\n", qPrintable(trace));
    }
  }
}

TEST_F(Faults, AMissingIdleImageLeavesTheWindowBlackUntilAClip) {
  // No nothing.jpg in the media folder.
  const QString idle = "call Play " + player_.MediaDir() + "nothing.jpg";
  Launch();
  ASSERT_TRUE(WaitFor([&] { return TraceCount(Trace(), idle) >= 1; }, kTimeoutMs));
  EXPECT_TRUE(IsBlack(Centre())) << Describe(Centre());

  EXPECT_TRUE(player_.SendUntil(kBlueClip, ShowsBlue)) << Describe(Centre());
  // Asking for the idle image again shows a black still in its place.
  EXPECT_TRUE(player_.SendUntil(kIdle, [] { return IsBlack(Centre()); })) << Describe(Centre());
  EXPECT_TRUE(player_.SendUntil(kBlueClip, ShowsBlue)) << Describe(Centre());

  EscThenEscCloses(player_, window_);
}

// The banner sits on the video area, which the idle image reveals: without the file it must show
// all the same, from the start and after a clip has ended.
TEST_F(Faults, AMissingIdleImageStillShowsTheBannerAfterFiveSecondsOfSilence) {
  const std::vector<std::uint8_t> blueOnce = {6, 0, 200, 255, 0, 0, 0};  // 4 s, loop off
  Launch();
  ASSERT_TRUE(WaitFor([] { return BannerShown(GrabScreen()); }, kTimeoutMs))
      << "no banner at the start";
  EXPECT_TRUE(IsBlack(Centre())) << Describe(Centre());

  const QString clip = "call Play " + player_.MediaDir() + "6.mp4";
  const QString idle = "call Play " + player_.MediaDir() + "nothing.jpg";
  ASSERT_TRUE(player_.SendUntil(blueOnce, [] {
    const QImage screen = GrabScreen();
    return IsBlue(MeanColour(screen)) && !BannerShown(screen);
  })) << Describe(Centre());
  const int idleBefore = TraceCount(Trace(), idle);
  // The clip ends by itself and the (missing) idle image follows; the desk then goes quiet.
  ASSERT_TRUE(player_.SendUntil(blueOnce, [&] { return TraceCount(Trace(), idle) > idleBefore; }));
  QElapsedTimer quiet;
  quiet.start();
  ASSERT_TRUE(WaitFor([] { return BannerShown(GrabScreen()); }, kTimeoutMs))
      << "no banner after the clip ended";
  EXPECT_GE(quiet.elapsed(), 3500);  // five seconds after the last packet, checked once a second
  EXPECT_TRUE(IsBlack(Centre())) << Describe(Centre());
  EXPECT_EQ(TraceCount(Trace(), clip), 1);

  EscThenEscCloses(player_, window_);
}

TEST_F(Faults, WithoutAnEngineThePlayerStillActsOnPacketsAndKeys) {
  IdleImage();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KORVANE_LIBVLC", "/nonexistent/libvlc.so.5");
  Launch({}, env);

  // The packet is acted on (the clip is asked for); nothing can show it.
  const QString clip = "call Play " + player_.MediaDir() + "6.mp4";
  ASSERT_TRUE(player_.SendUntil(kBlueClip, [&] { return TraceCount(Trace(), clip) >= 1; }));
  EXPECT_TRUE(IsBlack(Centre())) << Describe(Centre());
  EXPECT_EQ(TraceCount(Trace(), "event "), 0);

  EscThenEscCloses(player_, window_);
}

TEST_F(Faults, APortHeldByAnotherProgramLeavesTheBannerUntilThePlayerRebindsByItself) {
  IdleImage();
  // Another program on the port, one that asked to share it: the player, which does not, must
  // fail to bind rather than share the desk's packets with it. Close-on-exec, so that the player,
  // started from this process, does not inherit it.
  Descriptor holder{::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  ASSERT_GE(holder.fd, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(holder.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(player_.Port());
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  Launch();

  int held = 0;
  const bool heldAll = player_.SendUntil(kBlueClip, [&] {
    char buffer[1024];
    while (::recv(holder.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++held;
    return held >= 20 && BannerShown(GrabScreen());
  });
  holder.Close();
  ASSERT_TRUE(heldAll) << "datagrams that reached the other program: " << held;
  EXPECT_FALSE(IsBlue(Centre()));

  // With the port free again the player binds it by itself, without CONFIG; the banner goes at
  // the once-a-second check that follows a packet.
  EXPECT_TRUE(player_.SendUntil(kBlueClip, [] {
    const QImage screen = GrabScreen();
    return IsBlue(MeanColour(screen)) && !BannerShown(screen);
  })) << Describe(Centre());

  EscThenEscCloses(player_, window_);
}

TEST_F(Faults, ARefusedSettingsWriteShowsTheErrorAndChangesNothingElse) {
  // The settings path cannot be read either, so the program listens on the default port.
  if (!DefaultPortFree()) GTEST_SKIP() << "UDP port 6454 is in use on this machine";
  IdleImage();
  const QString plain = work_.filePath("plainfile");
  const QByteArray plainBytes = "not a folder\n";
  ASSERT_TRUE(WriteFile(plain, plainBytes));
  const QString settings = plain + "/k.ini";
  Launch({"--settings", settings});
  player_.RetargetPort(kDefaultPort);
  const QStringList filesBefore =
      QDir(work_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  const QStringList mainWindow = Windows(player_, "^Korvane Tessaly$");
  const QRect geometryBefore = player_.WindowGeometry();
  // Up, with the idle image shown (the pointer acts only on a shown picture), and no desk yet.
  ASSERT_TRUE(WaitFor([] { return BannerShown(GrabScreen()); }, kTimeoutMs));

  ASSERT_TRUE(ConfirmConfig(player_));
  // The error box: a second window with the program's title.
  QString box;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const QString& w : Windows(player_, "^Korvane Tessaly$")) {
          if (!mainWindow.contains(w)) box = w;
        }
        return !box.isEmpty();
      },
      kTimeoutMs))
      << "no error box appeared";
  // Its text is selectable: a triple click selects it into the X primary selection.
  QString text;
  const bool read = WaitFor(
      [&] {
        player_.Xdo({"mousemove", "--window", box, "75", "18", "click", "--repeat", "3", "--delay",
                     "60", "1"});
        return WaitFor(
            [&] {
              text = QGuiApplication::clipboard()->text(QClipboard::Selection);
              return text.startsWith("Unable");
            },
            2000);
      },
      kTimeoutMs);
  if (!read) {
    const QString shot = QDir::temp().filePath("kt-faults-error-box.png");
    GrabScreen().save(shot);
    ADD_FAILURE() << "could not read the error box's text; screen saved to " << shot.toStdString();
  }
  EXPECT_EQ(text, "Unable to write to " + settings + ".");

  PressKey(player_, box, "Return");
  QStringList windows;
  ASSERT_TRUE(WaitFor(
      [&] {
        windows = Windows(player_, "^Korvane Tessaly$");
        return windows == mainWindow;
      },
      kTimeoutMs))
      << "Enter did not close the error box: " << windows.join(' ').toStdString() << " for "
      << mainWindow.join(' ').toStdString();

  EXPECT_EQ(ReadFile(plain), plainBytes);
  EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            filesBefore);
  EXPECT_EQ(player_.WindowGeometry(), geometryBefore);
  EXPECT_TRUE(player_.SendUntil(kBlueClip, ShowsBlue)) << Describe(Centre());

  EscThenEscCloses(player_, window_);
}

TEST_F(Faults, ASettingsFileOfBinaryGarbageGivesTheDefaults) {
  if (!DefaultPortFree()) GTEST_SKIP() << "UDP port 6454 is in use on this machine";
  IdleImage();
  const QByteArray garbage = RandomBytes(4096, 6454);
  ASSERT_TRUE(WriteFile(player_.SettingsPath(), garbage));
  Launch();

  // Default port, universe 0 and channel 1.
  player_.RetargetPort(kDefaultPort);
  EXPECT_TRUE(player_.SendUntil(kBlueClip, ShowsBlue)) << Describe(Centre());

  // The default placement, 300x300.
  QRect restored;
  EscThenEscCloses(player_, window_, &restored);
  EXPECT_EQ(restored.size(), QSize(300, 300));
  EXPECT_EQ(ReadFile(player_.SettingsPath()), garbage);
}

}  // namespace
}  // namespace kt::test
