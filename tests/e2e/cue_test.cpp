// The picture frame by frame with the real program and libvlc: clips that show their own frame
// number, read from the screen about every millisecond, through switches, loops, pre-rolled clips,
// hue and strobe. What is asserted is what shows and in which order, never how fast.
#include <gtest/gtest.h>

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "FrameProbe.h"
#include "PlayerProcess.h"
#include "TraceReader.h"

namespace kt::test {
namespace {

using probe::Rgb;

constexpr int kTimeoutMs = 30000;
const Rgb kGreen{32, 192, 32};
const Rgb kBlue{32, 64, 224};
const Rgb kYellow{224, 192, 32};

// Video `video` playing, loop on, full light; the eighth slot names the clip to keep ready (0: the
// player guesses).
std::vector<std::uint8_t> Slots(std::uint8_t video, std::uint8_t next = 0, std::uint8_t strobe = 0,
                                std::uint8_t hue = 0) {
  return {video, 0, 0, 255, strobe, hue, 0, next};
}

// What was seen while watching: black and foreign looks (neither a known clip nor black), and how
// long before the last look the one before it was taken.
struct Seen {
  int polls = 0;
  int black = 0;
  int foreign = 0;
  std::chrono::steady_clock::duration lastGap{};
};

// Whether the program has this file open: a clip being pre-rolled is opened, nothing else shows it.
bool HasOpen(qint64 pid, const QString& name) {
  const QDir fds(QString("/proc/%1/fd").arg(pid));
  for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System)) {
    if (fd.symLinkTarget().endsWith("/" + name)) return true;
  }
  return false;
}

