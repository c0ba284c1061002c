// bench_probe: the measuring end of the benchmarks. Sends ArtDmx or sACN datagrams and commands
// to the players and watches the centre of the screen, stamping everything with the monotonic
// clock (steady_clock) that the player's trace uses, so that stamps of both sides can be
// subtracted.
//
//   bench_probe pixel
//   bench_probe send DEST V...
//   bench_probe wait DEST|- near|far|bg-near|bg-far R,G,B TOLERANCE TIMEOUT_S [V...]
//       polls the centre pixel (bg-: a marker clip's background) until it is near (or away
//       from) the colour; with a destination, sends the values there every 50 ms meanwhile, as a
//       desk would
//   bench_probe switch TRIGGER COUNT SETTLE_MS ITEM_A R,G,B ITEM_B R,G,B
//       TRIGGER is udp:PORT (items are video numbers), fifo:PATH (bare_vlc's "play ITEM") or
//       mpv:SOCKET (mpv's loadfile ITEM); A is on screen at the start, B comes first
//   bench_probe fire TRIGGER ITEM
//       one switch request, unwatched
//   bench_probe latency DEST COUNT [FLOOD_RATE FLOOD_UNIVERSE]
//       COUNT dimmer changes 10 to 20 ms apart, optionally under a flood of another universe
//       (from another source); each also goes to a child that only waits in recv(), the
//       machine's floor
//   bench_probe marker-clip PATH R,G,B SECONDS [WIDTH HEIGHT]
//       makes a clip that shows its frame number (tests/support/FrameProbe.h)
//   bench_probe look DEST|- SECONDS [V...]
//       sends the values for SECONDS, then prints "look R G B FRAME BLACK" of the middle row
//       (the first look with a readable marker, within 5 s more)
//   bench_probe watch DEST|- SECONDS R,G,B[/R,G,B...] [V...]
//       reads the marker every millisecond and prints "NS WHAT FRAME" whenever it changes, WHAT
//       being the index of the clip colour shown, K for black or ? for anything else, and
//       "NS gap MS" after a poll more than 20 ms after the one before; last "polls N maxgap MS"
//   bench_probe frames TRIGGER COUNT SETTLE_MS PREROLL_MS ITEM_A R,G,B ITEM_B R,G,B
//       switches between two marker clips as switch does, reading every poll in between; with
//       PREROLL_MS > 0 (datagrams only) the eighth slot names the coming clip that long before
//       it is selected
//
// DEST is PORT (ArtDmx of universe 0 to 127.0.0.1:PORT) or sacn:PORT:UNIVERSE:SEQ (sACN data by
// unicast to 127.0.0.1:PORT, numbered from SEQ). A receiver drops sACN numbered up to 20 behind
// the last it took from a source, so each run continues where the one before stopped: with sACN,
// wait and latency print "seq NEXT" last, for the next run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FrameProbe.h"
#include "input/ArtDmx.h"
#include "input/Sacn.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void SleepMs(double ms) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

using kt::probe::Near;
using kt::probe::ParseRgb;
using kt::probe::Rgb;
using Screen = kt::probe::Screen;

class UdpSender {
 public:
  explicit UdpSender(int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      throw std::runtime_error("cannot open a UDP socket");
    }
  }
  ~UdpSender() { close(fd_); }
  // Nobody listening yet is no reason to stop.
  void Send(const std::vector<std::uint8_t>& d) { (void)send(fd_, d.data(), d.size(), 0); }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A full 512-channel frame, as a desk sends it, with the values from channel 1.
std::vector<std::uint8_t> Frame(std::uint16_t universe, const std::vector<std::uint8_t>& values) {
  std::vector<std::uint8_t> data(kt::artnet::kMaxLength, 0);
  std::copy(values.begin(), values.end(), data.begin());
  return kt::artnet::BuildArtDmx(universe, data);
}

std::vector<std::uint8_t> SacnFrame(char sourceId, std::uint16_t universe, std::uint8_t sequence,
                                    const std::vector<std::uint8_t>& values) {
  std::vector<std::uint8_t> data(kt::sacn::kMaxSlots, 0);
  std::copy(values.begin(), values.end(), data.begin());
  kt::sacn::SacnPacket p;
  p.cid.fill(0xb7);
  p.cid[15] = static_cast<std::uint8_t>(sourceId);
  p.sourceName = sourceId == 'd' ? "bench_probe desk" : "bench_probe flood";
  p.sequence = sequence;
  p.universe = universe;
  p.values = data;
  return kt::sacn::BuildSacn(p);
}

