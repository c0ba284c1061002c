// The E1.31 data packet parser and the source arbitration.
//
// The input is read three ways: as a datagram, checked against a reading of the standard's
// packet table written here on its own; as the same datagram with its three PDU lengths and the
// property count made to fit, so that the later checks are reached; and as a script of packets
// from up to 24 sources and clock steps for an arbiter of 1 to 8 places, checked against a plain
// model of the rules that keeps its sources in a map.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "input/Sacn.h"
#include "input/SacnArbiter.h"

namespace {

namespace sacn = kt::sacn;
using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_sacn: invariant broken: %s\n", what);
  std::abort();
}

unsigned U16(Span d, std::size_t at) {
  return d[at] * 256u + d[at + 1];
}
unsigned long U32(Span d, std::size_t at) {
  return U16(d, at) * 65536ul + U16(d, at + 2);
}

// Table 4-1, field by field: offset, size and what a receiver accepts.
bool Acceptable(Span d) {
  const std::size_t n = d.size();
  if (n < 126 || n > 638) return false;
  static const std::uint8_t kAcn[12] = {0x41, 0x53, 0x43, 0x2d, 0x45, 0x31,
                                        0x2e, 0x31, 0x37, 0x00, 0x00, 0x00};
  return U16(d, 0) == 0x0010 && U16(d, 2) == 0x0000 && std::equal(kAcn, kAcn + 12, &d[4]) &&
         U16(d, 16) == (0x7000u | (n - 16)) && U32(d, 18) == 4 &&
         U16(d, 38) == (0x7000u | (n - 38)) && U32(d, 40) == 2 && d[108] <= 200 &&
         U16(d, 113) >= 1 && U16(d, 113) <= 63999 && U16(d, 115) == (0x7000u | (n - 115)) &&
         d[117] == 0x02 && d[118] == 0xa1 && U16(d, 119) == 0 && U16(d, 121) == 1 &&
         U16(d, 123) == n - 125;
}

void CheckParse(Span d) {
  sacn::SacnError error = sacn::SacnError::None;
  const auto p = sacn::ParseSacn(d, &error);
  const bool ok = Acceptable(d);
  Check(p.has_value() == ok, "accepted exactly the packets the table allows");
  Check((error == sacn::SacnError::None) == ok, "an error named for each rejection");
  if (!p) return;
  Check(std::equal(p->cid.begin(), p->cid.end(), &d[22]), "CID");
  const std::size_t nameLength = std::find(&d[44], &d[107], 0) - &d[44];
  Check(p->sourceName.data() == reinterpret_cast<const char*>(&d[44]) &&
            p->sourceName.size() == nameLength && nameLength <= 63,
        "source name up to its NUL, within the field");
  Check(p->priority == d[108] && p->syncAddress == U16(d, 109) && p->sequence == d[111],
        "priority, synchronization address, sequence");
  Check(p->preview == ((d[112] & 0x80) != 0) && p->terminated == ((d[112] & 0x40) != 0) &&
            p->forceSync == ((d[112] & 0x20) != 0),
        "options");
  Check(p->universe == U16(d, 113) && p->startCode == d[125], "universe and START code");
  Check(
      p->values.data() == &d[126] && p->values.size() == d.size() - 126 && p->values.size() <= 512,
      "slots are the rest of the datagram");

  // Building from the parsed fields gives back the datagram, but for the reserved option bits and
  // the bytes after the name's NUL.
  Bytes again = sacn::BuildSacn(*p);
  Bytes original(d.begin(), d.end());
  original[112] &= 0xe0;
  std::fill(original.begin() + 44 + static_cast<std::ptrdiff_t>(nameLength), original.begin() + 108,
            0);
  Check(again == original, "build(parse(d)) == d");
}

// The same bytes with every length field telling the truth.
Bytes Fitted(Span d) {
  Bytes b(d.begin(), d.end());
  if (b.size() < 126) return b;
  if (b.size() > 638) b.resize(638);
  const std::size_t n = b.size();
  auto put = [&](std::size_t at, std::size_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  };
  put(16, 0x7000 | (n - 16));
  put(38, 0x7000 | (n - 38));
  put(115, 0x7000 | (n - 115));
  put(123, n - 125);
  return b;
}

// --- The arbiter against a model. ---

constexpr std::uint16_t kUniverse = 7;