class Cue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QString("xcb"))
        << "the end-to-end tests need an X display: run them through scripts/with-x.sh";
    screen_ = std::make_unique<probe::Screen>();
    ASSERT_TRUE(MakeColourImage(player_.MediaDir() + "nothing.jpg", QColor(0x80, 0x80, 0x80)));
  }

  ::testing::AssertionResult Clip(int n, Rgb colour, double seconds = 60) {
    const std::string path = (player_.MediaDir() + QString("%1.mp4").arg(n)).toStdString();
    if (probe::MakeMarkerClip(path, colour, seconds)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ffmpeg could not make " << path;
  }

  ::testing::AssertionResult Launch(
      const QString& settings = {},
      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
      const QStringList& args = {}) {
    if (!settings.isEmpty()) {
      QFile f(player_.SettingsPath());
      if (!f.open(QIODevice::WriteOnly)) return ::testing::AssertionFailure() << "settings";
      f.write(QString("[an]\nbind=0.0.0.0\nport=%1\nuniverse=0\nchannel=1\n%2")
                  .arg(player_.Port())
                  .arg(settings)
                  .toUtf8());
    }
    if (!player_.Start(args, env)) return ::testing::AssertionFailure() << "could not start";
    if (player_.WaitForWindow(kTimeoutMs) == 0) {
      return ::testing::AssertionFailure() << "no window: " << player_.Output().toStdString();
    }
    return ::testing::AssertionSuccess();
  }

  // Sends the channels every 50 ms, as a desk does, and reads the screen about every millisecond
  // until `done` holds for a look; black and foreign looks before that are counted in `seen`.
  // `clips` are the backgrounds that may show; done gets the look and the index of the clip in it
  // (probe::kBlack, probe::kForeign).
  bool Watch(const std::vector<std::uint8_t>& channels, const std::vector<Rgb>& clips,
             const std::function<bool(const probe::Look&, int)>& done, Seen* seen = nullptr,
             int timeoutMs = kTimeoutMs) {
    using Clock = std::chrono::steady_clock;
    Seen local;
    Seen& s = seen != nullptr ? *seen : local;
    QDeadlineTimer deadline(timeoutMs);
    auto nextSend = Clock::now();
    auto before = Clock::now();
    while (!deadline.hasExpired()) {
      if (Clock::now() >= nextSend) {
        player_.Send(channels);
        nextSend = Clock::now() + std::chrono::milliseconds(50);
      }
      last_ = screen_->Read();
      const auto now = Clock::now();
      s.lastGap = now - before;
      before = now;
      ++s.polls;
      const int what = probe::Classify(last_, clips);
      if (done(last_, what)) return true;
      if (what == probe::kBlack) ++s.black;
      if (what == probe::kForeign) ++s.foreign;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // After `first` of clip `index`, the next frame of it on screen; -1 when none came.
  int NextFrame(const std::vector<std::uint8_t>& channels, const std::vector<Rgb>& clips, int index,
                int first) {
    if (!Watch(channels, clips, [&](const probe::Look& look, int what) {
          return what == index && look.frame != first;
        })) {
      return -1;
    }
    return last_.frame;
  }

  // From the look in last_ on, each frame of clip `index` as it comes, with how long it stayed and
  // the longest gap between two looks while it did, until frame `until` has come or another clip
  // shows.
  struct Shown {
    int frame;
    std::chrono::steady_clock::duration held{};
    std::chrono::steady_clock::duration gap{};
  };
  std::vector<Shown> Frames(const std::vector<std::uint8_t>& channels,
                            const std::vector<Rgb>& clips, int index, int until) {
    using Clock = std::chrono::steady_clock;
    std::vector<Shown> shown{{last_.frame}};
    auto since = Clock::now();
    auto before = since;
    Watch(channels, clips, [&](const probe::Look& look, int what) {
      const auto now = Clock::now();
      Shown& current = shown.back();
      current.gap = std::max(current.gap, now - before);
      before = now;
      if (what != index) return what >= 0;
      if (look.frame == current.frame || look.frame < 0) return false;
      current.held = now - since;
      since = now;
      shown.push_back({look.frame});
      return look.frame >= until;
    });
    return shown;
  }

  std::string Last() const {
    return "background " + probe::Describe(last_.background) + ", frame " +
           std::to_string(last_.frame);
  }

  PlayerProcess player_;
  std::unique_ptr<probe::Screen> screen_;
  probe::Look last_;
};

// A look taken more than this after the one before may have missed a frame: a clip's first frame
// can stand for much less than its 40 ms when it came late and the next is on time. Such a switch
// cannot tell which frame came first.
constexpr auto kConclusiveGap = std::chrono::milliseconds(5);
// How far a clip may seem to jump between two looks when the test was not scheduled for a while.
constexpr int kFewFrames = 3;
// A marker clip's frame time, and how long a frame may stay on screen here: the program, the X
// server and the test share a busy machine, but a frame held for the time of three, or one
// flashed past, is a fault.
constexpr auto kFrameTime = std::chrono::milliseconds(1000 / probe::kMarkerFps);
constexpr auto kShortestFrame = std::chrono::milliseconds(5);
constexpr auto kLongestFrame = 3 * kFrameTime;
// How far the middle of a pre-rolled cue's frame times may be from the frame time: a frame held
// for one more screen refresh on every cue is a fault; a busy moment now and then is not.
constexpr std::int64_t kPaceSlackMs = 8;

// ---------------------------------------------------------------------------------------------
// Switching

// Cold, and with the clip played before kept ready as the player's own guess; and so again with
// the process's clock a day ahead of the machine's (libfaketime), as a time service or a test
// harness may set it: the picture times are the process's, the timers that wait for them the
// kernel's.
struct PrerollCase {
  const char* name;
  const char* settings;
  bool paced;            // frames 0, 1 and 2 each stay about one frame time
  const char* faketime;  // FAKETIME for the player; null: its own clock
};
constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
class CueSwitch : public Cue, public ::testing::WithParamInterface<PrerollCase> {};

TEST_P(CueSwitch, EachSwitchShowsTheOldClipUntilTheNewOnesFrameZero) {
  ASSERT_TRUE(Clip(1, kGreen));
  ASSERT_TRUE(Clip(2, kBlue));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (GetParam().faketime) {
    if (!QFileInfo::exists(kFakeTimeLibrary))
      GTEST_SKIP() << kFakeTimeLibrary << " is missing: install the faketime package";
    env.insert("LD_PRELOAD", kFakeTimeLibrary);
    env.insert("FAKETIME", GetParam().faketime);
  }
  ASSERT_TRUE(Launch(GetParam().settings, env, {"--trace", player_.TracePath()}));
  const std::vector<Rgb> clips{kGreen, kBlue};
  ASSERT_TRUE(Watch(Slots(1), clips, [](const probe::Look&, int what) { return what == 0; }))
      << Last();

  int conclusive = 0;
  int fromZero = 0;
  std::array<std::vector<std::int64_t>, 3> held;
  for (int i = 0; i < 10; ++i) {
    const int to = (i + 1) % 2;
    SCOPED_TRACE("switch " + std::to_string(i + 1) + " to clip " + std::to_string(to + 1));
    // Switched from a playing clip, a few frames in.
    ASSERT_TRUE(
        Watch(Slots(static_cast<std::uint8_t>(i % 2 + 1)), clips,
              [&](const probe::Look& look, int what) { return what == i % 2 && look.frame >= 3; }))
        << Last();
    Seen seen;
    ASSERT_TRUE(Watch(
        Slots(static_cast<std::uint8_t>(to + 1)), clips,
        [&](const probe::Look&, int what) { return what == to; }, &seen))
        << Last();
    EXPECT_EQ(seen.black, 0) << "black looks between the clips";
    EXPECT_EQ(seen.foreign, 0) << "looks of neither clip between them";
    const int first = last_.frame;
    // Only when the screen was read just before the new clip came can it tell frame 0 from 1.
    if (seen.lastGap <= kConclusiveGap) {
      ++conclusive;
      EXPECT_EQ(first, 0) << "the new clip began on a later frame";
      if (first == 0) ++fromZero;
    }
    // The clip goes on from there, one frame after the other, each for its own frame time, not
    // from wherever its clock got to meanwhile.
    const auto shown =
        Frames(Slots(static_cast<std::uint8_t>(to + 1)), clips, to, std::min(first + 3, 255));
    ASSERT_GE(shown.size(), 2u) << Last();
    const int next = shown[1].frame;
    EXPECT_TRUE(next > first && next <= first + kFewFrames)
        << "frame " << next << " after frame " << first;
    if (first != 0) continue;
    for (std::size_t k = 0; k + 1 < shown.size() && k < 3; ++k) {
      // A look missed by the test, not by the player, cannot tell.
      if (shown[k].gap > kConclusiveGap) break;
      EXPECT_EQ(shown[k + 1].frame, shown[k].frame + 1)
          << "frame " << shown[k + 1].frame << " after frame " << shown[k].frame;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(shown[k].held);
      // A cold clip's start is its decoder's: frame 0 may come late and stand short.
      if (GetParam().paced) {
        EXPECT_TRUE(ms >= kShortestFrame && ms <= kLongestFrame)
            << "frame " << shown[k].frame << " stayed " << ms.count() << " ms";
      }
      held[k].push_back(ms.count());
    }
  }
  for (std::size_t k = 0; k < held.size(); ++k) {
    std::cout << "frame " << k << " stayed (ms):";
    for (const auto ms : held[k]) std::cout << " " << ms;
    std::cout << "\n";
    // A few close looks are a chance, not a middle.
    if (!GetParam().paced || held[k].size() < 3) continue;
    auto sorted = held[k];
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const std::int64_t middle = sorted[sorted.size() / 2];
    EXPECT_LE(std::abs(middle - kFrameTime.count()), kPaceSlackMs)
        << "frame " << k << " stayed " << middle << " ms in the middle of " << held[k].size()
        << " cues";
  }
  EXPECT_GT(conclusive, 0) << "the screen was never read closely enough to see a first frame";
  // The trace reaches its file while the program runs, whatever its clock.
  EXPECT_GT(QFileInfo(player_.TracePath()).size(), 0) << "nothing of the trace written yet";
  std::cout << "frame 0 first in " << fromZero << " of " << conclusive
            << " closely read switches\n";
  RecordProperty("frame_zero_first", fromZero);
  RecordProperty("closely_read_switches", conclusive);
}

INSTANTIATE_TEST_SUITE_P(Preroll, CueSwitch,
                         ::testing::Values(PrerollCase{"Off", "[video]\npreroll=0\n", false,
                                                       nullptr},
                                           PrerollCase{"Default", "", true, nullptr},
                                           PrerollCase{"ClockADayAhead", "", true, "+1d"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cue, APrerolledClipStaysUnseenUntilSelectedThenShowsFromFrameZero) {
  // Clip 3 is neither the current number plus one nor the one played before: only the eighth
  // slot can have it ready.
  ASSERT_TRUE(Clip(1, kGreen));
  ASSERT_TRUE(Clip(2, kBlue));
  ASSERT_TRUE(Clip(3, kYellow));
  ASSERT_TRUE(Launch());
  const std::vector<Rgb> clips{kGreen, kBlue, kYellow};
  ASSERT_TRUE(Watch(Slots(1), clips, [](const probe::Look&, int what) { return what == 0; }))
      << Last();

  // Opened, then given a second of clip 1 (25 of its frames) to settle on its first frame.
  bool other = false;
  int opened = -1;
  EXPECT_TRUE(Watch(Slots(1, 3), clips, [&](const probe::Look& look, int what) {
    other = other || what != 0;
    if (what != 0) return false;
    if (opened < 0 && HasOpen(player_.Pid(), "3.mp4")) opened = look.frame;
    return opened >= 0 && (look.frame - opened + 256) % 256 >= 25;
  })) << (opened < 0 ? "3.mp4 was never opened" : "clip 1 stopped going on");
  EXPECT_FALSE(other) << "the picture changed while clip 3 was made ready";

  Seen seen;
  ASSERT_TRUE(Watch(
      Slots(3, 3), clips, [](const probe::Look&, int what) { return what == 2; }, &seen))
      << Last();
  EXPECT_EQ(seen.black + seen.foreign, 0)
      << seen.black << " black, " << seen.foreign << " foreign looks before clip 3";
  const int first = last_.frame;
  if (seen.lastGap <= kConclusiveGap) {
    EXPECT_EQ(first, 0) << "clip 3's first frame on screen";
  }
  const int next = NextFrame(Slots(3, 3), clips, 2, first);
  EXPECT_TRUE(next > first && next <= first + kFewFrames)
      << "frame " << next << " after frame " << first;
}

// ---------------------------------------------------------------------------------------------
// Looping

TEST_F(Cue, ALoopingClipGoesFromItsEndToItsStartWithoutBlack) {
  ASSERT_TRUE(Clip(4, kYellow, 2));  // 50 frames
  ASSERT_TRUE(Launch());
  const std::vector<Rgb> clips{kYellow};
  ASSERT_TRUE(Watch(Slots(4), clips, [](const probe::Look&, int what) { return what == 0; }))
      << Last();

  // Watched across three ends: each shows as the frame number going down, and the clip goes on
  // from its start: frames are seen one after another, a few at most between two looks.
  Seen seen;
  int ends = 0, previous = -1, closeRestarts = 0, throughOne = 0;
  std::vector<std::string> jumps;
  ASSERT_TRUE(Watch(
      Slots(4), clips,
      [&](const probe::Look& look, int what) {
        if (what != 0 || look.frame == previous) return false;
        // From its start the clip runs 0, 1, 2; a restart that always went on at frame 2 was a
        // parked clip resuming where it paused. One now and then may pass frame 1 on a busy
        // machine, where the look that missed it could be the test's own.
        if (previous == 0 && seen.lastGap <= kConclusiveGap) {
          ++closeRestarts;
          if (look.frame == 1) ++throughOne;
        }
        if (look.frame < previous) {
          ++ends;
          if (look.frame > kFewFrames)
            jumps.push_back(std::to_string(previous) + " to " + std::to_string(look.frame));
        } else if (previous >= 0 && look.frame > previous + kFewFrames) {
          jumps.push_back(std::to_string(previous) + " to " + std::to_string(look.frame));
        }
        previous = look.frame;
        return ends >= 3;
      },
      &seen))
      << ends << " ends seen; " << Last();
  EXPECT_EQ(seen.black, 0) << "black looks across " << ends << " loop ends";
  EXPECT_EQ(seen.foreign, 0) << "foreign looks across " << ends << " loop ends";
  EXPECT_TRUE(jumps.empty()) << "frames skipped: " << ::testing::PrintToString(jumps);
  if (closeRestarts > 0) {
    EXPECT_GT(throughOne, 0) << "no restart of " << closeRestarts << " went from frame 0 to 1";
  }
}

// ---------------------------------------------------------------------------------------------
// Big pictures

// Frames a second ffmpeg alone decodes of a clip of `frames` frames and scales to the screen's
// size, on one thread; 0 when it cannot tell.
double DecodedPerSecond(const QString& path, int frames, int width, int height) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-hide_banner", "-benchmark", "-threads", "1", "-i", path,
                          "-vf", QString("scale=%1:%2").arg(width).arg(height), "-f", "null", "-"});
  if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) return 0;
  const auto match = QRegularExpression("rtime=([0-9.]+)s")
                         .match(QString::fromUtf8(ffmpeg.readAllStandardError()));
  const double seconds = match.hasMatch() ? match.captured(1).toDouble() : 0;
  return seconds > 0 ? frames / seconds : 0;
}