// One desk's frames for a destination (see DEST above).
class Desk {
 public:
  explicit Desk(const std::string& dest) {
    unsigned port = 0, universe = 0, sequence = 0;
    if (std::sscanf(dest.c_str(), "sacn:%u:%u:%u", &port, &universe, &sequence) == 3) {
      sacn_ = true;
      port_ = static_cast<int>(port);
      universe_ = static_cast<std::uint16_t>(universe);
      sequence_ = static_cast<std::uint8_t>(sequence);
    } else {
      port_ = std::atoi(dest.c_str());
    }
    if (port_ <= 0 || port_ > 65535) throw std::runtime_error("bad destination " + dest);
  }

  int Port() const { return port_; }
  bool Sacn() const { return sacn_; }

  // The next frame of this desk's universe, the values from channel 1.
  std::vector<std::uint8_t> Next(const std::vector<std::uint8_t>& values) {
    return sacn_ ? SacnFrame('d', universe_, sequence_++, values) : Frame(0, values);
  }
  // A frame of another universe from another source, always the same.
  std::vector<std::uint8_t> Other(std::uint16_t universe,
                                  const std::vector<std::uint8_t>& values) const {
    return sacn_ ? SacnFrame('f', universe, 0, values) : Frame(universe, values);
  }

  void PrintNextSequence() const {
    if (sacn_) std::printf("seq %u\n", static_cast<unsigned>(sequence_));
  }

 private:
  bool sacn_ = false;
  int port_ = 0;
  std::uint16_t universe_ = 0;
  std::uint8_t sequence_ = 0;
};

std::vector<std::uint8_t> Values(char** first, char** last) {
  std::vector<std::uint8_t> v;
  for (char** a = first; a != last; ++a) v.push_back(static_cast<std::uint8_t>(std::atoi(*a)));
  return v;
}

int Pixel() {
  Screen screen;
  const Rgb c = screen.Centre();
  std::printf("%d %d %d\n", c.r, c.g, c.b);
  return 0;
}

int Send(int argc, char** argv) {
  if (argc < 4) throw std::runtime_error("send DEST V...");
  Desk desk(argv[2]);
  UdpSender(desk.Port()).Send(desk.Next(Values(argv + 3, argv + argc)));
  desk.PrintNextSequence();
  return 0;
}

int Wait(int argc, char** argv) {
  if (argc < 7) throw std::runtime_error("wait DEST|- near|far R,G,B TOLERANCE TIMEOUT_S [V...]");
  const std::string dest = argv[2];
  // bg-near and bg-far look beside a marker clip's blocks rather than at the centre.
  const std::string mode = argv[3];
  const bool background = mode.rfind("bg-", 0) == 0;
  const bool near = mode == "near" || mode == "bg-near";
  const Rgb colour = ParseRgb(argv[4]);
  const int tolerance = std::atoi(argv[5]);
  const double timeout = std::atof(argv[6]);
  const std::vector<std::uint8_t> values = Values(argv + 7, argv + argc);
  std::unique_ptr<Desk> desk;
  std::unique_ptr<UdpSender> sender;
  if (dest != "-") {
    desk = std::make_unique<Desk>(dest);
    sender = std::make_unique<UdpSender>(desk->Port());
  }
  Screen screen;
  const auto start = Clock::now();
  auto nextSend = start;
  Rgb c;
  while (Clock::now() - start < std::chrono::duration<double>(timeout)) {
    if (sender && Clock::now() >= nextSend) {
      sender->Send(desk->Next(values));
      nextSend += std::chrono::milliseconds(50);
    }
    c = background ? screen.Read().background : screen.Centre();
    if (Near(c, colour, tolerance) == near) {
      if (desk) desk->PrintNextSequence();
      return 0;
    }
    SleepMs(5);
  }
  std::fprintf(stderr, "bench_probe: timed out; the centre is %d,%d,%d\n", c.r, c.g, c.b);
  return 1;
}

