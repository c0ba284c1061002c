// soak-desk: a scripted lighting desk for long runs of the player. It sends ArtDmx at a desk's
// rate for a set time and keeps every channel busy: a new clip every few seconds (now and then the
// idle image or a number without a file, often back to the clip before: a desk toggling between
// two cues), pauses, loop on and off, strobe bursts, dimmer, hue and
// audio sweeps, the next video slot (mostly the clip that really comes next, sometimes 0 or a
// wrong guess), and silences long enough to bring up the "No Art-Net data." banner.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QUdpSocket>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include "input/ArtDmx.h"

namespace {

using Channels = std::array<std::uint8_t, 8>;

struct Options {
  QHostAddress host{QHostAddress::LocalHost};
  std::uint16_t port = kt::artnet::kDefaultPort;
  double seconds = 600;
  double rate = 44;
  int clips = 4;
  double clipSeconds = 3.75;  // mean time between clip changes
  unsigned seed = 1;
  double repeat = 0;  // 0: one script for the whole run
  QString log;
};

struct Counts {
  long long clipChanges = 0;
  long long pauses = 0;
  long long loopChanges = 0;
  long long strobeBursts = 0;
  long long silences = 0;
  long long nextVideos = 0;
  Counts& operator+=(const Counts& o) {
    clipChanges += o.clipChanges;
    pauses += o.pauses;
    loopChanges += o.loopChanges;
    strobeBursts += o.strobeBursts;
    silences += o.silences;
    nextVideos += o.nextVideos;
    return *this;
  }
};

double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// What the desk does at each moment. Events are drawn from a seeded generator, so a run can be
// repeated; the log gets one line per event: wall-clock seconds, seconds from the start, event.
class Script {
 public:
  Script(int clips, double clipSeconds, unsigned seed, double seconds, std::FILE* log)
      : clips_(clips), clipSeconds_(clipSeconds), seconds_(seconds), rng_(seed), log_(log) {
    nextSilence_ = Uniform(20, 30);
  }

  // The channels to send at t seconds from the start; nothing while the desk is silent.
  std::optional<Channels> At(double t) {
    // A silence is whole or none: the run does not end inside one.
    if (t >= nextSilence_ && t + 7.5 < seconds_) {
      silenceEnd_ = t + Uniform(6, 7);
      nextSilence_ = silenceEnd_ + Uniform(30, 50);
      ++counts_.silences;
      Log(t, "silence until %.3f", silenceEnd_);
    }
    if (t < silenceEnd_) return std::nullopt;

    if (t >= nextClip_) NewClip(t);
    if (t >= nextLoopFlip_) {
      loop_ = !loop_;
      nextLoopFlip_ = t + Uniform(6, 14);
      ++counts_.loopChanges;
      Log(t, "loop %s", loop_ ? "on" : "off");
    }
    if (t >= nextStrobe_) {
      strobeEnd_ = t + Uniform(1.5, 3.5);
      strobeValue_ = static_cast<std::uint8_t>(Whole(10, 255));
      nextStrobe_ = strobeEnd_ + Uniform(10, 25);
      ++counts_.strobeBursts;
      Log(t, "strobe %d until %.3f", strobeValue_, strobeEnd_);
    }

    const bool paused = t >= pauseStart_ && t < pauseEnd_;
    const double phase = std::fmod(t / 7.0, 1.0);
    // Below 10 the strobe is off whatever the value, but a changed value is still acted on.
    const int strobeOff = static_cast<int>(t) % 3 * 4;
    return Channels{video_,
                    static_cast<std::uint8_t>(paused ? 200 : 0),
                    static_cast<std::uint8_t>(loop_ ? 0 : 200),
                    static_cast<std::uint8_t>(std::lround(255 * std::fabs(2 * phase - 1))),
                    static_cast<std::uint8_t>(t < strobeEnd_ ? strobeValue_ : strobeOff),
                    static_cast<std::uint8_t>(static_cast<long long>(t * 37) % 256),
                    static_cast<std::uint8_t>(static_cast<long long>(t * 51) % 256),
                    next_};
  }

  const Counts& Totals() const { return counts_; }

