// The sync and time code packets' parsers, time codes to times and back, and the two sync holds.
//
// The input is read two ways: as a datagram, checked against a reading of the layouts written
// here on its own (and rebuilt by the builders when it passes); and as a script of frames, sync
// packets and clock steps for both holds, each checked against a plain model of its rules that
// records which frames must act and in which order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "input/ArtDmx.h"
#include "input/ArtTimeCode.h"
#include "input/Sacn.h"
#include "input/SyncHold.h"

namespace {

using Span = std::span<const std::uint8_t>;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_sync: invariant broken: %s\n", what);
  std::abort();
}

unsigned U16(Span d, std::size_t at) {
  return d[at] * 256u + d[at + 1];
}
unsigned long U32(Span d, std::size_t at) {
  return U16(d, at) * 65536ul + U16(d, at + 2);
}

void Datagram(Span d) {
  const bool artSync =
      d.size() >= 14 && std::memcmp(d.data(), "Art-Net\0", 8) == 0 && d[8] == 0x00 && d[9] == 0x52;
  Check(kt::artnet::IsArtSync(d) == artSync, "ArtSync accepted as the layout says");

  static const std::uint8_t kAcn[12] = {0x41, 0x53, 0x43, 0x2d, 0x45, 0x31,
                                        0x2e, 0x31, 0x37, 0x00, 0x00, 0x00};
  const std::size_t n = d.size();
  const bool sacnSync = n >= 49 && U16(d, 0) == 0x0010 && U16(d, 2) == 0 &&
                        std::equal(kAcn, kAcn + 12, &d[4]) && U16(d, 16) == (0x7000u | (n - 16)) &&
                        U32(d, 18) == 8 && U16(d, 38) == (0x7000u | (n - 38)) && U32(d, 40) == 1 &&
                        U16(d, 45) >= 1 && U16(d, 45) <= 63999;
  const auto parsed = kt::sacn::ParseSacnSync(d);
  Check(parsed.has_value() == sacnSync, "sACN sync accepted as the layout says");
  if (parsed) {
    Check(parsed->syncAddress == U16(d, 45) && parsed->sequence == d[44], "sync fields");
    if (n == 49 && d[47] == 0 && d[48] == 0) {
      const auto rebuilt = kt::sacn::BuildSacnSync(*parsed);
      Check(std::equal(rebuilt.begin(), rebuilt.end(), d.begin()),
            "a sync packet with its reserved octets zero rebuilds as it came");
    }
  }
}

void TimeCode(Span d) {
  const int nominal[4] = {24, 25, 30, 30};
  const bool ok = d.size() >= 19 && std::memcmp(d.data(), "Art-Net\0", 8) == 0 && d[8] == 0x00 &&
                  d[9] == 0x97 && d[18] <= 3 && d[14] < nominal[d[18]] && d[15] < 60 &&
                  d[16] < 60 && d[17] < 24;
  const auto code = kt::artnet::ParseArtTimeCode(d);
  Check(code.has_value() == ok, "ArtTimeCode accepted as the layout says");
  if (!code) return;
  const auto rebuilt = kt::artnet::BuildArtTimeCode(*code);
  Check(kt::artnet::ParseArtTimeCode(rebuilt) == code, "a time code rebuilds as itself");
  const std::int64_t ms = kt::artnet::TimeCodeToMs(*code);
  Check(ms >= 0 && ms < 86'400'000, "a time code is within a day");
  // Drop frame has no labels ;00 and ;01 at most minutes: those come back as the next label.
  const auto back = kt::artnet::TimeCodeFromMs(ms, code->type, code->streamId);
  const bool skipped = code->type == kt::artnet::TimeCodeType::DropFrame && code->seconds == 0 &&
                       code->frames < 2 && code->minutes % 10 != 0;
  Check(skipped || back == *code, "a time code's time is that time code");
  // Any time, at any rate, is a time code that starts at or before it.
  const std::int64_t any = static_cast<std::int64_t>(U32(d, 10) % 86'400'000);
  const auto at = kt::artnet::TimeCodeFromMs(any, code->type);
  Check(kt::artnet::TimeCodeToMs(at) <= any, "a time's code starts no later than it");
}

// Frames are told apart by a serial number in their first two slots.
struct Sink {
  std::vector<unsigned> got;
  kt::FrameSink Fn() {
    return [this](const kt::DmxFrame& f) {
      Check(f.values.size() == 2, "a frame acts whole");
      got.push_back(f.values[0] * 256u + f.values[1]);
    };
  }
};