// How a switch is asked for: a datagram, a line to bare_vlc or a command to mpv.
class Trigger {
 public:
  explicit Trigger(const std::string& text) {
    const auto colon = text.find(':');
    kind_ = text.substr(0, colon);
    const std::string where = text.substr(colon + 1);
    if (kind_ == "udp") {
      udp_ = std::make_unique<UdpSender>(std::atoi(where.c_str()));
    } else if (kind_ == "fifo") {
      fd_ = open(where.c_str(), O_WRONLY);
    } else if (kind_ == "mpv") {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un to{};
      to.sun_family = AF_UNIX;
      std::snprintf(to.sun_path, sizeof to.sun_path, "%s", where.c_str());
      if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) fd_ = -1;
      if (fd_ >= 0) fcntl(fd_, F_SETFL, O_NONBLOCK);
    } else {
      throw std::runtime_error("unknown trigger " + text);
    }
    if (!udp_ && fd_ < 0) throw std::runtime_error("cannot open " + text);
  }
  ~Trigger() {
    if (fd_ >= 0) close(fd_);
  }

  // With a datagram, `next` goes in the eighth slot (the clip to keep ready; 0 lets the player
  // guess).
  void Fire(const std::string& item, int next = 0) {
    if (udp_) {
      udp_->Send(Frame(0, {static_cast<std::uint8_t>(std::atoi(item.c_str())), 0, 0, 255, 0, 0, 128,
                           static_cast<std::uint8_t>(next)}));
      return;
    }
    const std::string line = kind_ == "fifo" ? "play " + item + "\n"
                                             : R"({"command":["loadfile",")" + item +
                                                   R"(","replace"]})"
                                                   "\n";
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("short write to the player");
    }
  }

  // mpv reports on the same socket; read it away so that it never blocks on us.
  void Drain() {
    if (kind_ != "mpv") return;
    char buffer[4096];
    while (read(fd_, buffer, sizeof buffer) > 0) {
    }
  }

  bool Udp() const { return udp_ != nullptr; }

 private:
  std::string kind_;
  std::unique_ptr<UdpSender> udp_;
  int fd_ = -1;
};

int Fire(int argc, char** argv) {
  if (argc < 4) throw std::runtime_error("fire TRIGGER ITEM");
  Trigger(argv[2]).Fire(argv[3]);
  return 0;
}

int Switch(int argc, char** argv) {
  if (argc < 9) throw std::runtime_error("switch TRIGGER COUNT SETTLE_MS A R,G,B B R,G,B");
  Trigger trigger(argv[2]);
  const int count = std::atoi(argv[3]);
  const double settle = std::atof(argv[4]);
  const std::string items[2] = {argv[5], argv[7]};
  const Rgb colours[2] = {ParseRgb(argv[6]), ParseRgb(argv[8])};
  Screen screen;
  for (int i = 0; i < count; ++i) {
    const int to = (i + 1) % 2;
    const std::int64_t sent = NowNs();
    trigger.Fire(items[to]);
    std::int64_t seen = 0;
    std::int64_t before = sent;  // the last poll that did not see it yet
    for (;;) {
      const Rgb c = screen.Centre();
      const std::int64_t now = NowNs();
      if (Near(c, colours[to], 60)) {
        seen = now;
        break;
      }
      before = now;
      if (now - sent > 10'000'000'000LL) break;
      SleepMs(1);
    }
    if (seen != 0) {
      std::printf("switch %d %lld %lld %.3f %.3f\n", i, static_cast<long long>(sent),
                  static_cast<long long>(seen), (seen - sent) / 1e6, (seen - before) / 1e6);
    } else {
      std::printf("switch %d %lld timeout\n", i, static_cast<long long>(sent));
    }
    std::fflush(stdout);
    SleepMs(settle);
    trigger.Drain();
  }
  return 0;
}

std::vector<Rgb> ParseColours(const std::string& text) {
  std::vector<Rgb> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = text.find('/', from);
    out.push_back(ParseRgb(text.substr(from, slash - from)));
    if (slash == std::string::npos) return out;
    from = slash + 1;
  }
}

// Polls at a steady millisecond: the next poll is due a millisecond after the one before began,
// however long reading the screen took.
class Pacer {
 public:
  void Next() {
    due_ += std::chrono::milliseconds(1);
    const auto now = Clock::now();
    if (due_ < now) due_ = now;
    std::this_thread::sleep_until(due_);
  }

 private:
  Clock::time_point due_ = Clock::now();
};

