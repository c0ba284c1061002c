// The whole program with the real libvlc on an X display, driven over Art-Net: by the sender tool,
// on another universe, and by broadcast.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "PlayerProcess.h"
#include "Wait.h"

namespace kt::test {
namespace {

constexpr int kLongMs = 30000;
const QColor kGreen(0x20, 0xc0, 0x40);
const QColor kGrey(0x80, 0x80, 0x80);

QString Text(const QColor& c) {
  return QString("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

bool Lit(const QColor& c) {
  return c.green() > 150 && c.red() < 100 && c.blue() < 120;
}
// Darker than the full picture and clearly so, yet still the green clip and not black.
bool Dimmed(const QColor& c, const QColor& full) {
  return c.green() >= 30 && c.green() <= full.green() - 50 && c.green() > c.red() + 20 &&
         c.green() > c.blue() + 20;
}
bool Black(const QColor& c) {
  return c.red() < 20 && c.green() < 20 && c.blue() < 20;
}
bool Grey(const QColor& c) {
  return Near(c, kGrey, 40) && std::abs(c.red() - c.blue()) < 20;
}

// Holds once the condition has held on every look for longer than the program's 1 s banner tick:
// a single screen can catch the banner's window mapped but not yet painted.
std::function<bool()> Steadily(std::function<bool()> condition) {
  auto since = std::make_shared<QElapsedTimer>();
  return [condition = std::move(condition), since] {
    if (!condition()) {
      since->invalidate();
      return false;
    }
    if (!since->isValid()) since->start();
    return since->elapsed() > 1500;
  };
}

// Slot values as sender arguments, sent as a short burst at a desk's pace.
QStringList Burst(const std::vector<int>& values) {
  QStringList args{"--quiet", "--rate", "20", "--count", "10"};
  for (int v : values) args << QString::number(v);
  return args;
}

class AppArtNet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb")
        << "these tests need an X display; run them under scripts/with-x.sh";
    ASSERT_TRUE(MakeColourClip(player_.MediaDir() + "1.mp4", kGreen, 4));
    ASSERT_TRUE(MakeColourImage(player_.MediaDir() + "nothing.jpg", kGrey));
  }

  void StartPlayer(const QStringList& args = {}) {
    ASSERT_TRUE(player_.Start(args));
    ASSERT_NE(player_.WaitForWindow(), 0u) << player_.Output().toStdString();
  }

  // Grabs the screen into shot_ and returns the colour at its centre.
  QColor Centre() {
    shot_ = GrabScreen();
    return MeanColour(shot_);
  }

  void Keep(const QString& name) { ASSERT_TRUE(shot_.save(shots_.filePath(name))); }

  void TearDown() override {
    if (HasFailure()) {
      shots_.setAutoRemove(false);
      std::printf("screens kept in %s\n", qPrintable(shots_.path()));
    }
  }

  PlayerProcess player_;
  QImage shot_;
  QTemporaryDir shots_;
};

TEST_F(AppArtNet, SenderToolSelectsDimsAndBlacksOutAClip) {
  StartPlayer();

  ASSERT_TRUE(
      player_.RunSenderUntil(Burst({1, 0, 0, 255, 0, 0, 200}), [&] { return Lit(Centre()); }))
      << "clip 1 at full light never showed; centre " << Text(MeanColour(shot_)).toStdString();
  const QColor full = MeanColour(shot_);
  Keep("1-selected.png");

  // The dimmer scales contrast, brightness and saturation together, so libvlc's adjust filter
  // turns mid-tones black well before the dimmer reaches 0; 170 (level 0.665) still shows.
  ASSERT_TRUE(player_.RunSenderUntil(Burst({1, 0, 0, 170, 0, 0, 200}),
                                     [&] { return Dimmed(Centre(), full); }))
      << "never dimmed from " << Text(full).toStdString() << "; centre "
      << Text(MeanColour(shot_)).toStdString();
  Keep("2-dimmed.png");

  ASSERT_TRUE(
      player_.RunSenderUntil(Burst({1, 0, 0, 0, 0, 0, 200}), [&] { return Black(Centre()); }))
      << "never blacked out; centre " << Text(MeanColour(shot_)).toStdString();
  Keep("3-blacked-out.png");

  // Blacked out, not gone: light comes back on the same clip.
  EXPECT_TRUE(
      player_.RunSenderUntil(Burst({1, 0, 0, 255, 0, 0, 200}), [&] { return Lit(Centre()); }))
      << "centre " << Text(MeanColour(shot_)).toStdString();
  EXPECT_TRUE(player_.Running());
}

TEST_F(AppArtNet, BannerShowsUntilTheFirstPacketAndAgainAfterSilence) {
  StartPlayer();
  ASSERT_TRUE(WaitFor([&] { return BannerShown(GrabScreen()); }, kLongMs))
      << "no banner before any packet";

  // Video 0 keeps the idle image; strobe 0 lights it. The lit image shows that the video area,
  // and so the banner's parent, is on screen while the banner is gone.
  ASSERT_TRUE(player_.SendUntil({0, 0, 0, 255, 0, 0, 200},
                                Steadily([&] { return Grey(Centre()) && !BannerShown(shot_); })))
      << "banner still shown or idle image not lit; centre "
      << Text(MeanColour(shot_)).toStdString();

  QElapsedTimer silence;
  silence.start();
  EXPECT_TRUE(WaitFor([&] { return Grey(Centre()) && BannerShown(shot_); }, kLongMs))
      << "banner did not come back after the packets stopped";
  // A lower bound only, which load cannot break: the banner needs more than 5 s of silence, and
  // the timer started after the last packet left.
  EXPECT_GE(silence.elapsed(), 4000);
}

// The banner is a window of its own over the video's: it shows over a playing clip, the clip goes
// on around it, and where it was the clip shows again once it goes.
TEST_F(AppArtNet, TheBannerShowsOverAPlayingClipAndTheClipWhereItWasOnceItGoes) {
  // 16:9, so that the picture fills the screen and lies under the whole banner.
  ASSERT_TRUE(MakeColourClip(player_.MediaDir() + "2.mp4", kGreen, 4,
                             "-c:v libx264 -pix_fmt yuv420p -vf scale=320:180,setsar=1"));
  StartPlayer();
  const auto banner = [&] {
    const QRect r(shot_.width() - 16 - 185, 16, 185, 25);
    return MeanColour(shot_, r.center(), 10);
  };
  ASSERT_TRUE(player_.RunSenderUntil(Burst({2, 0, 0, 255, 0, 0, 200}),
                                     [&] { return Lit(Centre()) && Lit(banner()); }))
      << "clip 2 never showed in full; centre " << Text(MeanColour(shot_)).toStdString()
      << ", where the banner is: " << Text(banner()).toStdString();
  // Silence: the banner comes over the clip, which plays on (looping) around it.
  EXPECT_TRUE(WaitFor([&] { return Lit(Centre()) && BannerShown(shot_); }, kLongMs))
      << "no banner over the playing clip; centre " << Text(MeanColour(shot_)).toStdString();
  Keep("1-banner-over-clip.png");
  // Packets again: the banner goes, and the clip is there in its place.
  EXPECT_TRUE(player_.RunSenderUntil(Burst({2, 0, 0, 255, 0, 0, 200}),
                                     [&] { return Lit(Centre()) && Lit(banner()); }))
      << "where the banner was: " << Text(banner()).toStdString();
}

// True when the trace shows the picture lit by an accepted packet (any non-zero contrast).
bool TraceShowsLitPicture(const QString& tracePath) {
  QFile f(tracePath);
  if (!f.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const int at = line.indexOf("call SetContrast ");
    if (at >= 0 && line.mid(at + 17).trimmed().toDouble() > 0) return true;
  }
  return false;
}

TEST_F(AppArtNet, PacketsOfAnotherUniverseLeaveTheBannerShown) {
  const QString trace = QFileInfo(player_.SettingsPath()).dir().filePath("trace.txt");
  StartPlayer({"--trace", trace});
  ASSERT_TRUE(WaitFor([&] { return BannerShown(GrabScreen()); }, kLongMs))
      << "no banner before any packet";

  // Universe 1 while the program listens to 0. First until the trace shows the listener
  // receiving them, so that what follows is not just a listener not bound yet.
  const std::vector<int> lit{0, 0, 0, 255, 0, 0, 200};
  QStringList other = Burst(lit);
  other << "--universe"
        << "1";
  ASSERT_TRUE(player_.RunSenderUntil(other, [&] {
    QFile f(trace);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("recv ");
  })) << "the listener never received a datagram";

  // Then about three seconds more, watching the banner all along.
  QProcess sender;
  sender.start(KT_SENDER_EXE, QStringList{"--port", QString::number(player_.Port()), "--quiet",
                                          "--universe", "1", "--rate", "20", "--duration", "3", "0",
                                          "0", "0", "255", "0", "0", "200"});
  ASSERT_TRUE(sender.waitForStarted(20000));
  int looks = 0;
  int missing = 0;
  WaitFor(
      [&] {
        ++looks;
        if (!BannerShown(GrabScreen())) ++missing;
        return sender.state() == QProcess::NotRunning;
      },
      kLongMs);
  ASSERT_EQ(sender.state(), QProcess::NotRunning);
  EXPECT_EQ(sender.exitCode(), 0);
  EXPECT_EQ(missing, 0) << "banner gone in " << missing << " of " << looks << " screens";
  EXPECT_GT(looks, 1);
  EXPECT_FALSE(TraceShowsLitPicture(trace)) << "a packet of universe 1 reached the picture";

  // The same values on universe 0 are acted on.
  EXPECT_TRUE(
      player_.RunSenderUntil(Burst(lit), [&] { return Grey(Centre()) && !BannerShown(shot_); }))
      << "centre " << Text(MeanColour(shot_)).toStdString();
  EXPECT_TRUE(TraceShowsLitPicture(trace));
}

TEST_F(AppArtNet, BroadcastReachesAListenerOnTheWildcardAddress) {
  StartPlayer();  // bound to 0.0.0.0 by the default settings
  ASSERT_TRUE(WaitFor([&] { return BannerShown(GrabScreen()); }, kLongMs))
      << "no banner before any packet";

  QStringList broadcast = Burst({0, 0, 0, 255, 0, 0, 200});
  broadcast << "--host"
            << "127.255.255.255";
  EXPECT_TRUE(
      player_.RunSenderUntil(broadcast, [&] { return Grey(Centre()) && !BannerShown(shot_); }))
      << "broadcast not acted on; centre " << Text(MeanColour(shot_)).toStdString();
}

}  // namespace
}  // namespace kt::test
