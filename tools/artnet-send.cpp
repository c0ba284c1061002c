// artnet-send: sends ArtDmx or sACN packets from the command line, to drive the player without a
// desk, and ArtTimeCode, to run a chasing player without a time code source; and lists the
// Art-Net nodes that answer a poll, to check a network without one.

#include <netinet/in.h>
#include <sys/socket.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "input/ArtDmx.h"
#include "input/ArtNetNode.h"
#include "input/ArtTimeCode.h"
#include "input/Sacn.h"

namespace {

using kt::artnet::kMaxLength;

// Turns a command line into UDP traffic. Parse checks the arguments and fills an Options, and main
// hands that to Send, SendSacn, SendTimeCode or Poll, whose return value is the exit status. The
// three senders share Stream, which keeps the schedule, writes the datagrams and calls back for
// the bytes of packet n and for a sync packet to follow it. A bad argument travels as a UsageError
// to main and ends with status 2, while socket failures are printed where they happen and give 1.
// Signals set one flag, which Stream heeds when its caller asks for that.
struct UsageError {
  QString message;
};

enum class Mode { ArtDmx, Sacn, Poll, TimeCode };

// The defaults are those of ArtDmx; Parse replaces port, universe and host for sACN. An empty
// optional means the option was not given, which differs from zero: --length 0 is a valid request,
// while no length has it worked out from the values.
struct Options {
  Mode mode = Mode::ArtDmx;
  QHostAddress host{QHostAddress::LocalHost};
  QString hostText = QStringLiteral("127.0.0.1");
  bool hostGiven = false;
  std::uint16_t port = kt::artnet::kDefaultPort;
  std::uint16_t universe = 0;
  int channel = 1;
  std::optional<int> length;
  std::vector<std::uint8_t> values;
  double rate = 0;  // 0: not given
  // At most one of count and duration is set, which Parse enforces. With neither, Stream sends a
  // single packet.
  std::optional<long long> count;
  std::optional<double> duration;
  bool quiet = false;
  // sACN
  std::uint8_t priority = kt::sacn::kDefaultPriority;
  QByteArray sourceName;
  std::optional<QHostAddress> interface;
  bool terminate = true;
  // ArtDmx: an ArtSync after each packet. sacn: the synchronization address (0: none), with a
  // sync packet there after each data packet.
  bool artSync = false;
  std::uint16_t syncAddress = 0;
  bool forceSync = false;
  // Poll
  QHostAddress bind{QHostAddress::AnyIPv4};
  int waitMs = 3000;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> target;
  // Time code: the first code; the rest follow it a frame apart, each as its frame begins.
  kt::artnet::TimeCode timeCode;
};

// Both limits are inclusive. Callers narrow the result to 8 or 16 bits without a further check, so
// the limits they pass must fit the target type. Text that is empty, has trailing letters or
// overflows a long long clears ok and is refused like a value out of range.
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

// An address in digits is taken as it is, without a lookup. A name is looked up, which blocks
// until the answer comes; its first IPv4 address is preferred, and another family is used when
// there is none.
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

// An IPv4 address of this machine, given as digits.
QHostAddress LocalAddress(const QString& name, const QString& text, bool anyAllowed) {
  const QHostAddress address(text.trimmed());
  if (address.protocol() != QAbstractSocket::IPv4Protocol) {
    throw UsageError{QStringLiteral("%1 must be an IPv4 address such as 192.168.1.10, not \"%2\"")
                         .arg(name, text)};
  }
  if (anyAllowed && address == QHostAddress(QHostAddress::AnyIPv4)) return address;
  // All of 127.0.0.0/8 is this machine's, though only 127.0.0.1 is listed.
  if (!address.isLoopback() && !QNetworkInterface::allAddresses().contains(address)) {
    throw UsageError{
        QStringLiteral("%1 %2 is not an address of this machine").arg(name, address.toString())};
  }
  return address;
}

std::pair<std::uint16_t, std::uint16_t> ParseTarget(const QString& text) {
  // A single number gives a list of one, whose first and last entry are the same, so "5" means 5
  // to 5. "1-2-3" has too many parts, and "-5" fails because its first part is empty.
  const QStringList ends = text.split('-');
  if (ends.size() > 2) {
    throw UsageError{QStringLiteral("--target must be LO-HI, not \"%1\"").arg(text)};
  }
  const auto lo =
      static_cast<std::uint16_t>(ParseInteger("--target", ends[0], 0, kt::artnet::kMaxPortAddress));
  const auto hi = static_cast<std::uint16_t>(
      ParseInteger("--target", ends.back(), 0, kt::artnet::kMaxPortAddress));
  if (lo > hi) throw UsageError{QStringLiteral("--target %1 runs backwards").arg(text)};
  return {lo, hi};
}

// A source keeps its CID across runs, so the same name is the same source to a receiver.
kt::sacn::Cid CidFor(const QByteArray& sourceName) {
  // The namespace and the name are all that a version 5 UUID depends on. Changing this constant
  // would turn every source name into a new source for receivers that still follow the old CID.
  static const QUuid kNamespace("{6f1f4c1e-3b0e-4d52-9a57-6b742d73656e}");
  const QByteArray bytes = QUuid::createUuidV5(kNamespace, sourceName).toRfc4122();
  kt::sacn::Cid cid{};
  std::copy(bytes.begin(), bytes.end(), cid.begin());
  return cid;
}

QString CidText(const kt::sacn::Cid& cid) {
  return QUuid::fromRfc4122(QByteArrayView(cid.data(), cid.size())).toString(QUuid::WithoutBraces);
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Sacn:
      return "sacn";
    case Mode::Poll:
      return "poll";
    case Mode::TimeCode:
      return "timecode";
    case Mode::ArtDmx:
      break;
  }
  return "ArtDmx";
}