// A desk that repeats the same values every 50 ms, or nothing with DEST "-".
class Repeater {
 public:
  Repeater(const std::string& dest, std::vector<std::uint8_t> values) : values_(std::move(values)) {
    if (dest == "-") return;
    desk_ = std::make_unique<Desk>(dest);
    sender_ = std::make_unique<UdpSender>(desk_->Port());
  }
  void Tick() {
    if (!sender_ || Clock::now() < next_) return;
    sender_->Send(desk_->Next(values_));
    next_ = Clock::now() + std::chrono::milliseconds(50);
  }
  void PrintNextSequence() const {
    if (desk_) desk_->PrintNextSequence();
  }

 private:
  std::vector<std::uint8_t> values_;
  std::unique_ptr<Desk> desk_;
  std::unique_ptr<UdpSender> sender_;
  Clock::time_point next_ = Clock::now();
};

int MarkerClip(int argc, char** argv) {
  if (argc < 5) throw std::runtime_error("marker-clip PATH R,G,B SECONDS [WIDTH HEIGHT]");
  const int width = argc >= 7 ? std::atoi(argv[5]) : 1280;
  const int height = argc >= 7 ? std::atoi(argv[6]) : 720;
  if (!kt::probe::MakeMarkerClip(argv[2], ParseRgb(argv[3]), std::atof(argv[4]), width, height)) {
    throw std::runtime_error(std::string("ffmpeg could not make ") + argv[2]);
  }
  return 0;
}

int LookCommand(int argc, char** argv) {
  if (argc < 4) throw std::runtime_error("look DEST|- SECONDS [V...]");
  Repeater desk(argv[2], Values(argv + 4, argv + argc));
  const auto end = Clock::now() + std::chrono::duration<double>(std::atof(argv[3]));
  Screen screen;
  while (Clock::now() < end) {
    desk.Tick();
    SleepMs(5);
  }
  // A clean look of the picture: one whole frame with a readable marker, should the first be
  // caught mid-change.
  kt::probe::Look look = screen.Read();
  const auto giveUp = Clock::now() + std::chrono::seconds(5);
  while ((!look.even || look.frame < 0 || look.black) && Clock::now() < giveUp) {
    desk.Tick();
    SleepMs(1);
    look = screen.Read();
  }
  std::printf("look %d %d %d %d %d\n", look.background.r, look.background.g, look.background.b,
              look.frame, look.black ? 1 : 0);
  desk.PrintNextSequence();
  return 0;
}

// What a look shows, for the output: the clip's index, K for black, ? for anything else.
std::string Shown(int what) {
  if (what == kt::probe::kBlack) return "K";
  if (what == kt::probe::kForeign) return "?";
  return std::to_string(what);
}

int Watch(int argc, char** argv) {
  if (argc < 5) throw std::runtime_error("watch DEST|- SECONDS COLOURS [V...]");
  Repeater desk(argv[2], Values(argv + 5, argv + argc));
  const auto end = Clock::now() + std::chrono::duration<double>(std::atof(argv[3]));
  const std::vector<Rgb> clips = ParseColours(argv[4]);
  Screen screen;
  Pacer pacer;
  int lastWhat = 99, lastFrame = -99;
  long long polls = 0;
  std::int64_t before = NowNs(), maxGap = 0;
  while (Clock::now() < end) {
    desk.Tick();
    const kt::probe::Look look = screen.Read();
    const std::int64_t now = NowNs();
    ++polls;
    maxGap = std::max(maxGap, now - before);
    // Long enough to miss a frame: what the probe did not see is not a frame the screen skipped.
    if (now - before > 20'000'000) {
      std::printf("%lld gap %.3f\n", static_cast<long long>(now), (now - before) / 1e6);
    }
    before = now;
    const int what = kt::probe::Classify(look, clips);
    const int frame = what >= 0 ? look.frame : -1;
    if (what != lastWhat || frame != lastFrame) {
      std::printf("%lld %s %d\n", static_cast<long long>(now), Shown(what).c_str(), frame);
      lastWhat = what;
      lastFrame = frame;
    }
    pacer.Next();
  }
  std::printf("polls %lld maxgap %.3f\n", polls, maxGap / 1e6);
  desk.PrintNextSequence();
  return 0;
}

