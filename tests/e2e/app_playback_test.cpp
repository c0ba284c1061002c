// The whole program with the real libvlc on a real X display: start-up, what the picture shows as
// the desk selects and adjusts clips, and the ways the program ends.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTest>
#include <cstdint>
#include <string>
#include <vector>

#include "PlayerProcess.h"
#include "TraceReader.h"
#include "Wait.h"

namespace kt::test {
namespace {

constexpr int kTimeoutMs = 30000;

// Slot values, channel 1 to 7.
constexpr std::uint8_t kPlay = 0;
constexpr std::uint8_t kLoopOn = 0;
constexpr std::uint8_t kLoopOff = 255;
constexpr std::uint8_t kFull = 255;
constexpr std::uint8_t kStrobeOff = 0;

const QColor kGreen(0x00, 0xc0, 0x00);
const QColor kBlue(0x20, 0x40, 0xe0);
const QColor kIdle(0x40, 0xc0, 0xc0);  // nothing.jpg: a cyan grey

std::vector<std::uint8_t> Slots(std::uint8_t video, std::uint8_t loop = kLoopOn,
                                std::uint8_t dimmer = kFull, std::uint8_t hue = 0) {
  return {video, kPlay, loop, dimmer, kStrobeOff, hue, 0};
}

bool IsBlack(const QColor& c) {
  return c.red() < 30 && c.green() < 30 && c.blue() < 30;
}

QColor Centre() {
  return MeanColour(GrabScreen());
}

// What the centre of the screen shows, as one letter: Green, Blue, Idle image, blacK, or '?'.
char Classify(const QColor& c) {
  if (IsBlack(c)) return 'K';
  if (Near(c, kGreen)) return 'G';
  if (Near(c, kBlue)) return 'B';
  if (Near(c, kIdle)) return 'I';
  return '?';
}

// The states seen, one letter per run of equal samples. Black on a shown area (the engine between
// two media, or repainting its window as the area shows) and frames caught mid-change ('?') are
// kept in `raw` only.
struct Timeline {
  std::string runs;
  std::string raw;
  // Adds a state; true when the sequence now ends with `last`.
  bool Add(char state, char last = 0) {
    if (raw.empty() || raw.back() != state) raw += state;
    if (state != '?' && state != 'K' && (runs.empty() || runs.back() != state)) runs += state;
    return !runs.empty() && runs.back() == last;
  }
};

// Output of a helper program such as xdotool or xprop.
QString Tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Clips of several colours in turn, so that a screenshot tells where playback is.
bool MakeColourSequenceClip(const QString& path, const std::vector<QColor>& colours,
                            double secondsEach) {
  QStringList args{"-nostdin", "-loglevel", "error", "-y"};
  QString inputs;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    args << "-f"
         << "lavfi"
         << "-i"
         << QString("color=c=0x%1:s=320x240:r=25:d=%2")
                .arg(colours[i].rgb() & 0xffffff, 6, 16, QChar('0'))
                .arg(secondsEach);
    inputs += QString("[%1:v]").arg(i);
  }
  args << "-filter_complex" << inputs + QString("concat=n=%1:v=1:a=0").arg(colours.size()) << "-c:v"
       << "libx264"
       << "-pix_fmt"
       << "yuv420p" << path;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", args);
  return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
         ffmpeg.exitCode() == 0;
}

// The program with its own media folder, and its top-level window.
class App {
 public:
  App() { made_ = MakeColourImage(player.MediaDir() + "nothing.jpg", kIdle); }