kt::artnet::TimeCodeType ParseType(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t == "film") return kt::artnet::TimeCodeType::Film;
  if (t == "ebu") return kt::artnet::TimeCodeType::Ebu;
  if (t == "df") return kt::artnet::TimeCodeType::DropFrame;
  if (t == "smpte") return kt::artnet::TimeCodeType::Smpte;
  throw UsageError{QStringLiteral("--type must be film, ebu, df or smpte, not \"%1\"").arg(text)};
}

// HH:MM:SS:FF (or HH:MM:SS;FF), each field in range for the type.
kt::artnet::TimeCode ParseTimeCode(const QString& text, kt::artnet::TimeCodeType type,
                                   std::uint8_t stream) {
  // The semicolon is just another separator here; the type comes from --type. "01:00:00;10"
  // without that option is therefore still an EBU code.
  const QStringList parts = QString(text).replace(';', ':').split(':');
  if (parts.size() != 4) {
    throw UsageError{QStringLiteral("a time code is HH:MM:SS:FF, not \"%1\"").arg(text)};
  }
  kt::artnet::TimeCode code;
  code.type = type;
  code.streamId = stream;
  code.hours = static_cast<std::uint8_t>(ParseInteger("the hours", parts[0], 0, 23));
  code.minutes = static_cast<std::uint8_t>(ParseInteger("the minutes", parts[1], 0, 59));
  code.seconds = static_cast<std::uint8_t>(ParseInteger("the seconds", parts[2], 0, 59));
  // The limit follows the type: EBU has 25 frames, so 24 is the last one accepted and 00:00:00:25
  // is refused.
  code.frames = static_cast<std::uint8_t>(
      ParseInteger("the frames", parts[3], 0, kt::artnet::NominalFrames(type) - 1));
  return code;
}

// Frames a second as they run (drop frame: 29.97).
double FrameRate(kt::artnet::TimeCodeType type) {
  // Drop frame codes count to 30 but run at 30000/1001 a second. Sent at a full 30, the stream
  // would gain 30 frames on the clock every 1001 seconds.
  return type == kt::artnet::TimeCodeType::DropFrame ? 30000.0 / 1001.0
                                                     : kt::artnet::NominalFrames(type);
}