// Switches between two marker clips and watches every poll in between; with PREROLL_MS the
// eighth slot names the coming clip that long before it is selected.
int Frames(int argc, char** argv) {
  if (argc < 10) {
    throw std::runtime_error("frames TRIGGER COUNT SETTLE_MS PREROLL_MS A R,G,B B R,G,B");
  }
  Trigger trigger(argv[2]);
  const int count = std::atoi(argv[3]);
  const double settle = std::atof(argv[4]);
  const double preroll = std::atof(argv[5]);
  const std::string items[2] = {argv[6], argv[8]};
  const std::vector<Rgb> clips = {ParseRgb(argv[7]), ParseRgb(argv[9])};
  Screen screen;
  for (int i = 0; i < count; ++i) {
    const int from = i % 2, to = (i + 1) % 2;
    const int next = std::atoi(items[to].c_str());
    if (preroll > 0 && trigger.Udp()) {
      trigger.Fire(items[from], next);
      SleepMs(preroll);
    }
    const std::int64_t sent = NowNs();
    trigger.Fire(items[to], preroll > 0 ? next : 0);
    Pacer pacer;
    int black = 0, foreign = 0, first = -1;
    std::int64_t seen = 0, before = sent, maxGap = 0;
    for (;;) {
      const kt::probe::Look look = screen.Read();
      const std::int64_t now = NowNs();
      maxGap = std::max(maxGap, now - before);
      const int what = kt::probe::Classify(look, clips);
      if (what == to) {
        seen = now;
        first = look.frame;
        break;
      }
      before = now;
      if (what == kt::probe::kBlack) ++black;
      if (what == kt::probe::kForeign) ++foreign;
      if (now - sent > 10'000'000'000LL) break;
      pacer.Next();
    }
    // The frames that follow the first, and how long each of the first three stayed: a clip goes
    // on from where it started, at its own pace.
    int shown[4] = {first, -1, -1, -1};
    double held[3] = {-1, -1, -1};
    if (seen != 0) {
      std::int64_t since = seen;
      int k = 0;
      const auto giveUp = Clock::now() + std::chrono::seconds(2);
      while (k < 3 && Clock::now() < giveUp) {
        pacer.Next();
        const kt::probe::Look look = screen.Read();
        const std::int64_t now = NowNs();
        if (kt::probe::Classify(look, clips) == to && look.frame >= 0 && look.frame != shown[k]) {
          held[k] = (now - since) / 1e6;
          since = now;
          shown[++k] = look.frame;
        }
      }
    }
    const int then = shown[1];
    // Fields: index, sent, seen, ms to the new clip, the poll's resolution there, its first
    // frame, black polls, foreign polls, the longest gap between polls, the next frame, then how
    // long the first frame stayed, the second, the third's number and how long it stayed.
    if (seen != 0) {
      std::printf("switch %d %lld %lld %.3f %.3f %d %d %d %.3f %d %.3f %.3f %d %.3f\n", i,
                  static_cast<long long>(sent), static_cast<long long>(seen), (seen - sent) / 1e6,
                  (seen - before) / 1e6, first, black, foreign, maxGap / 1e6, then, held[0],
                  held[1], shown[2], held[2]);
    } else {
      std::printf("switch %d %lld timeout %d %d\n", i, static_cast<long long>(sent), black,
                  foreign);
    }
    std::fflush(stdout);
    SleepMs(settle);
    trigger.Drain();
  }
  return 0;
}

// Paced datagrams of another universe from a thread of their own, in batches every millisecond.
class Flood {
 public:
  Flood(int port, double rate, std::vector<std::uint8_t> frame)
      : sender_(port), frame_(std::move(frame)), rate_(rate) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  long long Sent() const { return sent_; }
  std::int64_t StartNs() const { return start_; }
  std::int64_t EndNs() const { return end_; }

 private:
  void Run() {
    constexpr int kMaxBatch = 1024;
    std::vector<mmsghdr> messages(kMaxBatch);
    iovec iov{frame_.data(), frame_.size()};
    for (mmsghdr& m : messages) {
      m = {};
      m.msg_hdr.msg_iov = &iov;
      m.msg_hdr.msg_iovlen = 1;
    }
    start_ = NowNs();
    const auto t0 = Clock::now();
    while (!stop_) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
      long long due = static_cast<long long>(elapsed * rate_) - sent_;
      while (due > 0) {
        const int n = sendmmsg(sender_.Fd(), messages.data(),
                               static_cast<unsigned>(std::min<long long>(due, kMaxBatch)), 0);
        if (n <= 0) break;
        sent_ += n;
        due -= n;
      }
      SleepMs(1);
    }
    end_ = NowNs();
  }

  UdpSender sender_;
  std::vector<std::uint8_t> frame_;
  double rate_;
  std::atomic<bool> stop_{false};
  long long sent_ = 0;
  std::int64_t start_ = 0, end_ = 0;
  std::thread thread_;
};