  ::testing::AssertionResult Clip(int n, const QColor& colour, double seconds = 30) {
    if (MakeColourClip(player.MediaDir() + QString("%1.mp4").arg(n), colour, seconds)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "ffmpeg could not make clip " << n;
  }

  // Starts the program and waits for its main window.
  ::testing::AssertionResult Launch(
      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    if (!made_) return ::testing::AssertionFailure() << "ffmpeg could not make nothing.jpg";
    if (!player.Start({"--trace", player.TracePath()}, env))
      return ::testing::AssertionFailure() << "could not start";
    const unsigned long id = player.WaitForWindow(kTimeoutMs);
    window = id == 0 ? QString() : QString::number(id);
    if (window.isEmpty()) {
      return ::testing::AssertionFailure()
             << "no window; output: " << player.Output().toStdString();
    }
    return ::testing::AssertionSuccess();
  }

  // xdotool's geometry of the main window.
  QRect Geometry() {
    int values[4] = {-1, -1, -1, -1};
    const QString keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (const QString& line :
         Tool("xdotool", {"getwindowgeometry", "--shell", window}).split('\n')) {
      for (int i = 0; i < 4; ++i) {
        if (line.startsWith(keys[i])) values[i] = line.mid(keys[i].size()).toInt();
      }
    }
    return QRect(values[0], values[1], values[2], values[3]);
  }

  bool PressEscape() {
    // The key goes to the focused window; the window manager focuses it on activation.
    return player.Xdo({"windowactivate", "--sync", window}) && player.Xdo({"key", "Escape"});
  }

  // What shows: 'H' while the video area is hidden, else the colour of the screen's centre (see
  // Classify). The area paints in the window's own black, so its state comes from the trace.
  char Look() {
    const std::vector<TraceLine> trace = ReadTrace(player.TracePath());
    for (auto line = trace.rbegin(); line != trace.rend(); ++line) {
      if (line->what == "view video hidden") return 'H';
      if (line->what == "view video shown") return Classify(Centre());
    }
    return '?';
  }

  // Sends until the centre of the screen shows the colour.
  bool ShowsAfter(const std::vector<std::uint8_t>& channels, const QColor& colour) {
    return player.SendUntil(
        channels, [&] { return Near(Centre(), colour); }, kTimeoutMs);
  }

  PlayerProcess player;
  QString window;

 private:
  bool made_ = false;
};

class OnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QString("xcb"))
        << "the end-to-end tests need an X display: run them through scripts/with-x.sh";
  }
};
class AppStartup : public OnX {};
class AppPlayback : public OnX {};
class AppEnding : public OnX {};

// ---------------------------------------------------------------------------------------------
// Start-up

TEST_F(AppStartup, StartsMaximizedOnTopWithOnlyTheBannerOnBlack) {
  App app;
  // A clip in the folder: an empty one shows the first-run text over the idle picture.
  ASSERT_TRUE(app.Clip(1, kGreen));
  // Away from the buttons, wherever a test before left it.
  app.player.Xdo({"mousemove", "640", "360"});
  ASSERT_TRUE(app.Launch());

  EXPECT_EQ(app.Geometry(), QRect(0, 0, 1280, 720));
  const QString state = Tool("xprop", {"-id", app.window, "_NET_WM_STATE"});
  EXPECT_TRUE(state.contains("_NET_WM_STATE_MAXIMIZED_VERT") &&
              state.contains("_NET_WM_STATE_MAXIMIZED_HORZ"))
      << state.toStdString();
  EXPECT_TRUE(state.contains("_NET_WM_STATE_ABOVE")) << state.toStdString();

  QImage screen;
  ASSERT_TRUE(WaitFor(
      [&] {
        screen = GrabScreen();
        return BannerShown(screen);
      },
      kTimeoutMs))
      << "no banner; its place shows " << Describe(MeanColour(GrabScreen(), {1085, 28}, 3));

  // 185x25 at 16 px from the top and right edges, red with a white caption; all else black.
  const QRect banner(1280 - 16 - 185, 16, 185, 25);
  int others = 0;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      if (banner.contains(x, y) || IsBlack(screen.pixelColor(x, y))) continue;
      if (others++ < 5) {
        ADD_FAILURE() << "at " << x << "," << y << ": " << Describe(screen.pixelColor(x, y));
      }
    }
  }
  EXPECT_EQ(others, 0) << "pixels outside the banner that are not black";
  for (const QPoint corner :
       {banner.topLeft(), banner.topRight(), banner.bottomLeft(), banner.bottomRight()}) {
    const QColor c = screen.pixelColor(corner);
    EXPECT_TRUE(c.red() > 180 && c.green() < 80 && c.blue() < 80)
        << corner.x() << "," << corner.y() << ": " << Describe(c);
  }
}