// The order matters: the mode word is taken first, then options that belong to another mode are
// refused, then the mode's defaults are set, and only then are given values read over them. Time
// code and poll return early; what follows their blocks is for ArtDmx and sACN.
Options Parse(QCommandLineParser& parser, const QCoreApplication& app) {
  const QCommandLineOption host(
      {"H", "host"},
      "Destination address or name. ArtDmx: default 127.0.0.1; a broadcast address such as "
      "127.255.255.255 is allowed. sacn: unicast to this address instead of multicast. "
      "poll: a node's address or a network's broadcast address (default: the broadcast address "
      "of each network of this machine, or of --bind's).",
      "addr");
  const QCommandLineOption port(
      {"p", "port"}, "UDP port to send to (default 6454; sacn: 5568, multicast too).", "n");
  const QCommandLineOption universe({"u", "universe"},
                                    "Universe. ArtDmx: Net x 256 + SubUni, 0 to 65535 (default "
                                    "0). sacn: 1 to 63999 (default 1).",
                                    "n");
  const QCommandLineOption channel({"c", "channel"},
                                   "DMX channel of the first value, 1 to 512 (default 1).", "n");
  const QCommandLineOption length(
      {"l", "length"},
      "ArtDmx: Length field, 0 to 512 (default: up to the last value, made even, at least 2); "
      "values past it are still in the datagram but outside Length. sacn: slots in the packet, "
      "0 to 512 (default: up to the last value); values past it are left out.",
      "n");
  const QCommandLineOption rate({"r", "rate"},
                                "Packets per second when sending repeatedly (default 10).", "hz");
  const QCommandLineOption count({"n", "count"}, "Send n packets (default 1).", "n");
  const QCommandLineOption duration({"d", "duration"}, "Send for sec seconds.", "sec");
  const QCommandLineOption quiet({"q", "quiet"},
                                 "Print nothing on success (poll: only the nodes' lines).");
  const QCommandLineOption priority({"P", "priority"}, "sacn: priority, 0 to 200 (default 100).",
                                    "n");
  const QCommandLineOption sourceName(
      {"s", "source-name"},
      "sacn: source name, at most 63 bytes (default \"artnet-send on HOST\"); the CID is derived "
      "from it, so the same name is the same source.",
      "name");
  const QCommandLineOption interface(
      {"i", "interface"},
      "sacn: send from this address of this machine; multicast leaves by its interface "
      "(default: the system's route for multicast, usually the default route's interface).",
      "addr");
  const QCommandLineOption noTerminate(
      "no-terminate",
      "sacn: end without the three stream-terminated packets (the source then "
      "times out at the receiver after 2.5 s).");
  const QCommandLineOption bind({"b", "bind"},
                                "poll: address of this machine to poll from and to hear the "
                                "replies on, at UDP port 6454 (default 0.0.0.0: every address).",
                                "addr");
  const QCommandLineOption wait(
      {"w", "wait"}, "poll: listen for replies for ms milliseconds (default 3000).", "ms");
  const QCommandLineOption target(
      {"t", "target"},
      "poll: targeted poll, only nodes listening to a Port-Address from LO to HI (0 to 32767) "
      "answer.",
      "LO-HI");
  parser.setApplicationDescription(
      "Sends ArtDmx or sACN (E1.31) packets, to drive the player without a lighting desk, or\n"
      "lists the Art-Net nodes that answer a poll.\n"
      "\n"
      "  artnet-send [options] value...       ArtDmx (Art-Net)\n"
      "  artnet-send sacn [options] value...  sACN data, multicast to 239.255.hi.lo or --host\n"
      "  artnet-send poll [options]           ArtPoll; one line for each node that answers\n"
      "  artnet-send timecode [options] [HH:MM:SS:FF]\n"
      "                                       ArtTimeCode from that code (default 00:00:00:00),\n"
      "                                       the next each frame with --count or --duration\n"
      "\n"
      "The values go to consecutive channels from --channel; from the player's start\n"
      "channel they are: video play loop dimmer strobe hue audio.\n"
      "Example: artnet-send 1 0 0 255 0 0 200  (video 1, playing, looping, full light)\n"
      "A sACN run ends with three stream-terminated packets, even on Ctrl-C.\n"
      "Exit status: 0 done (poll: a node answered), 1 a socket failed (poll: or nobody\n"
      "answered), 2 bad arguments.");
  parser.addHelpOption();
  const QCommandLineOption sync(
      "sync",
      "ArtDmx: send an ArtSync after each packet, as a desk in synchronous mode does: nodes act "
      "on their data at the ArtSync.");
  const QCommandLineOption syncAddress(
      "sync-address",
      "sacn: the synchronization universe, 1 to 63999: data packets name it and a sync packet "
      "follows each one there (multicast to its group, or to --host).",
      "n");
  const QCommandLineOption forceSync(
      "force-sync",
      "sacn: set Force_Synchronization: receivers wait for sync packets even when "
      "they stop.");
  const QCommandLineOption type(
      "type",
      "timecode: film (24 fps), ebu (25), df (29.97 drop frame) or smpte (30); default ebu.",
      "type");
  const QCommandLineOption stream("stream", "timecode: the stream ID, 0 to 255 (default 0).", "n");
  parser.addOptions({host,     port,   universe, channel,     length,    rate,        count,
                     duration, quiet,  priority, sourceName,  interface, noTerminate, bind,
                     wait,     target, sync,     syncAddress, forceSync, type,        stream});
  parser.addPositionalArgument("mode", "sacn, poll or timecode; ArtDmx when left out.",
                               "[sacn|poll|timecode]");
  parser.addPositionalArgument("values", "Slot values, 0 to 255.", "[value...]");
  // parse() reports a bad option and leaves the rest to us, so it ends like the other usage errors
  // with status 2. process() would print and exit by itself.
  if (!parser.parse(app.arguments())) throw UsageError{parser.errorText()};
  // Leaves before the checks below, so help works without slot values or beside options that do
  // not go together. An option the parser does not know has already failed above.
  if (parser.isSet("help")) return {};

  Options o;
  QStringList positional = parser.positionalArguments();
  // The mode word counts only as the first positional argument, and it is removed so that what
  // remains is values or a time code. Anywhere later it would be read as a slot value and refused.
  if (!positional.isEmpty() &&
      (positional[0] == "sacn" || positional[0] == "poll" || positional[0] == "timecode")) {
    const QString mode = positional.takeFirst();
    o.mode = mode == "sacn" ? Mode::Sacn : mode == "poll" ? Mode::Poll : Mode::TimeCode;
  }
  // Refuses an option that the chosen mode would otherwise ignore in silence. It reads o.mode
  // through the reference, so the mode must be settled before the first call. The last of an
  // option's names is its long one, which the message shows.
  const auto onlyFor = [&](const QCommandLineOption& option, Mode mode) {
    if (parser.isSet(option) && o.mode != mode) {
      throw UsageError{QStringLiteral("--%1 is for %2 mode, not %3")
                           .arg(option.names().last(), ModeName(mode), ModeName(o.mode))};
    }
  };
  for (const QCommandLineOption* option :
       {&priority, &sourceName, &interface, &noTerminate, &syncAddress, &forceSync}) {
    onlyFor(*option, Mode::Sacn);
  }
  onlyFor(sync, Mode::ArtDmx);
  onlyFor(type, Mode::TimeCode);
  onlyFor(stream, Mode::TimeCode);
  o.artSync = parser.isSet(sync);
  if (parser.isSet(syncAddress)) {
    o.syncAddress =
        static_cast<std::uint16_t>(ParseInteger("--sync-address", parser.value(syncAddress),
                                                kt::sacn::kMinUniverse, kt::sacn::kMaxUniverse));
  }
  o.forceSync = parser.isSet(forceSync);
  // Zero stands for no synchronization address, and the accepted range starts at kMinUniverse, so
  // this test cannot mistake a given address for a missing one.
  if (o.forceSync && o.syncAddress == 0) throw UsageError{"--force-sync needs --sync-address"};
  for (const QCommandLineOption* option : {&bind, &wait, &target}) onlyFor(*option, Mode::Poll);
  if (o.mode == Mode::Poll) {
    for (const QCommandLineOption* option :
         {&universe, &channel, &length, &rate, &count, &duration}) {
      if (parser.isSet(*option)) {
        throw UsageError{QStringLiteral("--%1 is not for poll mode").arg(option->names().last())};
      }
    }
    if (!positional.isEmpty()) throw UsageError{"poll takes no values"};
  }

  if (parser.isSet(host)) {
    o.hostText = parser.value(host);
    o.host = Resolve(o.hostText);
    o.hostGiven = true;
  }
  // Has to stand before --port and --universe are read; placed after them, these defaults would
  // overwrite what the user gave.
  if (o.mode == Mode::Sacn) {
    o.port = kt::sacn::kPort;
    o.universe = kt::sacn::kMinUniverse;
  }
  if (parser.isSet(port)) o.port = ParseInteger("--port", parser.value(port), 1, 65535);
  o.quiet = parser.isSet(quiet);

  // This branch returns before the shared checks further down, so it has its own reading of
  // --count and --duration. A change to their rules has to be made in both places.
  if (o.mode == Mode::TimeCode) {
    for (const QCommandLineOption* option : {&universe, &channel, &length, &rate}) {
      if (parser.isSet(*option)) {
        throw UsageError{
            QStringLiteral("--%1 is not for timecode mode").arg(option->names().last())};
      }
    }
    if (positional.size() > 1) throw UsageError{"timecode takes one time code at most"};
    const auto t =
        parser.isSet(type) ? ParseType(parser.value(type)) : kt::artnet::TimeCodeType::Ebu;
    const auto id =
        parser.isSet(stream)
            ? static_cast<std::uint8_t>(ParseInteger("--stream", parser.value(stream), 0, 255))
            : std::uint8_t{0};
    o.timeCode = ParseTimeCode(positional.isEmpty() ? "00:00:00:00" : positional[0], t, id);
    if (parser.isSet(count) && parser.isSet(duration)) {
      throw UsageError{"give --count or --duration, not both"};
    }
    if (parser.isSet(count)) o.count = ParseInteger("--count", parser.value(count), 1, 1000000000);
    if (parser.isSet(duration)) {
      o.duration = ParsePositive("--duration", parser.value(duration), 1000000);
    }
    // The rate comes from the type, which is why --rate is refused above: each step of Stream then
    // lasts one frame.
    o.rate = FrameRate(t);
    return o;
  }

  if (o.mode == Mode::Poll) {
    if (o.host == QHostAddress(QHostAddress::Broadcast)) {
      throw UsageError{
          "255.255.255.255 leaves by the default route's interface only; give the network's "
          "broadcast address (such as 192.168.1.255) or a node's address"};
    }
    if (parser.isSet(bind)) o.bind = LocalAddress("--bind", parser.value(bind), true);
    if (parser.isSet(wait)) o.waitMs = ParseInteger("--wait", parser.value(wait), 1, 600000);
    if (parser.isSet(target)) o.target = ParseTarget(parser.value(target));
    return o;
  }

  if (parser.isSet(universe)) {
    o.universe = o.mode == Mode::Sacn
                     ? ParseInteger("--universe", parser.value(universe), kt::sacn::kMinUniverse,
                                    kt::sacn::kMaxUniverse)
                     : ParseInteger("--universe", parser.value(universe), 0, 65535);
  }
  if (parser.isSet(channel)) {
    o.channel = ParseInteger("--channel", parser.value(channel), 1, kMaxLength);
  }
  if (parser.isSet(length)) {
    o.length = ParseInteger("--length", parser.value(length), 0, kMaxLength);
  }
  for (const QString& v : positional) {
    o.values.push_back(ParseInteger("a slot value", v, 0, 255));
  }
  // --length alone is enough, and sends zeros. Without values or a length there is nothing to say
  // how many slots are meant.
  if (o.values.empty() && !o.length) {
    throw UsageError{"no slot values given (or give --length to send zeros)"};
  }
  // The channel of the last value: three values from channel 510 end at 512 and pass, four would
  // end at 513 and are refused. Build and SacnSlots rely on this limit when they size their
  // buffers.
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
    // Without a count or duration one packet goes out, and a rate would have no effect on it.
    if (!o.count && !o.duration) throw UsageError{"--rate needs --count or --duration"};
  }

  if (o.mode == Mode::Sacn) {
    if (parser.isSet(priority)) {
      o.priority = ParseInteger("--priority", parser.value(priority), 0, kt::sacn::kMaxPriority);
    }
    o.sourceName =
        parser.isSet(sourceName)
            ? parser.value(sourceName).toUtf8()
            : QStringLiteral("artnet-send on %1").arg(QHostInfo::localHostName()).toUtf8();
    // The limit is in UTF-8 bytes, not characters, so a name with accents reaches it sooner. One
    // byte of the field is kept for the terminating zero, hence a size equal to the field is
    // already too long.
    if (o.sourceName.isEmpty() ||
        o.sourceName.size() >= static_cast<qsizetype>(kt::sacn::kSourceNameField)) {
      throw UsageError{QStringLiteral("--source-name must have 1 to %1 bytes, not %2")
                           .arg(kt::sacn::kSourceNameField - 1)
                           .arg(o.sourceName.size())};
    }
    if (parser.isSet(interface)) {
      o.interface = LocalAddress("--interface", parser.value(interface), false);
    }
    o.terminate = !parser.isSet(noTerminate);
    // Runs after --universe has been read, because the group is derived from it: universe 258 is 1
    // x 256 + 2, so the group's last two bytes are 1 and 2. With --host the data goes to that
    // address instead.
    if (!o.hostGiven) {
      o.host = QHostAddress(kt::sacn::MulticastGroup(o.universe));
      o.hostText = o.host.toString();
    }
  }
  return o;
}