void Script(Span d) {
  kt::artnet::SyncHold art;
  kt::sacn::SyncHold sacn;
  Sink artSink;
  Sink sacnSink;
  // The models: what each hold must have acted on so far, in order.
  std::vector<unsigned> artExpected;
  std::vector<unsigned> sacnExpected;
  std::vector<std::pair<std::uint16_t, unsigned>> artHeld;  // universe, serial; by arrival
  std::optional<std::int64_t> artLastSync;
  std::optional<std::uint32_t> artLastSource;
  std::optional<unsigned> sacnHeld;
  std::uint16_t sacnAddress = 0;
  bool sacnForce = false;
  std::optional<std::int64_t> sacnLastSync;
  std::uint16_t sacnLastSyncAddress = 0;

  std::int64_t now = 0;
  unsigned serial = 0;
  const auto artSynchronous = [&] { return artLastSync && now - *artLastSync < 4000; };
  const auto sacnSynchronized = [&] {
    return sacnAddress != 0 && sacnLastSyncAddress == sacnAddress && sacnLastSync &&
           now - *sacnLastSync <= 2500;
  };
  const auto artFlush = [&] {
    for (const auto& h : artHeld) artExpected.push_back(h.second);
    artHeld.clear();
  };

  for (std::size_t i = 0; i + 3 <= d.size(); i += 3) {
    const std::uint8_t op = d[i];
    const std::uint8_t a = d[i + 1];
    const std::uint8_t b = d[i + 2];
    now += (op >> 4) * (b & 0x80 ? 600 : 7);
    ++serial;
    const std::uint8_t values[2] = {static_cast<std::uint8_t>(serial >> 8),
                                    static_cast<std::uint8_t>(serial)};
    kt::DmxFrame frame;
    frame.values = values;
    switch (op & 0x07) {
      case 0: {  // ArtDmx from source a % 3, universe b % 80
        frame.universe = static_cast<std::uint16_t>(b % 80);
        frame.sourceIPv4 = a % 3;
        art.Dmx(frame, now, artSink.Fn());
        artLastSource = frame.sourceIPv4;
        if (!artSynchronous()) {
          artFlush();
          artExpected.push_back(serial & 0xffff);
        } else {
          std::erase_if(artHeld, [&](const auto& h) { return h.first == frame.universe; });
          if (artHeld.size() >= kt::artnet::kMaxHeldUniverses) {
            artExpected.push_back(artHeld.front().second);
            artHeld.erase(artHeld.begin());
          }
          artHeld.emplace_back(frame.universe, serial & 0xffff);
        }
        break;
      }
      case 1: {  // ArtSync from source a % 3
        const bool taken = art.Sync(a % 3, now, artSink.Fn());
        const bool ours = artLastSource && *artLastSource == a % 3u;
        Check(taken == ours, "an ArtSync counts only from the latest ArtDmx's source");
        if (ours) {
          artLastSync = now;
          artFlush();
        }
        break;
      }
      case 2:
        art.Expire(now, artSink.Fn());
        if (!artSynchronous()) artFlush();
        break;
      case 3:
      case 4: {  // sACN data naming address a % 4, forced when b & 1
        const std::uint16_t address = a % 4;
        const bool force = (b & 1) != 0;
        sacn.Data(frame, address, force, now, sacnSink.Fn());
        sacnAddress = address;
        sacnForce = force;
        if (address == 0 || (!sacnSynchronized() && !force)) {
          sacnHeld.reset();
          sacnExpected.push_back(serial & 0xffff);
        } else {
          sacnHeld = serial & 0xffff;
        }
        break;
      }
      case 5: {  // sACN sync on address a % 4
        const std::uint16_t address = a % 4;
        sacn.Sync(address, now, sacnSink.Fn());
        if (address != 0 && (sacnAddress == 0 || address == sacnAddress)) {
          sacnLastSync = now;
          sacnLastSyncAddress = address;
          if (address == sacnAddress && sacnHeld) {
            sacnExpected.push_back(*sacnHeld);
            sacnHeld.reset();
          }
        }
        break;
      }
      default:
        sacn.Expire(now, sacnSink.Fn());
        if (sacnHeld && !sacnForce && !sacnSynchronized()) {
          sacnExpected.push_back(*sacnHeld);
          sacnHeld.reset();
        }
        break;
    }
    Check(artSink.got == artExpected, "ArtSync hold acted as the model");
    Check(sacnSink.got == sacnExpected, "sACN sync hold acted as the model");
    Check(art.HeldCount() == artHeld.size(), "ArtSync hold keeps what the model keeps");
    Check(art.HeldCount() <= kt::artnet::kMaxHeldUniverses, "the hold is bounded");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Span d(data, size);
  Datagram(d);
  TimeCode(d);
  Script(d);
  return 0;
}