 private:
  // The clip after `current`, drawn ahead so that the next video slot can name it.
  int DrawClip(int current, int before) {
    const double r = Uniform(0, 1);
    if (r < 0.08) return 0;                      // the idle image
    if (r < 0.13) return clips_ + Whole(1, 10);  // no such file: the idle image too
    if (r < 0.43 && before >= 1 && before <= clips_ && before != current) return before;
    // Another clip than the one playing, when there is another.
    int next = Whole(1, clips_);
    if (next == current && clips_ > 1) next = (next + Whole(0, clips_ - 2)) % clips_ + 1;
    return next;
  }

  void NewClip(double t) {
    const int next = upcoming_ < 0 ? DrawClip(video_, 0) : upcoming_;
    const int before = video_;
    video_ = static_cast<std::uint8_t>(next);
    nextClip_ = t + Uniform(clipSeconds_ * 2 / 3, clipSeconds_ * 4 / 3);
    ++counts_.clipChanges;
    Log(t, "clip %d", next);
    upcoming_ = DrawClip(next, before);
    const double r = Uniform(0, 1);
    // Mostly right, sometimes left to the player's guess, sometimes wrong or without a file.
    next_ = static_cast<std::uint8_t>(r < 0.6 ? upcoming_ : r < 0.85 ? 0 : Whole(1, clips_ + 3));
    ++counts_.nextVideos;
    Log(t, "next video %d", static_cast<int>(next_));
    if (Uniform(0, 1) < 0.25) {
      pauseStart_ = t + Uniform(0.5, 1.5);
      pauseEnd_ = pauseStart_ + Uniform(1, 2.5);
      ++counts_.pauses;
      Log(t, "pause from %.3f until %.3f", pauseStart_, pauseEnd_);
    }
  }

  double Uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }
  int Whole(int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng_); }

  template <class... Args>
  void Log(double t, const char* format, Args... args) {
    if (log_ == nullptr) return;
    std::fprintf(log_, "%.3f %.3f ", WallSeconds(), t);
    std::fprintf(log_, format, args...);
    std::fputc('\n', log_);
    std::fflush(log_);
  }

  int clips_;
  double clipSeconds_;
  double seconds_;
  std::mt19937 rng_;
  std::FILE* log_;
  Counts counts_;
  std::uint8_t video_ = 0;
  std::uint8_t next_ = 0;  // the next video slot
  int upcoming_ = -1;      // the clip the next change selects, once drawn
  bool loop_ = true;
  double nextClip_ = 0;
  double nextLoopFlip_ = 8;
  double nextStrobe_ = 12;
  double nextSilence_ = 0;
  double silenceEnd_ = -1;
  double pauseStart_ = -1;
  double pauseEnd_ = -1;
  double strobeEnd_ = -1;
  std::uint8_t strobeValue_ = 10;
};

struct UsageError {
  QString message;
};

double Number(const QString& name, const QString& text, double min, double max) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < min || v > max) {
    throw UsageError{QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"")
                         .arg(name)
                         .arg(min)
                         .arg(max)
                         .arg(text)};
  }
  return v;
}