// The DMX data from channel 1 to the end of the datagram, and the Length to announce.
std::vector<std::uint8_t> Build(const Options& o, std::uint8_t sequence) {
  // The last channel that holds a value; with no values it is the channel before --channel. Values
  // on channels 1 to 7 give 7, and the announced Length is rounded up to 8; a single value on
  // channel 1 gives 2.
  const int covered = o.channel + static_cast<int>(o.values.size()) - 1;
  int announced = o.length.value_or(std::max(2, covered + covered % 2));
  // Sized for the larger of the two, so the copy below fits even when --length is shorter than the
  // values. Seven values with --length 4 make seven data bytes and a Length of 4; channels without
  // a value are zero.
  std::vector<std::uint8_t> data(std::max(announced, covered), 0);
  std::copy(o.values.begin(), o.values.end(), data.begin() + (o.channel - 1));
  std::vector<std::uint8_t> packet = kt::artnet::BuildArtDmx(o.universe, data, sequence);
  // Replaces the Length that BuildArtDmx wrote for the whole data. The field is two bytes with the
  // high one first: 512 becomes 2 and 0.
  packet[16] = static_cast<std::uint8_t>(announced >> 8);
  packet[17] = static_cast<std::uint8_t>(announced & 0xff);
  return packet;
}

std::vector<std::uint8_t> SacnSlots(const Options& o) {
  const int covered = o.channel + static_cast<int>(o.values.size()) - 1;
  // The buffer first has room for all values and is cut or kept at the requested length after the
  // copy; sizing it to the length at once would let the copy run past its end. Seven values with
  // length 4 keep four slots, with length 10 they are followed by three zeros. Unlike ArtDmx, an
  // odd count stays odd.
  std::vector<std::uint8_t> dmx(std::max(covered, o.length.value_or(0)), 0);
  std::copy(o.values.begin(), o.values.end(), dmx.begin() + (o.channel - 1));
  dmx.resize(o.length.value_or(covered));
  return dmx;
}