struct ModelSource {
  std::uint8_t lastSequence = 0;
  std::int64_t firstSeen = 0, lastSeen = 0, lastLevels = 0;
  bool hasLevels = false;
  std::uint8_t priority = 0;
  Bytes levels;
};

// The model is the yardstick, not the code under test: no coverage feedback from it, which would
// only slow the runs down.
#define KT_NO_COVERAGE __attribute__((no_sanitize("coverage")))

struct Model {
  std::map<int, ModelSource> sources;  // by source number, which is also the CID's last byte
  std::optional<int> controller;
  std::size_t capacity = sacn::kMaxSources;
  std::uint64_t refused = 0;

  KT_NO_COVERAGE static bool Silent(std::int64_t now, std::int64_t then) {
    return static_cast<__int128>(now) - then >= sacn::kDataLossTimeoutMs;
  }
  KT_NO_COVERAGE bool Eligible(const ModelSource& s, std::int64_t now) const {
    return s.hasLevels && !Silent(now, s.lastLevels);
  }
  KT_NO_COVERAGE void Drop(std::int64_t now) {
    for (auto it = sources.begin(); it != sources.end();) {
      it = Silent(now, it->second.lastSeen) ? sources.erase(it) : std::next(it);
    }
    if (controller && !sources.count(*controller)) controller.reset();
  }
  // Returns the source that has just taken control.
  KT_NO_COVERAGE std::optional<int> Arbitrate(std::int64_t now) {
    std::optional<int> best;
    const ModelSource* b = nullptr;
    for (const auto& [id, s] : sources) {
      if (!Eligible(s, now)) continue;
      // Equal first-seen: the map's order is the CID order already.
      if (!b || s.priority > b->priority ||
          (s.priority == b->priority && s.firstSeen < b->firstSeen)) {
        best = id;
        b = &s;
      }
    }
    if (controller) {
      const auto held = sources.find(*controller);
      if (held != sources.end() && Eligible(held->second, now) &&
          held->second.priority >= b->priority) {
        return std::nullopt;
      }
    }
    controller = best;
    return best;
  }
  // What the player acts on: a source, and whether it has just taken control.
  KT_NO_COVERAGE std::optional<std::pair<int, bool>> Offer(int id, const sacn::SacnPacket& p,
                                                           std::int64_t now) {
    Drop(now);
    auto it = sources.find(id);
    if (it != sources.end()) {
      const int step = static_cast<std::int8_t>(p.sequence - it->second.lastSequence);
      if (step <= 0 && step > -20) return Taken(now);
    } else if (p.terminated) {
      return Taken(now);
    } else {
      if (!Room(p, now)) {
        ++refused;
        return Taken(now);
      }
      it = sources.emplace(id, ModelSource{}).first;
      it->second.firstSeen = now;
    }
    it->second.lastSequence = p.sequence;
    if (p.terminated) {
      sources.erase(it);
      if (controller == id) controller.reset();
      return Taken(now);
    }
    it->second.lastSeen = now;
    const bool levels = !p.preview && p.startCode == 0;
    if (levels) {
      it->second.hasLevels = true;
      it->second.lastLevels = now;
      it->second.priority = p.priority;
      it->second.levels.assign(p.values.begin(), p.values.end());
    }
    if (auto moved = Taken(now)) return moved;
    if (levels && controller == id) return std::make_pair(id, false);
    return std::nullopt;
  }
  // Full: the new source takes the place of the lowest-ranking one not in control (no live
  // levels, then lowest priority, then longest silent, then lowest CID) when that one has no live
  // levels or the new packet brings levels at its priority or above.
  KT_NO_COVERAGE bool Room(const sacn::SacnPacket& p, std::int64_t now) {
    if (sources.size() < capacity) return true;
    auto victim = sources.end();
    for (auto it = sources.begin(); it != sources.end(); ++it) {
      if (controller == it->first) continue;
      if (victim == sources.end()) {
        victim = it;
        continue;
      }
      const ModelSource& a = it->second;
      const ModelSource& v = victim->second;
      const bool ae = Eligible(a, now), ve = Eligible(v, now);
      if (ae != ve                   ? !ae
          : a.priority != v.priority ? a.priority < v.priority
                                     : a.lastSeen < v.lastSeen) {
        victim = it;  // equal in all: the lower CID, which the map's order visits first
      }
    }
    if (victim == sources.end()) return false;
    const bool levels = !p.preview && p.startCode == 0;
    if (Eligible(victim->second, now) && !(levels && p.priority >= victim->second.priority)) {
      return false;
    }
    sources.erase(victim);
    return true;
  }
  KT_NO_COVERAGE std::optional<std::pair<int, bool>> Taken(std::int64_t now) {
    if (auto who = Arbitrate(now)) return std::make_pair(*who, true);
    return std::nullopt;
  }
  KT_NO_COVERAGE std::optional<std::pair<int, bool>> Expire(std::int64_t now) {
    Drop(now);
    return Taken(now);
  }
};

