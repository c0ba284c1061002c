// A datagram decoded as the Art-Net input does and handed to the show, with the tests' fake engine
// and view; a core application only, no platform. Input: the start channel and the universe as
// little-endian int32 (any value the settings file can hold), then the datagram.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "FakeEngine.h"
#include "FakeView.h"
#include "ShowProbe.h"
#include "input/ArtDmx.h"
#include "show/Show.h"

namespace {

using kt::ShowProbe;
using kt::test::FakeEngine;
using kt::test::FakeView;
using kt::test::ManualClock;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_datagram: invariant broken: %s\n", what);
  std::abort();
}

struct World {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<QTemporaryDir> dir;
  QString media;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeEngine engine;
  FakeView view;
  std::unique_ptr<kt::Show> show;
};

World* world = nullptr;

void Touch(const QString& path) {
  QFile f(path);
  Check(f.open(QIODevice::WriteOnly), "media file created");
}

// The state a started show has, so that each input is handled alike whatever came before.
void Reset(ShowProbe p) {
  p.CurrentVideo() = -1;
  p.Loop() = false;
  p.PauseRequested() = false;
  p.LastPauseState() = true;
  p.Dimmer() = 1;
  p.LastDimmer() = 0;
  p.Strobe() = 0;
  p.LastStrobe() = 255;
  p.StrobeDark() = true;
  p.StrobeTicks() = 0;
  p.Hue() = 0;
  p.LastHue() = 0;
  p.AudioLevel() = 0;
  p.LastAudioLevel() = 255;
  p.LastPacketTime() = 0;
}

std::int32_t Int32At(const std::uint8_t* data) {
  std::uint32_t v;
  std::memcpy(&v, data, sizeof v);
  return static_cast<std::int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world = new World;
  // libFuzzer's own arguments are not Qt's business.
  static int argc = 1;
  static char name[] = "fuzz_datagram";
  static char* argv[] = {name, nullptr};
  world->app = std::make_unique<QCoreApplication>(argc, argv);
  world->dir = std::make_unique<QTemporaryDir>();
  Check(world->dir->isValid(), "temporary folder");
  QDir(world->dir->path()).mkpath("videos");
  world->media = world->dir->path() + "/videos/";
  for (const char* name : {"1.mp4", "2.wmv", "nothing.jpg"}) Touch(world->media + name);

  world->show =
      std::make_unique<kt::Show>(world->engine, world->view, nullptr, world->clock, world->media);
  world->engine.events = world->show.get();
  world->show->Start();
  // No banner: only datagrams handed in here.
  world->show->SignalTimer().stop();
  Check(world->view.errors.isEmpty(), "the show starts without an error");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  World& w = *world;
  ShowProbe p{*w.show};
  Reset(p);
  const std::int32_t channel = Int32At(data);
  const std::int32_t universe = Int32At(data + 4);
  p.Channel() = channel;
  p.Universe() = universe;
  w.clock->AdvanceMs(1);
  w.engine.calls.clear();

  const QByteArray d(reinterpret_cast<const char*>(data + 8), static_cast<qsizetype>(size - 8));
  if (const auto packet = kt::artnet::ParseArtDmx(std::span(data + 8, size - 8))) {
    w.show->HandleFrame(packet->Frame());
  }
  w.show->StrobeTimer().stop();

  const auto byte = [&](qsizetype i) { return static_cast<std::uint8_t>(d[i]); };
  const bool accepted = d.size() >= 20 && std::memcmp(d.constData(), "Art-Net", 8) == 0 &&
                        byte(8) == 0x00 && byte(9) == 0x50 && byte(16) * 256 + byte(17) <= 512 &&
                        byte(15) * 256 + byte(14) == universe;
  Check(p.LastPacketTime() == (accepted ? w.clock->now : 0),
        "the time is stamped for exactly the accepted packets");
  Check(w.view.errors.isEmpty(), "the handler never reports an error");

  // The value of footprint slot n, if this packet carries it.
  const auto value = [&](int n) -> int {
    if (!accepted) return -1;
    const std::int64_t c = std::int64_t{channel} + n - 1;
    const std::int64_t length = byte(16) * 256 + byte(17);
    if (c < 1 || c > length || 17 + c >= d.size()) return -1;
    return byte(static_cast<qsizetype>(17 + c));
  };

  const QStringList& calls = w.engine.calls;
  if (const int v = value(1); v >= 0) {
    Check(p.CurrentVideo() == v, "slot 1 selects the video");
    const QString file = v == 1 ? "1.mp4" : v == 2 ? "2.wmv" : "nothing.jpg";
    Check(calls.contains("Play " + w.media + file), "the selected media is played");
  } else {
    Check(p.CurrentVideo() == -1, "no video selected without slot 1");
  }
  if (const int v = value(2); v >= 0) {
    Check(p.PauseRequested() == (v >= 127) && p.LastPauseState() == (v >= 127), "play/pause");
    Check(calls.contains("Resume") == (v < 127), "resumes on a change to play");
  } else {
    Check(!p.PauseRequested() && p.LastPauseState() && !calls.contains("Resume"),
          "play/pause kept");
  }
  Check(p.Loop() == (value(3) >= 0 && value(3) < 127), "loop");
  const auto stored = [&](int n, std::uint8_t field, std::uint8_t last, std::uint8_t start,
                          std::uint8_t lastStart) {
    const int v = value(n);
    return v >= 0 ? field == v && last == v : field == start && last == lastStart;
  };
  Check(stored(4, p.Dimmer(), p.LastDimmer(), 1, 0), "dimmer");
  Check(stored(5, p.Strobe(), p.LastStrobe(), 0, 255), "strobe");
  Check(stored(6, p.Hue(), p.LastHue(), 0, 0), "hue");
  Check(stored(7, p.AudioLevel(), p.LastAudioLevel(), 0, 255), "audio level");
  // Pause is already the last state acted on, and the fake engine fires no Playing event.
  Check(!calls.contains("Pause"), "no pause from a paused start");
  return 0;
}