// Data packets and the stream-terminated ones at the end both come from here and differ in the
// flag and the sequence number. The slots are passed as a view, so dmx has to live until the bytes
// have been built.
std::vector<std::uint8_t> BuildSacn(const Options& o, const kt::sacn::Cid& cid,
                                    std::span<const std::uint8_t> dmx, std::uint8_t sequence,
                                    bool terminated) {
  kt::sacn::SacnPacket p;
  p.cid = cid;
  p.sourceName = std::string_view(o.sourceName.constData(), o.sourceName.size());
  p.priority = o.priority;
  p.sequence = sequence;
  p.terminated = terminated;
  p.universe = o.universe;
  p.syncAddress = o.syncAddress;
  p.forceSync = o.forceSync;
  p.values = dmx;
  return kt::sacn::BuildSacn(p);
}

// Written by the signal handler and read by the sending loop, hence atomic. Nothing resets it,
// which suits a process that makes one run.
std::atomic<bool> interrupted{false};

// Setting the flag is all that happens in the handler; printing or sending is not allowed in one.
// It also replaces the default action, so the sender gets to finish its run and print its summary.
void Interrupt(int) {
  interrupted = true;
}

// A datagram sent right after each packet (a sync packet), and where to.
struct FollowUp {
  std::vector<std::uint8_t> bytes;
  QHostAddress host;
};

// Sends packet(n) on schedule, each followed by `after` when given; returns how many went out,
// or -1 when the socket failed.
template <typename Packet>
long long Stream(const Options& o, QUdpSocket& socket, bool stopOnSignal, Packet packet,
                 const std::function<std::optional<FollowUp>(long long)>& after = {}) {
  using Clock = std::chrono::steady_clock;
  // Zero means that --rate was not given. Time code runs arrive with their frame rate already set.
  const double rate = o.rate > 0 ? o.rate : 10;
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto start = Clock::now();
  long long sent = 0;
  for (;;) {
    if (o.count && sent >= *o.count) break;
    // Each due time is counted from the start, not from the packet before, so sleeping too long or
    // a slow send does not add up. At 10 a second packet 3 is due 300 ms after the start, and late
    // packets go out at once until the schedule is met again.
    const auto due = start + std::chrono::duration_cast<Clock::duration>(period * sent);
    // The end is judged by the schedule, not by the clock: one second at 10 packets a second sends
    // those due at 0 to 900 ms, ten in all, and the one due at 1000 ms is left out.
    if (o.duration && due - start >= std::chrono::duration<double>(*o.duration)) break;
    if (!o.count && !o.duration && sent == 1) break;
    // Send passes false and installs no handlers, so Ctrl-C ends an ArtDmx run by the default
    // action even in the middle of a sleep. Callers that pass true have replaced that action and
    // depend on the flag being checked here.
    if (stopOnSignal) {
      // In slices, so that Ctrl-C is noticed at once even at a slow rate.
      while (!interrupted && Clock::now() < due) {
        std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::milliseconds(50)));
      }
      // Checked after the wait and before the packet is built, so nothing more goes out and the
      // returned count is exact for what the caller does next.
      if (interrupted) break;
    } else {
      std::this_thread::sleep_until(due);
    }
    const std::vector<std::uint8_t> bytes = packet(sent);
    const qint64 n = socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qint64>(bytes.size()), o.host, o.port);
    // Nobody listening (yet) is no reason to stop a stream.
    if (n < 0 && socket.error() != QAbstractSocket::ConnectionRefusedError) {
      std::fprintf(stderr, "artnet-send: cannot send to %s:%u: %s\n", qPrintable(o.hostText),
                   o.port, qPrintable(socket.errorString()));
      return -1;
    }
    // Asked for with the number of the packet just sent, so both can carry matching sequence
    // numbers. It goes to the same port, though perhaps to another host, and is not part of the
    // count.
    if (const auto next = after ? after(sent) : std::nullopt) {
      socket.writeDatagram(reinterpret_cast<const char*>(next->bytes.data()),
                           static_cast<qint64>(next->bytes.size()), next->host, o.port);
    }
    ++sent;
  }
  return sent;
}