TEST_F(Cue, A4KClipShowsEveryFrameWhereThisMachineDecodesItInTime) {
  constexpr int kSeconds = 8;
  const QString clip = player_.MediaDir() + "5.mp4";
  ASSERT_TRUE(probe::MakeMarkerClip(clip.toStdString(), kGreen, kSeconds, 3840, 2160))
      << "ffmpeg could not make a 4K clip";
  // The player also converts and paints each picture: a machine that decodes and scales the clip
  // at less than twice its rate may skip frames (a busy one, too), and then skips are not judged.
  const double decoded =
      DecodedPerSecond(clip, kSeconds * probe::kMarkerFps, screen_->Width(), screen_->Height());
  const bool inTime = decoded >= 2 * probe::kMarkerFps;
  std::cout << "ffmpeg decodes and scales the 4K clip at " << decoded
            << " frames a second on one thread\n";
  ASSERT_TRUE(Launch());
  const std::vector<Rgb> clips{kGreen};
  ASSERT_TRUE(Watch(Slots(5), clips, [](const probe::Look& look, int what) {
    return what == 0 && look.frame >= 0;
  })) << Last();

  // Five seconds of it, from its first frames: each frame the one after the last, where the
  // screen was read closely enough to tell.
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(5);
  Seen seen;
  int previous = last_.frame;
  int frames = 1;
  std::vector<std::string> skips;
  ASSERT_TRUE(Watch(
      Slots(5), clips,
      [&](const probe::Look& look, int what) {
        if (what == 0 && look.frame >= 0 && look.frame != previous) {
          ++frames;
          const int step = look.frame - previous;
          // A step back is the loop's restart.
          if (step > 1 && seen.lastGap <= kConclusiveGap) {
            skips.push_back(std::to_string(previous) + " to " + std::to_string(look.frame));
          }
          previous = look.frame;
        }
        return Clock::now() >= until;
      },
      &seen))
      << Last();
  std::cout << frames << " frames shown in 5 s; skips seen: " << ::testing::PrintToString(skips)
            << "\n";
  EXPECT_EQ(seen.black + seen.foreign, 0)
      << seen.black << " black, " << seen.foreign << " foreign looks while it played";
  EXPECT_GE(frames, 2) << "the clip never moved on";
  if (!inTime) {
    std::cout << "this machine decodes and scales the clip at less than twice its rate: skips not "
                 "judged\n";
    return;
  }
  EXPECT_TRUE(skips.empty()) << "frames skipped: " << ::testing::PrintToString(skips);
}