// The machine's own floor for a datagram's way to a process: a child that does nothing but wait in
// recv() and stamp each arrival. Sent the same datagrams as the player, right after it.
class Sink {
 public:
  Sink() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    int out[2];
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0 || pipe(out) != 0) {
      throw std::runtime_error("cannot open the sink");
    }
    port_ = ntohs(at.sin_port);
    child_ = fork();
    if (child_ == 0) {
      close(out[0]);
      std::vector<std::int64_t> stamps;
      char buffer[2048];
      for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n == 1) break;
        if (n > 0) stamps.push_back(NowNs());
      }
      const auto bytes = static_cast<ssize_t>(stamps.size() * sizeof stamps[0]);
      if (write(out[1], stamps.data(), static_cast<size_t>(bytes)) != bytes) _exit(1);
      _exit(0);
    }
    close(out[1]);
    pipe_ = out[0];
  }

  int Port() const { return port_; }

  std::vector<std::int64_t> Finish() {
    UdpSender(port_).Send({0});
    std::vector<std::int64_t> stamps;
    std::int64_t stamp;
    while (read(pipe_, &stamp, sizeof stamp) == sizeof stamp) stamps.push_back(stamp);
    close(pipe_);
    close(fd_);
    waitpid(child_, nullptr, 0);
    return stamps;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int pipe_ = -1;
  pid_t child_ = -1;
};

int Latency(int argc, char** argv) {
  if (argc < 4) {
    throw std::runtime_error("latency DEST COUNT [FLOOD_RATE FLOOD_UNIVERSE [VIDEO]]");
  }
  Desk desk(argv[2]);
  const int count = std::atoi(argv[3]);
  Sink sink;  // forked before any thread starts
  // The clip that plays meanwhile: every frame selects it again.
  const auto video = static_cast<std::uint8_t>(argc >= 7 ? std::atoi(argv[6]) : 1);
  std::unique_ptr<Flood> flood;
  if (argc >= 6) {
    const auto universe = static_cast<std::uint16_t>(std::atoi(argv[5]));
    flood = std::make_unique<Flood>(desk.Port(), std::atof(argv[4]),
                                    desk.Other(universe, {9, 9, 9, 9, 9, 9, 9}));
    SleepMs(1000);  // let the flood reach its pace first
  }
  UdpSender sender(desk.Port());
  UdpSender floor(sink.Port());
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> gap(10.0, 20.0);
  struct Sent {
    std::int64_t ns, floorNs;
    int dimmer;
  };
  std::vector<Sent> sent;
  sent.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Every value differs from the one before, so each datagram changes the picture once.
    const int dimmer = 200 + i % 55;
    const auto frame = desk.Next({video, 0, 0, static_cast<std::uint8_t>(dimmer), 0, 0, 128});
    const std::int64_t ns = NowNs();
    sender.Send(frame);
    const std::int64_t floorNs = NowNs();
    floor.Send(frame);
    sent.push_back({ns, floorNs, dimmer});
    SleepMs(gap(random));
  }
  SleepMs(100);
  if (flood) flood->Stop();
  const std::vector<std::int64_t> arrived = sink.Finish();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::printf("send %lld %d", static_cast<long long>(sent[i].ns), sent[i].dimmer);
    if (i < arrived.size()) {
      std::printf(" %lld %lld", static_cast<long long>(sent[i].floorNs),
                  static_cast<long long>(arrived[i]));
    }
    std::printf("\n");
  }
  if (flood) {
    std::printf("flood %lld %lld %lld\n", flood->Sent(), static_cast<long long>(flood->StartNs()),
                static_cast<long long>(flood->EndNs()));
  }
  desk.PrintNextSequence();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "pixel") return Pixel();
    if (what == "send") return Send(argc, argv);
    if (what == "wait") return Wait(argc, argv);
    if (what == "fire") return Fire(argc, argv);
    if (what == "switch") return Switch(argc, argv);
    if (what == "latency") return Latency(argc, argv);
    if (what == "marker-clip") return MarkerClip(argc, argv);
    if (what == "look") return LookCommand(argc, argv);
    if (what == "watch") return Watch(argc, argv);
    if (what == "frames") return Frames(argc, argv);
    std::fprintf(stderr,
                 "usage: bench_probe pixel|send|wait|fire|switch|latency|marker-clip|look|watch|"
                 "frames ...\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_probe: %s\n", e.what());
    return 2;
  }
}