// Sequence numbers are n % 255 + 1: packet 0 has 1, packet 254 has 255 and packet 255 has 1 again,
// so 0 does not occur in the stream.
int Send(const Options& o) {
  QUdpSocket socket;
  // Qt sets SO_BROADCAST on its UDP sockets, so broadcast addresses need nothing more.
  // Sequence 0 means "not sequenced"; a stream counts 1 to 255 and round again.
  const long long sent = Stream(
      o, socket, false,
      [&](long long n) { return Build(o, static_cast<std::uint8_t>(n % 255 + 1)); },
      [&](long long) -> std::optional<FollowUp> {
        if (!o.artSync) return std::nullopt;
        return FollowUp{kt::artnet::BuildArtSync(), o.host};
      });
  if (sent < 0) return 1;
  if (!o.quiet) {
    // Built once more just to read its size and Length for the summary; it is not sent. The
    // sequence number affects neither.
    const std::vector<std::uint8_t> packet = Build(o, 0);
    std::printf("artnet-send: sent %lld packet%s of %zu bytes to %s:%u, universe %u, Length %u%s\n",
                sent, sent == 1 ? "" : "s", packet.size(), qPrintable(o.hostText), o.port,
                o.universe, packet[16] * 256u + packet[17],
                o.artSync ? ", each followed by an ArtSync" : "");
  }
  return 0;
}

int SendSacn(const Options& o) {
  QUdpSocket socket;
  const QHostAddress from = o.interface.value_or(QHostAddress(QHostAddress::AnyIPv4));
  // Port 0 lets the system choose the source port. The bind is also what creates the socket's
  // descriptor, which the multicast option below needs.
  if (!socket.bind(from, 0)) {
    std::fprintf(stderr, "artnet-send: cannot send from %s: %s\n", qPrintable(from.toString()),
                 qPrintable(socket.errorString()));
    return 1;
  }
  // Binding fixes the source address but does not decide which interface multicast leaves by; this
  // option does. Qt gives the address in host byte order and the system expects network order,
  // hence htonl.
  if (o.interface) {
    in_addr address{};
    address.s_addr = htonl(o.interface->toIPv4Address());
    if (setsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_IP, IP_MULTICAST_IF,
                   &address, sizeof address) != 0) {
      std::perror("artnet-send: cannot choose the multicast interface");
      return 1;
    }
  }
  // Installed before the first packet, so that an interrupted run still comes back from Stream and
  // reaches the termination below.
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);

  const kt::sacn::Cid cid = CidFor(o.sourceName);
  const std::vector<std::uint8_t> dmx = SacnSlots(o);
  // A receiver that still follows this source (a run just before, without termination) drops
  // numbers up to 20 behind the last one it saw: start about where such a run would be by now.
  const auto first = static_cast<std::uint8_t>(QDateTime::currentMSecsSinceEpoch() / 10);
  // Sync packets go to the sync universe's group, or to the host data goes to.
  const QHostAddress syncHost =
      o.hostGiven ? o.host : QHostAddress(kt::sacn::MulticastGroup(o.syncAddress));
  const long long sent = Stream(
      o, socket, true,
      [&](long long n) {
        // The cast wraps at 256: starting from 250, packet 5 has 255 and packet 6 has 0. In sACN 0
        // is an ordinary number, so it is not skipped as in ArtDmx.
        return BuildSacn(o, cid, dmx, static_cast<std::uint8_t>(first + n), false);
      },
      [&](long long n) -> std::optional<FollowUp> {
        // With no synchronization address syncHost is still computed, from universe 0, but
        // returning here keeps it from being used.
        if (o.syncAddress == 0) return std::nullopt;
        return FollowUp{
            kt::sacn::BuildSacnSync({cid, static_cast<std::uint8_t>(first + n), o.syncAddress}),
            syncHost};
      });
  if (sent < 0) return 1;
  int terminated = 0;
  if (o.terminate) {
    for (; terminated < 3; ++terminated) {
      // Continues the numbering where the stream stopped: with first 10 and five packets sent, the
      // data had 10 to 14 and these have 15 to 17. A repeated or older number could make the
      // receiver drop them.
      const auto sequence = static_cast<std::uint8_t>(first + sent + terminated);
      const std::vector<std::uint8_t> bytes = BuildSacn(o, cid, dmx, sequence, true);
      socket.writeDatagram(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<qint64>(bytes.size()), o.host, o.port);
    }
  }
  if (!o.quiet) {
    std::printf(
        "artnet-send: sent %lld sACN packet%s of %zu bytes to %s:%u (%s), universe %u, priority "
        "%u, %zu slots, source \"%s\" CID %s%s%s\n",
        sent, sent == 1 ? "" : "s", dmx.size() + kt::sacn::kMinPacketSize, qPrintable(o.hostText),
        o.port, o.hostGiven ? "unicast" : "multicast", o.universe, o.priority, dmx.size(),
        o.sourceName.constData(), qPrintable(CidText(cid)),
        o.syncAddress != 0
            ? qPrintable(QStringLiteral(", each followed by a sync packet on universe %1")
                             .arg(o.syncAddress))
            : "",
        terminated ? ", then 3 stream-terminated" : "");
  }
  return 0;
}