#ifdef __linux__
// Held to one CPU, the player cannot give a 4K50 clip the threads it needs, on any machine: it
// plays it passing over the frames nothing refers to. With B frames between references, that is
// every second frame, evenly, on the clip's own clock; and the trace says so once a second.
TEST_F(Cue, A4KClipOnOneCpuDropsEveryOtherFrameEvenlyAndTheTraceSaysSo) {
  constexpr int kSeconds = 5;  // 250 frames: each marker number once
  constexpr int kFps = 50;
  const QString clip = player_.MediaDir() + "5.mp4";
  std::vector<std::string> args =
      probe::MarkerClipArgs(clip.toStdString(), kGreen, kSeconds, 3840, 2160);
  for (std::string& a : args) {
    const std::string rate = ":r=" + std::to_string(probe::kMarkerFps) + ":";
    if (a.rfind("color=", 0) == 0 && a.find(rate) != std::string::npos) {
      a.replace(a.find(rate), rate.size(), ":r=" + std::to_string(kFps) + ":");
    }
  }
  const auto preset = std::find(args.begin(), args.end(), "ultrafast");
  ASSERT_NE(preset, args.end());
  *preset = "veryfast";
  args.insert(preset + 1, {"-x264-params", "bframes=3:b-adapt=0:b-pyramid=normal"});
  QStringList qargs;
  for (const std::string& a : args) qargs << QString::fromStdString(a);
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", qargs);
  ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0)
      << "ffmpeg could not make a 4K clip with B frames";

  // The program inherits the CPUs of the thread that starts it.
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &all)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const bool started = player_.Start({"--trace", player_.TracePath()});
  sched_setaffinity(0, sizeof(all), &all);
  ASSERT_TRUE(started);
  ASSERT_NE(player_.WaitForWindow(kTimeoutMs), 0u) << player_.Output().toStdString();
  const std::vector<Rgb> clips{kGreen};
  ASSERT_TRUE(Watch(Slots(5), clips, [](const probe::Look& look, int what) {
    return what == 0 && look.frame >= 0;
  })) << Last();

  using Clock = std::chrono::steady_clock;
  const auto from = Clock::now();
  const int start = last_.frame;
  Seen seen;
  int previous = start;
  std::map<int, int> steps;
  std::vector<std::string> faults;
  ASSERT_TRUE(Watch(
      Slots(5), clips,
      [&](const probe::Look& look, int what) {
        if (what == 0 && look.frame >= 0 && look.frame != previous) {
          const int step = look.frame - previous;
          if (step < 0 || (step > 2 && seen.lastGap <= kConclusiveGap)) {
            faults.push_back(std::to_string(previous) + " to " + std::to_string(look.frame));
          }
          ++steps[step];
          previous = look.frame;
        }
        return Clock::now() - from >= std::chrono::seconds(4);
      },
      &seen))
      << Last();
  const double wall = std::chrono::duration<double>(Clock::now() - from).count();
  const double pace = (previous - start) / (wall * kFps);
  std::cout << "steps seen " << ::testing::PrintToString(steps) << "; clip time " << pace
            << " of wall time\n";
  EXPECT_EQ(seen.black + seen.foreign, 0)
      << seen.black << " black, " << seen.foreign << " foreign looks while it played";

  std::vector<std::pair<int, int>> dropping;
  const QRegularExpression line("^event Dropping shown (\\d+) of (\\d+)$");
  for (const auto& l : ReadTrace(player_.TracePath())) {
    const auto m = line.match(l.what);
    if (m.hasMatch()) dropping.emplace_back(m.captured(1).toInt(), m.captured(2).toInt());
  }
  ASSERT_GE(dropping.size(), 3u) << "the trace does not say frames are dropped";
  if (pace < 0.75) {
    std::cout
        << "this machine decodes even half the clip's frames much slower than its rate on one "
           "CPU: the drops are not judged\n";
    return;
  }
  EXPECT_TRUE(faults.empty()) << "steps back or of more than two frames: "
                              << ::testing::PrintToString(faults);
  EXPECT_GT(steps[2], 2 * steps[1]) << "not every other frame: " << ::testing::PrintToString(steps);
  // The screen shows which frames; the trace says that some were passed over, most seconds.
  const auto fewer = std::count_if(dropping.begin(), dropping.end(),
                                   [](const auto& d) { return d.first * 4 <= d.second * 3; });
  EXPECT_GE(fewer * 2, static_cast<long>(dropping.size())) << ::testing::PrintToString(dropping);
}
#endif