sacn::Cid CidOf(int id) {
  sacn::Cid cid{};
  cid[0] = 0xc1;
  cid[15] = static_cast<std::uint8_t>(id);
  return cid;
}

// The first byte sets the table's size, 1 to 8, so that a few sources fill it; then five bytes a
// step: source (one of 24), sequence, priority, flags, clock step. 48 steps at most, so that the
// runs stay quick.
void CheckArbiter(Span d) {
  if (d.empty()) return;
  const std::size_t capacity = 1 + d[0] % 8;
  sacn::SacnArbiter arbiter(kUniverse, capacity);
  Model model;
  model.capacity = capacity;
  std::int64_t now = 1'000'000;
  for (std::size_t at = 1; at + 5 <= std::min<std::size_t>(d.size(), 241); at += 5) {
    const int id = d[at] % 24;
    const std::uint8_t flags = d[at + 3];
    // Mostly small steps forward; sometimes a long one, sometimes back.
    const std::int64_t step = d[at + 4] * std::int64_t{flags & 0x80 ? 40 : 4};
    now += (flags & 0x60) == 0x60 ? -step : step;

    std::optional<sacn::Controlled> got;
    std::optional<std::pair<int, bool>> want;
    Bytes slots;
    const bool expire = (flags & 0x1f) == 0x1f;
    const bool ours = expire || !(flags & 0x08);
    if (expire) {
      got = arbiter.Expire(now);
      want = model.Expire(now);
    } else {
      sacn::SacnPacket p;
      p.cid = CidOf(id);
      p.sequence = d[at + 1];
      p.priority = static_cast<std::uint8_t>(d[at + 2] % 201);
      p.terminated = flags & 0x01;
      p.preview = flags & 0x02;
      p.startCode = flags & 0x04 ? 0xdd : 0x00;
      p.universe = ours ? kUniverse : kUniverse + 1;
      slots = {static_cast<std::uint8_t>(id), p.sequence, p.priority};
      slots.resize(flags & 0x10 ? 512 : 3, 0x55);
      p.values = slots;
      got = arbiter.Offer(p, now);
      if (ours) want = model.Offer(id, p, now);
      if (got && !got->takeover) {
        Check(got->cid == p.cid &&
                  std::equal(got->values.begin(), got->values.end(), slots.begin(), slots.end()),
              "acting on a packet of the source in control: its own levels");
      }
    }
    Check(arbiter.SourceCount() <= capacity, "sources bounded");
    // A packet for another universe is not looked at, so the choice is as of the last step.
    Check(!ours || arbiter.AnyLive(now) == arbiter.Controller().has_value(),
          "someone is in control exactly while some source is live");
    if (got) {
      Check(arbiter.Controller() == got->cid, "the levels handed back are the controller's");
      Check(got->values.size() <= 512, "at most 512 slots");
    }
    Check(got.has_value() == want.has_value(), "model: whether levels are handed back");
    if (got) {
      Check(got->cid == CidOf(want->first) && got->takeover == want->second,
            "model: whose levels, and whether a takeover");
      const Bytes& levels = model.sources.at(want->first).levels;
      Check(std::equal(got->values.begin(), got->values.end(), levels.begin(), levels.end()),
            "model: the levels are the source's last");
    }
    Check(arbiter.SourceCount() == model.sources.size(), "model: sources tracked");
    Check(arbiter.Refused() == model.refused, "model: sources turned away");
    Check(arbiter.Controller() ==
              (model.controller ? std::optional(CidOf(*model.controller)) : std::nullopt),
          "model: the source in control");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Span d(data, size);
  CheckParse(d);
  CheckParse(Fitted(d));
  CheckArbiter(d);
  return 0;
}