int SendTimeCode(const Options& o) {
  QUdpSocket socket;
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);
  const std::int64_t firstMs = kt::artnet::TimeCodeToMs(o.timeCode);
  // Half of this is added to each time below, so that it falls in the middle of its frame and
  // rounding cannot move it into a neighbour. For EBU a frame is 40 ms: code 1 is taken at 60 ms,
  // between 40 and 80. Each time is counted from the first code, so rounding does not add up.
  const double frameMs = 1000.0 / o.rate;
  // Holds the code most recently built, which the summary prints as the end of the range. The
  // first packet uses the given code as typed, without a trip through milliseconds.
  kt::artnet::TimeCode last = o.timeCode;
  const long long sent = Stream(o, socket, true, [&](long long n) {
    // The code of frame n: its time rounded to the ms, whose code is that frame's.
    last = n == 0 ? o.timeCode
                  : kt::artnet::TimeCodeFromMs(
                        firstMs + std::llround(static_cast<double>(n) * frameMs + frameMs / 2),
                        o.timeCode.type, o.timeCode.streamId);
    return kt::artnet::BuildArtTimeCode(last);
  });
  if (sent < 0) return 1;
  if (!o.quiet) {
    std::printf(
        "artnet-send: sent %lld ArtTimeCode%s to %s:%u, stream %u, %02u:%02u:%02u%c%02u%s\n", sent,
        sent == 1 ? "" : "s", qPrintable(o.hostText), o.port, o.timeCode.streamId, o.timeCode.hours,
        o.timeCode.minutes, o.timeCode.seconds,
        o.timeCode.type == kt::artnet::TimeCodeType::DropFrame ? ';' : ':', o.timeCode.frames,
        sent > 1 ? qPrintable(QStringLiteral(" to %1:%2:%3%4%5")
                                  .arg(last.hours, 2, 10, QChar('0'))
                                  .arg(last.minutes, 2, 10, QChar('0'))
                                  .arg(last.seconds, 2, 10, QChar('0'))
                                  .arg(last.type == kt::artnet::TimeCodeType::DropFrame ? ';' : ':')
                                  .arg(last.frames, 2, 10, QChar('0')))
                 : "");
  }
  return 0;
}

// Where a poll goes without --host: the broadcast address of each network of this machine (of
// --bind's only, when given). Never 255.255.255.255, which leaves by one interface only.
QList<QHostAddress> BroadcastAddresses(const QHostAddress& bind) {
  QList<QHostAddress> out;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto flags = i.flags();
    // Loopback is left out, so a node on this machine that listens on the loopback address alone
    // has to be named with --host.
    if (!flags.testFlag(QNetworkInterface::IsUp) ||
        !flags.testFlag(QNetworkInterface::CanBroadcast) ||
        flags.testFlag(QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const QNetworkAddressEntry& e : i.addressEntries()) {
      if (e.ip().protocol() != QAbstractSocket::IPv4Protocol || e.broadcast().isNull()) continue;
      // The entry's own address is compared, not its network, since --bind names one address of
      // this machine.
      if (bind != QHostAddress(QHostAddress::AnyIPv4) && e.ip() != bind) continue;
      // Two addresses on the same network share a broadcast address; polling it twice would make
      // each node answer twice.
      if (!out.contains(e.broadcast())) out.append(e.broadcast());
    }
  }
  return out;
}

// Printable text of a name field: control characters would garble the table.
QString Printable(const std::string& text) {
  // The text comes from the network, and a line break in it would split a node's row in two. Each
  // control character becomes one space, so the number of characters stays the same.
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (QChar& c : s) {
    if (c.isNull() || c.category() == QChar::Other_Control) c = ' ';
  }
  return s;
}

