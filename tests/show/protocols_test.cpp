// Which protocol's frames drive the show, when it has no data, and what it reports of itself.
#include <gtest/gtest.h>

#include "ShowFixture.h"

namespace kt::test {
namespace {

class Protocols : public ShowFixture {
 protected:
  // A frame whose audio level slot asks for SetVolume(level * 0.78125 + 1).
  void Frame(DmxProtocol protocol, std::uint16_t universe, std::uint8_t audio) {
    const std::uint8_t values[] = {0, 0, 0, 1, 0, 0, audio};
    DmxFrame f;
    f.protocol = protocol;
    f.universe = universe;
    f.values = values;
    show->HandleFrame(f);
  }
  bool Acted() { return !Take().isEmpty(); }
};

TEST_F(Protocols, OnlyTheChosenProtocolsAndUniversesAct) {
  struct Case {
    const char* name;
    bool artNet, sacn;
    DmxProtocol protocol;
    std::uint16_t universe;
    bool acts;
  };
  const Case cases[] = {
      {"Art-Net frame, Art-Net chosen", true, false, DmxProtocol::ArtNet, 0, true},
      {"sACN frame, Art-Net chosen", true, false, DmxProtocol::Sacn, 5, false},
      {"sACN frame, sACN chosen", false, true, DmxProtocol::Sacn, 5, true},
      {"sACN frame of another universe", false, true, DmxProtocol::Sacn, 6, false},
      {"sACN frame on the Art-Net universe number", false, true, DmxProtocol::Sacn, 0, false},
      {"Art-Net frame, sACN chosen", false, true, DmxProtocol::ArtNet, 0, false},
      {"either, both chosen: Art-Net", true, true, DmxProtocol::ArtNet, 0, true},
      {"either, both chosen: sACN", true, true, DmxProtocol::Sacn, 5, true},
  };
  std::uint8_t audio = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show->SetProtocols(c.artNet, c.sacn, 5);
    Take();
    Frame(c.protocol, c.universe, ++audio);  // a new value each time, so any action shows
    EXPECT_EQ(Acted(), c.acts);
  }
}

TEST_F(Protocols, BannerFollowsTheLiveSourcesOfTheChosenProtocols) {
  show->SetProtocols(false, true, 5);
  show->CheckSignal();
  EXPECT_TRUE(view.noSignalVisible);
  Frame(DmxProtocol::Sacn, 5, 10);
  show->CheckSignal();
  EXPECT_FALSE(view.noSignalVisible);
  // The source terminated or went silent: no data at once, not five seconds later.
  show->SourceLost(DmxProtocol::Sacn);
  show->CheckSignal();
  EXPECT_TRUE(view.noSignalVisible);
  Frame(DmxProtocol::Sacn, 5, 11);
  show->CheckSignal();
  EXPECT_FALSE(view.noSignalVisible);

  // Both chosen: either protocol alive keeps the banner away.
  show->SetProtocols(true, true, 5);
  show->SourceLost(DmxProtocol::Sacn);
  Frame(DmxProtocol::ArtNet, 0, 12);
  clock->AdvanceMs(4000);
  show->CheckSignal();
  EXPECT_FALSE(view.noSignalVisible);
  clock->AdvanceMs(1001);
  show->CheckSignal();
  EXPECT_TRUE(view.noSignalVisible);
}

TEST_F(Protocols, StatusSaysWhatThePlayerDoesAndAnnouncesChanges) {
  Touch("7.mp4");
  int changes = 0;
  QObject::connect(show.get(), &Show::StatusChanged, [&] { ++changes; });
  EXPECT_EQ(show->Status(), "no data");
  Send(Slots(0, 0, 0, 255, 0, 0, 0));
  EXPECT_EQ(show->Status(), "idle");
  Send(Slots(7, 0, 0, 255, 0, 0, 0));
  EXPECT_EQ(show->Status(), "playing 7");
  Send(Slots(7, 255, 0, 255, 0, 0, 0));
  EXPECT_EQ(show->Status(), "paused 7");
  EXPECT_EQ(changes, 3);
  Send(Slots(7, 255, 0, 255, 0, 0, 0));  // nothing new
  EXPECT_EQ(changes, 3);
  clock->AdvanceMs(5001);
  show->CheckSignal();
  EXPECT_EQ(show->Status(), "no data");
  EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace kt::test