// Without its engine the program keeps running on a black window, and only Esc acts.
TEST_F(AppStartup, WithoutTheEngineTheWindowStaysBlackAndEscEndsIt) {
  App app;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KORVANE_LIBVLC", "/nonexistent/libvlc.so.5");
  ASSERT_TRUE(app.Clip(1, kGreen));
  ASSERT_TRUE(app.Launch(env));
  EXPECT_EQ(app.Geometry(), QRect(0, 0, 1280, 720));

  // Nothing is to happen, so there is no condition to wait for: watch for longer than the
  // banner takes to show with an engine (about a second), with no data and then with a clip
  // selected.
  for (const bool sending : {false, true}) {
    QDeadlineTimer deadline(4000);
    while (!deadline.hasExpired()) {
      if (sending) app.player.Send(Slots(1));
      ASSERT_EQ(app.Look(), 'H');
      const QImage screen = GrabScreen();
      const QColor centre = MeanColour(screen);
      ASSERT_TRUE(IsBlack(centre)) << Describe(centre);
      ASSERT_FALSE(BannerShown(screen));
      QTest::qWait(100);
    }
  }
  ASSERT_TRUE(app.player.Running()) << app.player.Output().toStdString();

  ASSERT_TRUE(app.PressEscape());
  // The stored placement, here the defaults: 300x300 at the top left.
  EXPECT_TRUE(WaitFor([&] { return app.Geometry() == QRect(0, 0, 300, 300); }, kTimeoutMs))
      << app.Geometry().width() << "x" << app.Geometry().height();
  EXPECT_TRUE(app.player.Running());
  ASSERT_TRUE(app.PressEscape());
  EXPECT_EQ(app.player.WaitForExit(kTimeoutMs), 0) << app.player.Output().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Selection, reveal and picture

TEST_F(AppPlayback, ASelectedClipShowsAndTheNextReplacesIt) {
  App app;
  ASSERT_TRUE(app.Clip(1, kGreen));
  ASSERT_TRUE(app.Clip(2, kBlue));
  ASSERT_TRUE(app.Launch());

  EXPECT_TRUE(app.ShowsAfter(Slots(1), kGreen)) << Describe(Centre());
  EXPECT_TRUE(app.ShowsAfter(Slots(2), kBlue)) << Describe(Centre());
}

// Each thread of the process by name, with its nice value and scheduling policy (from
// /proc/PID/task/TID/stat: fields 19 and 41, counted after the name in brackets).
struct TaskPriority {
  long tid;
  std::string name;
  int nice;
  int policy;
};
std::vector<TaskPriority> TaskPriorities(qint64 pid) {
  std::vector<TaskPriority> tasks;
  const QDir dir(QString("/proc/%1/task").arg(pid));
  for (const QString& tid : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(dir.filePath(tid + "/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(stat.readAll());
    const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
    const QStringList rest = text.mid(close + 2).split(' ');
    if (open < 0 || rest.size() < 39) continue;
    tasks.push_back({tid.toLong(), text.mid(open + 1, close - open - 1).toStdString(),
                     rest[16].toInt(), rest[38].toInt()});
  }
  return tasks;
}

// A desk's packet must never wait for a core behind the picture: the network reader thread of
// the real program and its UI thread, which hands the packet to the show, are raised where the
// system permits (root may), and nothing else is but the presenter, which puts the pictures the
// UI thread hands it: as far as the reader, but a batch thread where that is a nice value.
TEST_F(AppPlayback, TheDesksPathRunsAboveTheRest) {
  App app;
  ASSERT_TRUE(app.Clip(1, kGreen));
  ASSERT_TRUE(app.Launch());
  ASSERT_TRUE(app.ShowsAfter(Slots(1), kGreen)) << Describe(Centre());
  // Lower is better; real time is above every nice value.
  const auto rank = [](const TaskPriority& t) {
    return t.policy == SCHED_FIFO || t.policy == SCHED_RR ? -100 : t.nice;
  };
  int ui = 100, reader = 100, rest = 100, presenter = 100, presenterPolicy = -1;
  std::string best = "none";
  for (const TaskPriority& t : TaskPriorities(app.player.Pid())) {
    if (t.tid == app.player.Pid()) {
      ui = rank(t);
    } else if (t.name == "kt-udp") {
      reader = rank(t);
    } else if (t.name == "kt-present") {
      presenter = rank(t);
      presenterPolicy = t.policy;
    } else if (rank(t) < rest) {
      rest = rank(t);
      best = t.name;
    }
  }
  ASSERT_NE(ui, 100);
  ASSERT_NE(reader, 100) << "no reader thread";
  ASSERT_NE(rest, 100) << "no other thread";
  ASSERT_NE(presenter, 100) << "no presenter thread (the video painted by Qt?)";
  EXPECT_EQ(presenter, reader);
  if (presenter != -100) {
    EXPECT_EQ(presenterPolicy, SCHED_BATCH);
  }
  // libvlc's decoders, started from the UI thread, are among the rest.
  if (geteuid() == 0) {
    EXPECT_LT(reader, rest) << best;
    EXPECT_LT(ui, rest) << best;
  } else {
    EXPECT_LE(reader, rest) << best;
    EXPECT_LE(ui, rest) << best;
  }
}

// The idle image hides the video area until it has played for two time changes: the clip gives
// way to the hidden area, then to the idle image, and never comes back.
TEST_F(AppPlayback, TheIdleImageIsRevealedAfterAHiddenPhase) {
  struct Case {
    const char* name;
    std::uint8_t video;
  };
  const Case cases[] = {{"number 0", 0}, {"a number without a file", 12}};
  App app;
  ASSERT_TRUE(app.Clip(1, kGreen));
  ASSERT_TRUE(app.Launch());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app.ShowsAfter(Slots(1), kGreen)) << Describe(Centre());
    Timeline seen;
    seen.Add('G');
    // Watched on while the idle image holds, so that a clip frame after it would show.
    int idleSamples = 0;
    EXPECT_TRUE(app.player.SendUntil(
        Slots(c.video), [&] { return seen.Add(app.Look(), 'I') && ++idleSamples >= 20; },
        kTimeoutMs))
        << seen.raw;
    EXPECT_EQ(seen.runs, "GHI") << seen.raw;
  }
}

TEST_F(AppPlayback, TheIdleImageStaysPastTenSeconds) {
  App app;
  ASSERT_TRUE(app.Launch());
  // A fresh idle image, lit (at start the picture is dark by design), settled after its reveal.
  int idleSamples = 0;
  ASSERT_TRUE(app.player.SendUntil(
      Slots(0), [&] { return app.Look() == 'I' ? ++idleSamples >= 5 : (idleSamples = 0) > 0; },
      kTimeoutMs))
      << Describe(Centre());

  // With the engine's default the image would end 10 s after it started, and the area would hide
  // until the idle image, started anew, is revealed: a black blink.
  QDeadlineTimer deadline(12000);
  int samples = 0;
  while (!deadline.hasExpired()) {
    ++samples;
    ASSERT_EQ(app.Look(), 'I') << "sample " << samples << ": " << Describe(Centre());
    QTest::qWait(100);
  }
}

TEST_F(AppPlayback, HueHalfWayTurnsGreenMagenta) {
  App app;
  ASSERT_TRUE(app.Clip(1, kGreen));
  ASSERT_TRUE(app.Launch());

  ASSERT_TRUE(app.ShowsAfter(Slots(1), kGreen)) << Describe(Centre());
  EXPECT_TRUE(app.player.SendUntil(
      Slots(1, kLoopOn, kFull, 128), [] { return IsMagenta(Centre()); }, kTimeoutMs))
      << Describe(Centre());
}

TEST_F(AppPlayback, TheDimmerScalesThePicture) {
  struct Step {
    std::uint8_t dimmer;
    const char* shows;
    bool (*holds)(const QColor&);
  };
  const Step steps[] = {
      {0, "black", IsBlack},
      {170, "a darker green",
       [](const QColor& c) {
         return c.green() > 40 && c.green() < kGreen.green() - 40 && c.red() < 30 && c.blue() < 30;
       }},
      {255, "the clip's green", [](const QColor& c) { return Near(c, kGreen); }},
  };
  App app;
  ASSERT_TRUE(app.Clip(1, kGreen));
  ASSERT_TRUE(app.Launch());

  ASSERT_TRUE(app.ShowsAfter(Slots(1), kGreen)) << Describe(Centre());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shows);
    EXPECT_TRUE(app.player.SendUntil(
        Slots(1, kLoopOn, step.dimmer), [&] { return step.holds(Centre()); }, kTimeoutMs))
        << "dimmer " << int(step.dimmer) << ": " << Describe(Centre());
  }
}

