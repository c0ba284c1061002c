// ArtDmx acceptance, the footprint walk and change detection, from datagrams as the Art-Net
// input decodes them.
#include <gtest/gtest.h>

#include "ShowFixture.h"

namespace kt::test {
namespace {

class Decoding : public ShowFixture {
 protected:
  // Marks every slot as "acted on" with a value no packet below uses, so that any action shows.
  void Arm() {
    P().LastDimmer() = 77;
    P().LastHue() = 77;
    P().LastAudioLevel() = 77;
    P().LastStrobe() = 77;
    P().CurrentVideo() = 77;
  }
  bool Accepted(const QByteArray& d) {
    const auto before = P().LastPacketTime();
    clock->AdvanceMs(1);
    Send(d);
    return P().LastPacketTime() != before;
  }
};

QByteArray WithByte(QByteArray d, int offset, char value) {
  d[offset] = value;
  return d;
}

TEST_F(Decoding, PacketAcceptance) {
  const QByteArray good = Dmx(0, {0, 0});
  ASSERT_EQ(good.size(), 20);
  struct Case {
    const char* name;
    QByteArray datagram;
    int universe;
    bool accepted;
  };
  QByteArray universe256 = Dmx(0, {0, 0});
  universe256[15] = 1;
  const Case cases[] = {
      {"20-byte ArtDmx", good, 0, true},
      {"19 bytes", good.left(19), 0, false},
      {"ID without its zero byte", WithByte(good, 7, 'x'), 0, false},
      {"ID misspelt", WithByte(good, 0, 'a'), 0, false},
      {"OpCode 50 00", WithByte(WithByte(good, 8, 0x50), 9, 0x00), 0, false},
      {"universe 1 (SubUni 1)", Dmx(1, {0, 0}), 1, true},
      {"universe 1 packet, universe 0 wanted", Dmx(1, {0, 0}), 0, false},
      {"Net 1 SubUni 0 is 256", universe256, 256, true},
      {"Net 1 SubUni 0 is not 0", universe256, 0, false},
      {"Length 513", WithByte(WithByte(Dmx(0, std::vector<std::uint8_t>(512)), 16, 2), 17, 1), 0,
       false},
      {"Length 512", Dmx(0, std::vector<std::uint8_t>(512)), 0, true},
      {"empty", QByteArray(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P().Universe() = c.universe;
    EXPECT_EQ(Accepted(c.datagram), c.accepted);
  }
}

TEST_F(Decoding, LengthBoundsTheFootprint) {
  struct Case {
    const char* name;
    QByteArray datagram;
    int channel;
    QStringList calls;
  };
  // Channels 1..2 only: video 0 (idle image) and play 0 (resume), nothing of the dimmer.
  QByteArray twoChannels = Dmx(0, {0, 0, 200, 200});
  twoChannels[17] = 2;
  std::vector<std::uint8_t> full(512, 0);
  full[504] = 0;    // channel 505: video 0
  full[507] = 255;  // channel 508: dimmer
  full[511] = 99;   // channel 512 is slot 8: no function
  QByteArray shortData = Dmx(0, {0, 0, 0, 255, 0, 0, 0, 0});
  shortData[17] = 100;  // announces 100 channels, carries 8
  const QStringList idle = {"Stop 1000", "Play " + Media("nothing.jpg")};
  const QStringList lit = {"SetAdjustEnabled 1", "SetContrast 0.9975", "SetBrightness 0.9975",
                           "SetSaturation 0.9975", "SetHue 0"};
  const Case cases[] = {
      {"Length 2", twoChannels, 1, idle + QStringList{"Resume"}},
      {"Length 512 at 505", Dmx(0, full), 505, idle + QStringList{"Resume"} + lit},
      {"Length past the datagram", shortData, 1, idle + QStringList{"Resume"} + lit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arm();
    P().StrobeDark() = false;
    P().LastPauseState() = true;
    P().Channel() = c.channel;
    Send(c.datagram);
    // Strobe 0 and hue 0 and audio 0 differ from the armed 77: drop what they cause.
    QStringList calls = Take();
    calls = calls.mid(0, c.calls.size());
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(Decoding, LengthSixLeavesTheAudioLevel) {
  P().AudioLevel() = 42;
  P().LastAudioLevel() = 42;
  Send(Dmx(0, {0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(P().AudioLevel(), 42);
  EXPECT_FALSE(Take().contains("SetVolume 1"));
  Send(Dmx(0, {0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(P().AudioLevel(), 0);
}

TEST_F(Decoding, HandEditedChannelsActOnNothingOutsideThePacket) {
  for (int channel : {2147483647, 2147483641, -2147483647 - 1, -8}) {
    SCOPED_TRACE(channel);
    Arm();
    P().Channel() = channel;
    Send(Dmx(0, std::vector<std::uint8_t>(512, 3)));
    EXPECT_EQ(Take(), QStringList{});
  }
  // -5 reaches channels 1 and 2 as slots 7 and 8: only the audio level acts.
  Arm();
  P().Channel() = -5;
  Send(Dmx(0, {3, 3}));
  EXPECT_EQ(Take(), QStringList{"SetVolume 3"});
  // 0 reaches channel 1 as its slot 2 (play/pause).
  Arm();
  P().Channel() = 0;
  P().LastPauseState() = false;
  Send(Dmx(0, {200, 0}));
  EXPECT_EQ(Take(), QStringList{"Pause"});
}

TEST_F(Decoding, SlotActionsAndChangeDetection) {
  Touch("5.mp4");
  // The first packet: values follow the initial last-acted values.
  Send(Slots(0, 126, 126, 0, 255, 0, 255));
  EXPECT_EQ(Take(), (QStringList{"Stop 1000", "Play " + Media("nothing.jpg"), "Resume"}));
  EXPECT_TRUE(P().Loop());
  Send(Slots(0, 127, 127, 0, 255, 0, 255));
  EXPECT_EQ(Take(), QStringList{"Pause"});
  EXPECT_FALSE(P().Loop());
  EXPECT_TRUE(P().PauseRequested());
  // Repeating it changes nothing.
  Send(Slots(0, 127, 127, 0, 255, 0, 255));
  EXPECT_EQ(Take(), QStringList{});

  // Strobe 9 stops the strobe and lights the picture; 10 starts it.
  P().StrobeDark() = true;
  show->StrobeTimer().start();
  Send(Slots(0, 127, 127, 170, 9, 0, 255));
  EXPECT_FALSE(show->StrobeTimer().isActive());
  EXPECT_FALSE(P().StrobeDark());
  EXPECT_EQ(Take().mid(5, 5),
            (QStringList{"SetAdjustEnabled 1", "SetContrast 0.665", "SetBrightness 0.665",
                         "SetSaturation 0.665", "SetHue 0"}));
  Send(Slots(0, 127, 127, 170, 10, 0, 255));
  EXPECT_TRUE(show->StrobeTimer().isActive());
  EXPECT_EQ(Take(), QStringList{});
  show->StrobeTimer().stop();

  // Within one packet the video starts before that packet's picture and sound.
  Send(Slots(5, 127, 127, 255, 10, 128, 128));
  const QStringList calls = Take();
  ASSERT_GE(calls.size(), 1);
  EXPECT_EQ(calls.front(), "Play " + Media("5.mp4"));
  EXPECT_EQ(calls.last(), "SetVolume 101");
  EXPECT_TRUE(calls.contains("SetHue 180"));
}

TEST_F(Decoding, FirstDimmerZeroAndAudio255AreNotActedOn) {
  Send(Slots(0, 127, 0, 0, 255, 0, 255));
  EXPECT_EQ(Take(), (QStringList{"Stop 1000", "Play " + Media("nothing.jpg")}));
}

TEST_F(Decoding, FailingEngineCallAbandonsOnlyThatPacket) {
  Send(Slots(0, 127, 127, 0, 255, 0, 255));
  Take();
  E().throwOn = "SetAdjustEnabled";
  Send(Slots(0, 127, 127, 100, 255, 0, 200));  // dimmer throws; audio is never reached
  EXPECT_EQ(P().AudioLevel(), 255);
  EXPECT_TRUE(view.errors.isEmpty());
  E().throwOn.clear();
  Take();
  Send(Slots(0, 127, 127, 100, 255, 0, 200));
  EXPECT_EQ(P().AudioLevel(), 200);
  EXPECT_TRUE(Take().contains("SetVolume 157"));
}

TEST_F(Decoding, BannerAfterMoreThanFiveSecondsOfSilence) {
  show->CheckSignal();
  EXPECT_TRUE(view.noSignalVisible);  // 5000 days since "creation"
  Send(Slots(0, 127, 127, 0, 255, 0, 255));
  clock->AdvanceMs(5000);
  show->CheckSignal();
  EXPECT_FALSE(view.noSignalVisible);
  clock->now += 999;  // 5000.999 ms: whole milliseconds only
  show->CheckSignal();
  EXPECT_FALSE(view.noSignalVisible);
  clock->now += 1;
  show->CheckSignal();
  EXPECT_TRUE(view.noSignalVisible);
  // Packets of another universe or malformed ones do not count.
  Send(Dmx(3, {0, 127}));
  Send(Slots(0, 127, 127, 0, 255, 0, 255).left(19));
  show->CheckSignal();
  EXPECT_TRUE(view.noSignalVisible);
}

}  // namespace
}  // namespace kt::test
