#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

#include "FakeEngine.h"
#include "FakeView.h"
#include "ShowProbe.h"
#include "show/Show.h"

namespace kt::test {

// An ArtDmx datagram for `universe` whose channels start at 1 with `channels`.
QByteArray Dmx(std::uint16_t universe, std::vector<std::uint8_t> channels);
// Seven footprint slots at channel 1 of universe 0: video, play, loop, dimmer, strobe, hue, audio.
QByteArray Slots(std::uint8_t video, std::uint8_t play, std::uint8_t loop, std::uint8_t dimmer,
                 std::uint8_t strobe, std::uint8_t hue, std::uint8_t audio);

// Hands a datagram to the show as the Art-Net input would: malformed ones never reach it.
void Deliver(Show& show, const QByteArray& datagram);

// A started show with a fake engine and view, a manual clock and a temporary media folder. Needs
// only a QCoreApplication.
class ShowFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  void Touch(const QString& fileName);  // an empty file in the media folder
  QString Media(const QString& fileName) const { return mediaDir + fileName; }
  // The engine's calls since the last Take but the pre-roll lists, then forgets them.
  QStringList Take();
  // The pre-roll lists given to the engine since the last call, each as its paths joined by
  // spaces.
  QStringList TakePrerolls();
  ShowProbe P() { return ShowProbe{*show}; }
  FakeEngine& E() { return engine; }
  void Send(const QByteArray& datagram) { Deliver(*show, datagram); }
  bool AreaShown() const { return view.videoVisible; }

  QTemporaryDir dir;
  QString mediaDir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeEngine engine;
  FakeView view;
  CountingGate gate;
  std::unique_ptr<Show> show;
  QStringList prerolls;
};

}  // namespace kt::test
