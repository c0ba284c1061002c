// qt_ticker: the floor for the strobe's timing. A bare Qt event loop with the player's 10 ms
// precise timer and the player's tick counting, printing "<monotonic ns> lit|dark" at each phase
// change until it is stopped.
//   qt_ticker STROBE

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int strobe = argc > 1 ? std::atoi(argv[1]) : 10;
  std::setvbuf(stdout, nullptr, _IOLBF, 4096);
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(10);
  bool dark = true;
  int ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    if (dark) {
      if (ticks <= (270 - strobe) / 5) return;
      dark = false;
    } else {
      if (ticks <= 3) return;
      dark = true;
    }
    ticks = 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::printf("%lld %s\n", static_cast<long long>(ns), dark ? "dark" : "lit");
  });
  timer.start();
  return app.exec();
}