// A clip green for its first half and blue for its second tells a restart from a held frame.
TEST_F(AppPlayback, AClipsEndRestartsItOrReturnsToTheIdleImage) {
  struct Case {
    const char* name;
    std::uint8_t loop;
    char next;  // what follows the clip's blue end
    const char* expected;
  };
  // Loop on restarts the clip on a shown area; loop off hides it for the idle image.
  const Case cases[] = {{"loop on", kLoopOn, 'G', "GBG"}, {"loop off", kLoopOff, 'I', "GBHI"}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    ASSERT_TRUE(MakeColourSequenceClip(app.player.MediaDir() + "1.mp4", {kGreen, kBlue}, 3));
    ASSERT_TRUE(app.Launch());

    ASSERT_TRUE(app.player.SendUntil(
        Slots(1, c.loop), [&] { return app.Look() == 'G'; }, kTimeoutMs))
        << Describe(Centre());
    Timeline seen;
    seen.Add('G');
    EXPECT_TRUE(app.player.SendUntil(
        Slots(1, c.loop), [&] { return seen.Add(app.Look(), 'B'); }, kTimeoutMs))
        << seen.raw;
    EXPECT_TRUE(app.player.SendUntil(
        Slots(1, c.loop), [&] { return seen.Add(app.Look(), c.next); }, kTimeoutMs))
        << seen.raw;
    EXPECT_EQ(seen.runs, c.expected) << seen.raw;
  }
}