// ---------------------------------------------------------------------------------------------
// Picture control

// The hue slot turns the clip's colours all the way round: 255 is back where 0 is, and every
// value between shows a colour of its own (values above 128 are past 180 degrees).
TEST_F(Cue, HueTurnsTheWholeCircle) {
  ASSERT_TRUE(Clip(1, kGreen));
  ASSERT_TRUE(Launch());
  const std::vector<Rgb> any{};
  std::map<int, Rgb> shown;
  const auto near = [](Rgb a, Rgb b) { return probe::Near(a, b, 24); };
  const auto far = [](Rgb a, Rgb b) { return probe::Distance(a, b) > 40; };
  struct Step {
    std::uint8_t hue;
    // What the colour must be against those seen so far.
    std::function<bool(Rgb, const std::map<int, Rgb>&)> holds;
    const char* shows;
  };
  const Step steps[] = {
      {0, [&](Rgb c, const auto&) { return near(c, kGreen); }, "the clip's green"},
      {128, [&](Rgb c, const auto& s) { return far(c, s.at(0)); }, "a colour other than 0's"},
      {200, [&](Rgb c, const auto& s) { return far(c, s.at(0)) && far(c, s.at(128)); },
       "a colour other than 0's and 128's"},
      {255, [&](Rgb c, const auto& s) { return near(c, s.at(0)); }, "0's colour again"},
      {64,
       [&](Rgb c, const auto& s) {
         return far(c, s.at(0)) && far(c, s.at(128)) && far(c, s.at(200));
       },
       "a colour other than 0's, 128's and 200's"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("hue " + std::to_string(step.hue));
    EXPECT_TRUE(Watch(Slots(1, 0, 0, step.hue), any,
                      [&](const probe::Look& look, int) {
                        return look.even && look.frame >= 0 && step.holds(look.background, shown);
                      }))
        << "expected " << step.shows << "; shows " << Last();
    shown[step.hue] = last_.background;
  }
}

TEST_F(Cue, TheStrobesDarkPhaseIsBlackAndStrobeOffLightsForGood) {
  ASSERT_TRUE(Clip(1, kGreen));
  ASSERT_TRUE(Launch());
  const std::vector<Rgb> clips{kGreen};
  ASSERT_TRUE(Watch(Slots(1), clips, [](const probe::Look&, int what) { return what == 0; }))
      << Last();

  // Fastest strobe: dark (all black, not dimmed), lit again, three times over.
  int darks = 0;
  bool dark = false;
  EXPECT_TRUE(Watch(Slots(1, 0, 255), clips,
                    [&](const probe::Look&, int what) {
                      if (what == probe::kBlack && !dark) ++darks;
                      if (what == probe::kBlack || what == 0) dark = what == probe::kBlack;
                      return darks >= 3 && what == 0;
                    }))
      << darks << " dark phases seen; " << Last();

  // Off, sent as a dark phase of the slowest strobe begins (its next lit phase is half a second
  // away): the picture lights at once and stays lit, watched over 50 frames of the clip.
  bool lit = false;
  ASSERT_TRUE(Watch(Slots(1, 0, 10), clips, [&](const probe::Look&, int what) {
    lit = lit || what == 0;
    return lit && what == probe::kBlack;
  })) << Last();
  int first = -1, darkAfter = 0;
  EXPECT_TRUE(Watch(Slots(1, 0, 0), clips, [&](const probe::Look& look, int what) {
    if (what != 0) {
      darkAfter += first >= 0 ? 1 : 0;
      return false;
    }
    if (first < 0) first = look.frame;
    return (look.frame - first + 256) % 256 >= 50;
  })) << Last();
  EXPECT_EQ(darkAfter, 0) << "looks that were not the clip after it lit again";
}

}  // namespace
}  // namespace kt::test
