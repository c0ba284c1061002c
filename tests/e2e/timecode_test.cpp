// The time code a player sends of its running clip, read beside the clip's own frame numbers on
// screen: a desk running cues from it sees the picture's time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "FrameProbe.h"
#include "PlayerProcess.h"
#include "Wait.h"
#include "input/ArtTimeCode.h"

namespace kt::test {
namespace {

TEST(Timecode, ASendingPlayerSendsItsClipsFramesAsTheyShow) {
  ASSERT_EQ(QGuiApplication::platformName(), QString("xcb")) << "run through scripts/with-x.sh";
  PlayerProcess player;
  ASSERT_TRUE(probe::MakeMarkerClip((player.MediaDir() + "1.mp4").toStdString(),
                                    probe::Rgb{0x20, 0x60, 0xc0}, 20, 640, 360));
  // Codes go to an address of this run's own on port 6454.
  const QString desk = QString("127.%1.%2.9")
                           .arg(100 + QCoreApplication::applicationPid() % 100)
                           .arg(QCoreApplication::applicationPid() / 100 % 250 + 1);
  QUdpSocket listener;
  if (!listener.bind(QHostAddress(desk), 6454, QAbstractSocket::DontShareAddress)) {
    GTEST_SKIP() << "UDP port 6454 is held on every address of this machine";
  }
  QFile settings(player.SettingsPath());
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(QString("[an]\nbind=127.0.0.1\nport=%1\nuniverse=0\nchannel=1\n"
                         "[timecode]\nmode=send\nto=%2\nstream=7\n")
                     .arg(player.Port())
                     .arg(desk)
                     .toUtf8());
  settings.close();
  ASSERT_TRUE(player.Start());
  ASSERT_NE(player.WaitForWindow(), 0u) << player.Output().toStdString();

  // Nothing plays: no codes. Then clip 1 (frames at 25 a second: EBU codes).
  probe::Screen screen;
  std::vector<artnet::TimeCode> codes;
  std::vector<int> offsets;
  QElapsedTimer clock;
  clock.start();
  QElapsedTimer sending;
  while (clock.elapsed() < 30000 && offsets.size() < 100) {
    if (!sending.isValid() || sending.elapsed() > 50) {
      player.Send({1, 0, 0, 255, 0, 0, 100});
      sending.start();
    }
    QCoreApplication::processEvents();
    while (listener.hasPendingDatagrams()) {
      const QNetworkDatagram d = listener.receiveDatagram();
      const QByteArray bytes = d.data();
      const auto code = artnet::ParseArtTimeCode(std::span(
          reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
      ASSERT_TRUE(code) << "not an ArtTimeCode: " << bytes.toHex().toStdString();
      codes.push_back(*code);
      // Where the picture is as the code arrives, in frames (the marker counts to 255 and
      // round again), once the clip has run a second.
      const probe::Look look = screen.Read();
      const std::int64_t frame = artnet::TimeCodeToMs(*code) * 25 / 1000;
      if (frame > 25 && look.frame >= 0) {
        offsets.push_back((look.frame - static_cast<int>(frame % 256) + 384) % 256 - 128);
      }
    }
    QThread::msleep(1);
  }
  ASSERT_GE(offsets.size(), 50u) << codes.size() << " codes came";
  for (const auto& c : codes) {
    EXPECT_EQ(c.type, artnet::TimeCodeType::Ebu);
    EXPECT_EQ(c.streamId, 7);
  }
  // Each code once, in order: a step of one frame now and then two when a tick came late.
  int steps = 0;
  for (std::size_t i = 1; i < codes.size(); ++i) {
    const auto step = artnet::TimeCodeToMs(codes[i]) - artnet::TimeCodeToMs(codes[i - 1]);
    EXPECT_GT(step, 0) << "code " << i << " went backwards or stood still";
    steps += step <= 80 ? 1 : 0;
  }
  EXPECT_GT(steps, static_cast<int>(codes.size()) * 8 / 10) << "codes are not frame by frame";
  std::sort(offsets.begin(), offsets.end());
  const int median = offsets[offsets.size() / 2];
  std::printf("[ timecode ] screen minus code: median %d frames, from %d to %d (%zu codes)\n",
              median, offsets.front(), offsets.back(), offsets.size());
  EXPECT_LE(std::abs(median), 2) << "the codes are not the picture's time";
}

}  // namespace
}  // namespace kt::test
