// Micro-benchmarks of the datagram path: the program put together on the offscreen platform with
// the fake engine, its Art-Net input bound on loopback.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <vector>

#include "FakeEngine.h"
#include "app/Player.h"
#include "input/ArtDmx.h"

namespace {

using kt::test::FakeEngine;

QByteArray Frame(std::uint16_t universe, std::vector<std::uint8_t> values) {
  values.resize(kt::artnet::kMaxLength, 0);
  const auto bytes = kt::artnet::BuildArtDmx(universe, values);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// One player for every benchmark, listening on 127.0.0.1 at a port the system picks.
struct Rig {
  QTemporaryDir dir;
  kt::test::FakeEngineSlot slot;
  std::unique_ptr<kt::Player> player;
  std::atomic<long long> received{0};

  Rig() {
    QDir(dir.path()).mkpath("videos");
    QFile ini(dir.path() + "/kt.ini");
    if (ini.open(QIODevice::WriteOnly)) {
      ini.write("[an]\nbind=127.0.0.1\nport=0\nuniverse=0\nchannel=1\n");
    }
    ini.close();
    kt::PlayerOptions o;
    o.mediaDir = dir.path() + "/videos/";
    o.settingsPath = dir.path() + "/kt.ini";
    o.engineFactory = slot.Factory();
    o.errorBox = [](QWidget*, const QString&) {};
    player = std::make_unique<kt::Player>(std::move(o));
    player->RestartInput();  // bind now rather than a second from now
    player->ArtNet().Listener().SetReceiveObserver([this](qint64) { ++received; });
    // Video 0 (the idle image) selected once, so that later packets with 0 change nothing.
    Handle(Frame(0, {0, 0, 0, 255, 0, 0, 128}));
    Engine().calls.clear();
  }
  FakeEngine& Engine() { return *slot.engine; }
  // As a datagram read from the socket is handled.
  void Handle(const QByteArray& datagram) { player->ArtNet().HandleDatagram(datagram, {}); }
};

std::unique_ptr<Rig> rig;

Rig& R() {
  if (!rig) rig = std::make_unique<Rig>();
  return *rig;
}

// A packet of our universe whose values are those already acted on: only comparisons remain.
void BM_UnchangedDatagram(benchmark::State& state) {
  Rig& r = R();
  const QByteArray frame = Frame(0, {0, 0, 0, 255, 0, 0, 128});
  for (auto _ : state) r.Handle(frame);
  state.SetItemsProcessed(state.iterations());
  state.counters["engine_calls"] = static_cast<double>(r.Engine().calls.size());
  r.Engine().calls.clear();
}
BENCHMARK(BM_UnchangedDatagram);

void BM_OtherUniverseDatagram(benchmark::State& state) {
  Rig& r = R();
  const QByteArray frame = Frame(1, {9, 9, 9, 9, 9, 9, 9});
  for (auto _ : state) r.Handle(frame);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OtherUniverseDatagram);

// Batches of another universe's datagrams with one matching dimmer change behind them, sent on
// loopback; timed is the program's part only: from the socket to the engine call.
void BM_LoopbackDrain(benchmark::State& state) {
  Rig& r = R();
  const int batch = static_cast<int>(state.range(0));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(r.player->ArtNet().Listener().BoundPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    state.SkipWithError("cannot connect to the listener");
    return;
  }
  const QByteArray other = Frame(1, {9, 9, 9, 9, 9, 9, 9});
  const QByteArray dim[2] = {Frame(0, {0, 0, 0, 254, 0, 0, 128}),
                             Frame(0, {0, 0, 0, 255, 0, 0, 128})};
  const long long receivedBefore = r.received;
  long long lost = 0;
  // Carried over between runs so that each matching packet changes the dimmer (255 at first).
  static int turn = 1;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < batch; ++i) (void)send(fd, other.constData(), other.size(), 0);
    const QByteArray& matching = dim[turn ^= 1];
    (void)send(fd, matching.constData(), matching.size(), 0);
    r.Engine().calls.clear();
    state.ResumeTiming();
    QElapsedTimer deadline;
    deadline.start();
    while (r.Engine().calls.isEmpty() && deadline.elapsed() < 1000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (r.Engine().calls.isEmpty()) ++lost;
  }
  close(fd);
  state.SetItemsProcessed(r.received - receivedBefore);
  state.counters["lost_matching"] = static_cast<double>(lost);
}
BENCHMARK(BM_LoopbackDrain)->Arg(50)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