// ---------------------------------------------------------------------------------------------
// Ending

TEST_F(AppEnding, EndsWithStatusZeroWhileAClipPlays) {
  struct Case {
    const char* name;
    bool byClose;  // the CLOSE button, else Esc twice
  };
  const Case cases[] = {{"CLOSE", true}, {"Esc, Esc", false}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    ASSERT_TRUE(app.Clip(1, kGreen));
    ASSERT_TRUE(app.Launch());
    ASSERT_TRUE(app.ShowsAfter(Slots(1), kGreen)) << Describe(Centre());

    if (c.byClose) {
      // Pointer movement over the picture shows the buttons for a while.
      const auto closeShown = [] {
        return MeanColour(GrabScreen(), {103, 22}, 2).lightness() > 180;
      };
      ASSERT_TRUE(WaitFor(
          [&] {
            app.player.Xdo({"mousemove", "--sync", "600", "400"});
            app.player.Xdo({"mousemove", "--sync", "640", "360"});
            return WaitFor(closeShown, 1000);
          },
          kTimeoutMs));
      ASSERT_TRUE(app.player.Xdo({"mousemove", "--sync", "133", "28", "click", "1"}));
    } else {
      ASSERT_TRUE(app.PressEscape());
      ASSERT_TRUE(WaitFor([&] { return app.Geometry() == QRect(0, 0, 300, 300); }, kTimeoutMs));
      EXPECT_TRUE(app.player.Running());
      ASSERT_TRUE(app.PressEscape());
    }
    EXPECT_EQ(app.player.WaitForExit(kTimeoutMs), 0) << app.player.Output().toStdString();
  }
}

}  // namespace
}  // namespace kt::test

namespace kt::test {
namespace {

// Whether the process has this file open (a clip kept ready is open, nothing else shows it).
bool HasOpen(qint64 pid, const QString& path) {
  const QString fds = QString("/proc/%1/fd").arg(pid);
  for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
    if (QFile::symLinkTarget(fds + "/" + fd).endsWith(path)) return true;
  }
  return false;
}

// What systemd, a shutdown and Ctrl-C send: the program closes as CLOSE does (playback stopped,
// status 0) and does so promptly, even with a 4K clip playing and others kept ready. The bound is
// loose on purpose (a busy machine stretches the close): it catches a close that waits for a
// time-out; the time taken is printed (some 100 to 300 ms on a quiet machine).
TEST_F(AppEnding, AStopSignalClosesAsCloseDoesPromptly) {
  struct Case {
    const char* name;
    int signal;
    bool big;  // a 4K clip plays, two more are kept ready
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, true}, {"SIGINT", SIGINT, false}, {"SIGHUP", SIGHUP, false}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    const QString size = c.big ? "3840x2160" : "320x240";
    for (int n : {1, 3}) {
      QProcess ffmpeg;
      ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              QString("color=c=0x00c000:s=%1:r=25:d=20").arg(size), "-c:v",
                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                              app.player.MediaDir() + QString("%1.mp4").arg(n)});
      ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);
    }
    ASSERT_TRUE(app.Launch());
    // Slot 8 asks for clip 3 to be kept ready, beside the looping clip's own restart.
    std::vector<std::uint8_t> play = Slots(1);
    play.push_back(3);
    ASSERT_TRUE(app.ShowsAfter(play, kGreen)) << Describe(Centre());
    ASSERT_TRUE(WaitFor([&] { return HasOpen(app.player.Pid(), app.player.MediaDir() + "3.mp4"); },
                        kTimeoutMs));

    QElapsedTimer took;
    took.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(app.player.Pid()), c.signal), 0);
    EXPECT_EQ(app.player.WaitForExit(kTimeoutMs), 0) << app.player.Output().toStdString();
    const qint64 ms = took.elapsed();
    EXPECT_LT(ms, 2000);
    std::printf("%s: ended %lld ms after the signal\n", c.name, static_cast<long long>(ms));
    // Playback was stopped before the end, as CLOSE stops it.
    QFile file(app.player.TracePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString trace = QString::fromUtf8(file.readAll());
    EXPECT_GT(trace.lastIndexOf("call Stop"), trace.lastIndexOf("call Play"));
  }
}

}  // namespace
}  // namespace kt::test