int Poll(const Options& o) {
  QList<QHostAddress> destinations;
  if (o.hostGiven) {
    destinations.append(o.host);
  } else {
    destinations = BroadcastAddresses(o.bind);
    // Nothing has been sent and the remedy is another argument, so this ends with the status for
    // bad arguments rather than the one for a failed socket.
    if (destinations.isEmpty()) {
      std::fprintf(stderr,
                   "artnet-send: no network with a broadcast address is up%s; give --host\n"
                   "Try 'artnet-send --help'.\n",
                   o.bind == QHostAddress(QHostAddress::AnyIPv4)
                       ? ""
                       : qPrintable(QStringLiteral(" on %1").arg(o.bind.toString())));
      return 2;
    }
  }

  // The port is bound before the poll goes out, so that even the quickest reply finds it open.
  QUdpSocket socket;
  // Nodes answer to port 6454 of the poller, whatever port the poll came from; no address reuse,
  // or a program holding the port would get some of the replies and we would not know.
  if (!socket.bind(o.bind, kt::artnet::kDefaultPort, QAbstractSocket::DontShareAddress)) {
    if (socket.error() == QAbstractSocket::AddressInUseError) {
      std::fprintf(
          stderr,
          "artnet-send: UDP port 6454 on %s is taken by another program (a player or desk "
          "software on this machine?).\nNodes send their replies to port 6454 only. Poll from "
          "another machine, stop that program, or give --bind with an address of this machine "
          "that it does not listen on (a program bound to 0.0.0.0 holds them all: bind the "
          "player to one address in its settings, [an] bind).\n",
          qPrintable(o.bind.toString()));
    } else {
      std::fprintf(stderr, "artnet-send: cannot listen on %s:6454: %s\n",
                   qPrintable(o.bind.toString()), qPrintable(socket.errorString()));
    }
    return 1;
  }

  // The builder takes the upper end of the range before the lower one, the reverse of the order in
  // which the pair holds them.
  const std::vector<std::uint8_t> poll =
      o.target
          ? kt::artnet::BuildArtPoll(kt::artnet::kPollTargeted, o.target->second, o.target->first)
          : kt::artnet::BuildArtPoll(0);
  QStringList sentTo;
  for (const QHostAddress& to : destinations) {
    if (socket.writeDatagram(reinterpret_cast<const char*>(poll.data()),
                             static_cast<qint64>(poll.size()), to, o.port) < 0) {
      std::fprintf(stderr, "artnet-send: cannot send to %s:%u: %s\n", qPrintable(to.toString()),
                   o.port, qPrintable(socket.errorString()));
      return 1;
    }
    sentTo << QStringLiteral("%1:%2").arg(to.toString()).arg(o.port);
  }

  // One line for each node and bind index; a node that answers twice shows its last reply.
  std::map<std::pair<std::uint32_t, std::uint8_t>, kt::artnet::PollReply> nodes;
  QDeadlineTimer deadline(o.waitMs);
  while (!deadline.hasExpired()) {
    // Datagrams already queued are read without waiting, since the wait is for new arrivals. The
    // time left can reach 0 after the loop's own check, so at least 1 ms is asked for. A wait that
    // ends with nothing goes back to the deadline, which alone decides when to stop.
    if (!socket.hasPendingDatagrams() &&
        !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      continue;
    }
    while (socket.hasPendingDatagrams()) {
      const QNetworkDatagram d = socket.receiveDatagram();
      const QByteArray bytes = d.data();
      const auto reply = kt::artnet::ParseArtPollReply(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
      if (!reply) continue;  // our own broadcast poll, ArtDmx, anything else
      kt::artnet::PollReply r = *reply;
      // A reply may leave its address field at zero. The sender's address then takes its place;
      // otherwise all such nodes would share one key and overwrite each other.
      if (r.ipv4 == 0) r.ipv4 = d.senderAddress().toIPv4Address();
      // A device may send several replies under one address, told apart by the bind index, so both
      // are in the key. The map also sorts the rows by address, then index, whatever order the
      // replies came in.
      nodes[{r.ipv4, r.bindIndex}] = r;
    }
  }

  if (!o.quiet) {
    std::printf("%-15s  %-17s  %-14s  %s\n", "IP", "Name", "Universe", "Report");
  }
  // These rows are printed even with --quiet, which drops the heading and the summary, so a script
  // gets one line per entry.
  for (const auto& [key, r] : nodes) {
    const kt::artnet::PortAddressParts parts =
        kt::artnet::DecomposePortAddress(r.OutputPortAddress(0));
    // The universe shown is that of the first port; with no ports there is none, hence the dash.
    // Port-Address 291 is 1 x 256 + 2 x 16 + 3 and is printed as 1:2:3 (291).
    const QString universe = r.numPorts == 0 ? QStringLiteral("-")
                                             : QStringLiteral("%1:%2:%3 (%4)")
                                                   .arg(parts.net)
                                                   .arg(parts.subNet)
                                                   .arg(parts.universe)
                                                   .arg(r.OutputPortAddress(0));
    std::printf("%-15s  %-17s  %-14s  %s\n", qPrintable(QHostAddress(r.ipv4).toString()),
                qPrintable(Printable(r.shortName)), qPrintable(universe),
                qPrintable(Printable(r.nodeReport)));
  }
  if (!o.quiet) {
    std::printf(
        "artnet-send: %zu node%s answered within %d ms the poll sent to %s%s\n", nodes.size(),
        nodes.size() == 1 ? "" : "s", o.waitMs, qPrintable(sentTo.join(", ")),
        o.target
            ? qPrintable(
                  QStringLiteral(" (targeted at %1-%2)").arg(o.target->first).arg(o.target->second))
            : "");
  }
  // Silence counts as failure, so a script can test for a node by the exit status alone.
  return nodes.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("artnet-send");
  QCommandLineParser parser;
  try {
    const Options options = Parse(parser, app);
    // Has to be asked before the switch: for help, Parse returns a default Options, which would
    // otherwise go on to Send as an ArtDmx run.
    if (parser.isSet("help")) {
      std::fputs(qPrintable(parser.helpText()), stdout);
      return 0;
    }
    switch (options.mode) {
      case Mode::Sacn:
        return SendSacn(options);
      case Mode::Poll:
        return Poll(options);
      case Mode::TimeCode:
        return SendTimeCode(options);
      // ArtDmx leaves the switch for the call below, which gives every path through the try block
      // a return value.
      case Mode::ArtDmx:
        break;
    }
    return Send(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "artnet-send: %s\nTry 'artnet-send --help'.\n", qPrintable(e.message));
    return 2;
  }
}
