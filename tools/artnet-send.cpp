// artnet-send: sends ArtDmx packets from the command line, to drive the player without a desk.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QUdpSocket>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "input/ArtDmx.h"

namespace {

using kt::artnet::kMaxLength;

struct UsageError {
  QString message;
};

struct Options {
  QHostAddress host{QHostAddress::LocalHost};
  QString hostText = QStringLiteral("127.0.0.1");
  std::uint16_t port = kt::artnet::kDefaultPort;
  std::uint16_t universe = 0;
  int channel = 1;
  std::optional<int> length;
  std::vector<std::uint8_t> values;
  double rate = 0;  // 0: not given
  std::optional<long long> count;
  std::optional<double> duration;
  bool quiet = false;
};

long long ParseInteger(const QString& name, const QString& text, long long min, long long max) {
  bool ok = false;
  const long long v = text.trimmed().toLongLong(&ok, 10);
  if (!ok || v < min || v > max) {
    throw UsageError{QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                         .arg(name)
                         .arg(min)
                         .arg(max)
                         .arg(text)};
  }
  return v;
}

double ParsePositive(const QString& name, const QString& text, long long max) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v) || v <= 0 || v > static_cast<double>(max)) {
    throw UsageError{QStringLiteral("%1 must be a number above 0 and at most %2, not \"%3\"")
                         .arg(name)
                         .arg(max)
                         .arg(text)};
  }
  return v;
}

QHostAddress Resolve(const QString& text) {
  QHostAddress address(text);
  if (!address.isNull()) return address;
  const QHostInfo info = QHostInfo::fromName(text);
  for (const QHostAddress& a : info.addresses()) {
    if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
  }
  if (!info.addresses().isEmpty()) return info.addresses().first();
  throw UsageError{QStringLiteral("unknown host \"%1\"").arg(text)};
}

Options Parse(QCommandLineParser& parser, const QCoreApplication& app) {
  const QCommandLineOption host({"H", "host"},
                                "Destination address or name; a broadcast address "
                                "such as 127.255.255.255 is allowed (default 127.0.0.1).",
                                "addr");
  const QCommandLineOption port({"p", "port"}, "UDP port (default 6454).", "n");
  const QCommandLineOption universe({"u", "universe"},
                                    "Universe, Net x 256 + SubUni, 0 to 65535 (default 0).", "n");
  const QCommandLineOption channel({"c", "channel"},
                                   "DMX channel of the first value, 1 to 512 (default 1).", "n");
  const QCommandLineOption length(
      {"l", "length"},
      "DMX Length field, 0 to 512 (default: up to the last value, made even, at least 2). "
      "Values past it are still in the datagram but outside Length.",
      "n");
  const QCommandLineOption rate({"r", "rate"},
                                "Packets per second when sending repeatedly (default 10).", "hz");
  const QCommandLineOption count({"n", "count"}, "Send n packets (default 1).", "n");
  const QCommandLineOption duration({"d", "duration"}, "Send for sec seconds.", "sec");
  const QCommandLineOption quiet({"q", "quiet"}, "Print nothing on success.");
  parser.setApplicationDescription(
      "Sends ArtDmx packets, to drive the player without a lighting desk.\n"
      "The values go to consecutive channels from --channel; from the player's start\n"
      "channel they are: video play loop dimmer strobe hue audio.\n"
      "Example: artnet-send 1 0 0 255 0 0 200  (video 1, playing, looping, full light)");
  parser.addHelpOption();
  parser.addOptions({host, port, universe, channel, length, rate, count, duration, quiet});
  parser.addPositionalArgument("values", "Slot values, 0 to 255.", "[value...]");
  if (!parser.parse(app.arguments())) throw UsageError{parser.errorText()};
  if (parser.isSet("help")) return {};

  Options o;
  if (parser.isSet(host)) {
    o.hostText = parser.value(host);
    o.host = Resolve(o.hostText);
  }
  if (parser.isSet(port)) o.port = ParseInteger("--port", parser.value(port), 1, 65535);
  if (parser.isSet(universe)) {
    o.universe = ParseInteger("--universe", parser.value(universe), 0, 65535);
  }
  if (parser.isSet(channel)) {
    o.channel = ParseInteger("--channel", parser.value(channel), 1, kMaxLength);
  }
  if (parser.isSet(length)) {
    o.length = ParseInteger("--length", parser.value(length), 0, kMaxLength);
  }
  for (const QString& v : parser.positionalArguments()) {
    o.values.push_back(ParseInteger("a slot value", v, 0, 255));
  }
  if (o.values.empty() && !o.length) {
    throw UsageError{"no slot values given (or give --length to send zeros)"};
  }
  const long long last = o.channel + static_cast<long long>(o.values.size()) - 1;
  if (last > kMaxLength) {
    throw UsageError{QStringLiteral("%1 values from channel %2 run past channel %3")
                         .arg(o.values.size())
                         .arg(o.channel)
                         .arg(kMaxLength)};
  }
  if (parser.isSet(count) && parser.isSet(duration)) {
    throw UsageError{"give --count or --duration, not both"};
  }
  if (parser.isSet(count)) o.count = ParseInteger("--count", parser.value(count), 1, 1000000000);
  if (parser.isSet(duration)) {
    o.duration = ParsePositive("--duration", parser.value(duration), 1000000);
  }
  if (parser.isSet(rate)) {
    o.rate = ParsePositive("--rate", parser.value(rate), 1000);
    if (!o.count && !o.duration) throw UsageError{"--rate needs --count or --duration"};
  }
  o.quiet = parser.isSet(quiet);
  return o;
}