Options Parse(QCommandLineParser& parser, const QCoreApplication& app) {
  const QCommandLineOption host({"H", "host"}, "Destination IPv4 address (default 127.0.0.1).",
                                "addr");
  const QCommandLineOption port({"p", "port"}, "UDP port (default 6454).", "n");
  const QCommandLineOption seconds({"s", "seconds"}, "How long to run (default 600).", "sec");
  const QCommandLineOption rate({"r", "rate"}, "Packets per second (default 44).", "hz");
  const QCommandLineOption clips({"c", "clips"}, "Clips 1 to n in the media folder (default 4).",
                                 "n");
  const QCommandLineOption clipSeconds(
      "clip-seconds", "Mean time between clip changes (default 3.75; each drawn within a third).",
      "sec");
  const QCommandLineOption seed("seed", "Seed of the script (default 1).", "n");
  const QCommandLineOption repeat(
      "repeat",
      "Start the script over every SEC seconds (same seed): the player is then in the same states "
      "in each stretch, so that memory can be compared stretch by stretch (default: never).",
      "sec");
  const QCommandLineOption log({"l", "log"}, "Write one line per scripted event to FILE.", "FILE");
  parser.setApplicationDescription(
      "A scripted desk for long runs: universe 0, channels 1 to 8 (video play loop dimmer strobe "
      "hue audio next-video), a new clip every few seconds, pauses, loop changes, strobe bursts "
      "and "
      "silences of 6 to 7 s.");
  parser.addHelpOption();
  parser.addOptions({host, port, seconds, rate, clips, clipSeconds, seed, repeat, log});
  if (!parser.parse(app.arguments())) throw UsageError{parser.errorText()};
  Options o;
  if (parser.isSet("help")) return o;
  if (parser.isSet(host)) {
    o.host = QHostAddress(parser.value(host));
    if (o.host.protocol() != QAbstractSocket::IPv4Protocol) {
      throw UsageError{
          QStringLiteral("--host must be an IPv4 address, not \"%1\"").arg(parser.value(host))};
    }
  }
  if (parser.isSet(port))
    o.port = static_cast<std::uint16_t>(Number("--port", parser.value(port), 1, 65535));
  if (parser.isSet(seconds)) o.seconds = Number("--seconds", parser.value(seconds), 1, 1e7);
  if (parser.isSet(rate)) o.rate = Number("--rate", parser.value(rate), 1, 1000);
  if (parser.isSet(clips))
    o.clips = static_cast<int>(Number("--clips", parser.value(clips), 1, 200));
  if (parser.isSet(clipSeconds))
    o.clipSeconds = Number("--clip-seconds", parser.value(clipSeconds), 0.3, 3600);
  if (parser.isSet(seed))
    o.seed = static_cast<unsigned>(Number("--seed", parser.value(seed), 0, 4e9));
  if (parser.isSet(repeat)) o.repeat = Number("--repeat", parser.value(repeat), 30, 1e7);
  o.log = parser.value(log);
  return o;
}

int Run(const Options& o) {
  using Clock = std::chrono::steady_clock;
  std::FILE* log = nullptr;
  if (!o.log.isEmpty()) {
    log = std::fopen(QFile::encodeName(o.log).constData(), "w");
    if (log == nullptr) {
      std::fprintf(stderr, "soak-desk: cannot write %s\n", qPrintable(o.log));
      return 1;
    }
  }
  const double stretch = o.repeat > 0 ? std::min(o.repeat, o.seconds) : o.seconds;
  std::optional<Script> script;
  Counts totals;
  long long stretchNumber = -1;
  QUdpSocket socket;
  const std::chrono::duration<double> period(1.0 / o.rate);
  const auto start = Clock::now();
  long long sent = 0;
  long long failed = 0;
  for (long long n = 0;; ++n) {
    const double t = n / o.rate;
    if (t >= o.seconds) break;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * n));
    if (const auto k = static_cast<long long>(t / stretch); k != stretchNumber) {
      if (script) totals += script->Totals();
      stretchNumber = k;
      script.emplace(o.clips, o.clipSeconds, o.seed, stretch, log);
    }
    const std::optional<Channels> channels =
        script->At(t - static_cast<double>(stretchNumber) * stretch);
    if (!channels) continue;
    const auto packet =
        kt::artnet::BuildArtDmx(0, *channels, static_cast<std::uint8_t>(sent % 255 + 1));
    // A player that is not listening (yet, or any more) is the runner's to notice, not ours.
    if (socket.writeDatagram(reinterpret_cast<const char*>(packet.data()),
                             static_cast<qint64>(packet.size()), o.host, o.port) < 0) {
      ++failed;
    }
    ++sent;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (script) totals += script->Totals();
  const Counts& c = totals;
  std::printf(
      "soak-desk: sent %lld packets (%lld refused) in %.1f s to %s:%u; clip changes %lld, pauses "
      "%lld, loop changes %lld, strobe bursts %lld, silences %lld, next video changes %lld\n",
      sent, failed, elapsed, qPrintable(o.host.toString()), o.port, c.clipChanges, c.pauses,
      c.loopChanges, c.strobeBursts, c.silences, c.nextVideos);
  if (log != nullptr) std::fclose(log);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("soak-desk");
  QCommandLineParser parser;
  try {
    const Options options = Parse(parser, app);
    if (parser.isSet("help")) {
      std::fputs(qPrintable(parser.helpText()), stdout);
      return 0;
    }
    return Run(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "soak-desk: %s\nTry 'soak-desk --help'.\n", qPrintable(e.message));
    return 2;
  }
}