// The DMX data from channel 1 to the end of the datagram, and the Length to announce.
std::vector<std::uint8_t> Build(const Options& o, std::uint8_t sequence) {
  const int covered = o.channel + static_cast<int>(o.values.size()) - 1;
  int announced = o.length.value_or(std::max(2, covered + covered % 2));
  std::vector<std::uint8_t> data(std::max(announced, covered), 0);
  std::copy(o.values.begin(), o.values.end(), data.begin() + (o.channel - 1));
  std::vector<std::uint8_t> packet = kt::artnet::BuildArtDmx(o.universe, data, sequence);
  packet[16] = static_cast<std::uint8_t>(announced >> 8);
  packet[17] = static_cast<std::uint8_t>(announced & 0xff);
  return packet;
}

int Send(const Options& o) {
  using Clock = std::chrono::steady_clock;
  QUdpSocket socket;
  // Qt sets SO_BROADCAST on its UDP sockets, so broadcast addresses need nothing more.
  const double rate = o.rate > 0 ? o.rate : 10;
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto start = Clock::now();
  long long sent = 0;
  for (;;) {
    if (o.count && sent >= *o.count) break;
    const auto due = start + std::chrono::duration_cast<Clock::duration>(period * sent);
    if (o.duration && due - start >= std::chrono::duration<double>(*o.duration)) break;
    if (!o.count && !o.duration && sent == 1) break;
    std::this_thread::sleep_until(due);
    // Sequence 0 means "not sequenced"; a stream counts 1 to 255 and round again.
    const auto sequence = static_cast<std::uint8_t>(sent % 255 + 1);
    const std::vector<std::uint8_t> packet = Build(o, sequence);
    const qint64 n = socket.writeDatagram(reinterpret_cast<const char*>(packet.data()),
                                          static_cast<qint64>(packet.size()), o.host, o.port);
    // Nobody listening (yet) is no reason to stop a stream.
    if (n < 0 && socket.error() != QAbstractSocket::ConnectionRefusedError) {
      std::fprintf(stderr, "artnet-send: cannot send to %s:%u: %s\n", qPrintable(o.hostText),
                   o.port, qPrintable(socket.errorString()));
      return 1;
    }
    ++sent;
  }
  if (!o.quiet) {
    const std::vector<std::uint8_t> packet = Build(o, 0);
    std::printf("artnet-send: sent %lld packet%s of %zu bytes to %s:%u, universe %u, Length %u\n",
                sent, sent == 1 ? "" : "s", packet.size(), qPrintable(o.hostText), o.port,
                o.universe, packet[16] * 256u + packet[17]);
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("artnet-send");
  QCommandLineParser parser;
  try {
    const Options options = Parse(parser, app);
    if (parser.isSet("help")) {
      std::fputs(qPrintable(parser.helpText()), stdout);
      return 0;
    }
    return Send(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "artnet-send: %s\nTry 'artnet-send --help'.\n", qPrintable(e.message));
    return 2;
  }
}
