// A sync group's datagrams and its clock, and a time code's clock. The input is read three ways:
// as a datagram, which must parse only with our magic, version and a known kind, and rebuild to
// the same leading bytes; as a script of presences, round trips (with any times at all) and clock
// steps for one player's clock, which must never crash, overflow or unlock once locked; and as a
// script of time codes (any code of a day, arriving at any time) and judgements of a chasing
// clip, whose every answer must be a place in the clip and a wait short of a jump.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sync/CodeTimeline.h"
#include "sync/GroupClock.h"
#include "sync/GroupMessages.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_group: invariant broken: %s\n", what);
  std::abort();
}

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  bool Empty() const { return n == 0; }
  std::uint64_t Take(std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes && n > 0; ++i, ++p, --n) v = (v << 8) | *p;
    return v;
  }
};

void Datagram(const std::uint8_t* data, std::size_t size) {
  using namespace kt::sync;
  const auto m = Parse(data, size);
  if (!m) return;
  Check(size >= kHeaderSize && std::memcmp(data, "KT-SYNC", 8) == 0 && data[8] == 1, "header");
  Check(m->header.group != 0 && m->header.sender != 0, "group and sender");
  std::vector<std::uint8_t> rebuilt;
  switch (m->header.kind) {
    case Kind::Presence:
      rebuilt = BuildPresence(m->header.group, m->header.sender, m->presence);
      Check(std::memcmp(rebuilt.data(), data, kHeaderSize) == 0, "presence header");
      Check((rebuilt[20] & 3) == (data[20] & 3), "presence flags");
      break;
    case Kind::TimeRequest:
      rebuilt = BuildRequest(m->header.group, m->header.sender, m->request);
      Check(std::memcmp(rebuilt.data(), data, kRequestSize) == 0, "request");
      break;
    case Kind::TimeReply:
      rebuilt = BuildReply(m->header.group, m->header.sender, m->reply);
      Check(std::memcmp(rebuilt.data(), data, kReplySize) == 0, "reply");
      break;
    case Kind::Run:
      rebuilt = BuildRun(m->header.group, m->header.sender, m->run);
      Check(std::memcmp(rebuilt.data(), data, 22) == 0, "run clip");
      Check((rebuilt[22] & 3) == (data[22] & 3), "run flags");
      Check(std::memcmp(rebuilt.data() + 23, data + 23, kRunSize - 23) == 0, "run times");
      break;
  }
}

void Script(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::int64_t now = static_cast<std::int64_t>(in.Take(4));
  kt::sync::GroupClock clock(1 + in.Take(1) % 8, now);
  bool locked = false;
  while (!in.Empty()) {
    switch (in.Take(1) % 4) {
      case 0:
        clock.Heard(in.Take(1) % 8, {in.Take(1) % 2 == 1, false}, now);
        break;
      case 1: {
        // Round trips near the present, or anywhere at all.
        const bool wild = in.Take(1) % 4 == 0;
        const auto time = [&]() -> std::int64_t {
          return wild ? static_cast<std::int64_t>(in.Take(8))
                      : now - static_cast<std::int64_t>(in.Take(3)) +
                            static_cast<std::int64_t>(in.Take(4));
        };
        const std::uint64_t leader = in.Take(1) % 8;
        const std::int64_t t1 = time(), t2 = time(), t3 = time();
        clock.Measured(leader, t1, t2, t3, wild ? time() : now);
        break;
      }
      case 2:
        now += static_cast<std::int64_t>(in.Take(2)) * 1000;
        break;
      case 3:
        clock.Tick(now);
        break;
    }
    (void)clock.GroupTime(now);
    (void)clock.Leader(now);
    Check(!locked || clock.Locked(), "a locked clock stays locked");
    locked = clock.Locked();
  }
}

void Chase(const std::uint8_t* data, std::size_t size) {
  using namespace kt::sync;
  Reader r{data, size};
  CodeTimeline t;
  const std::int64_t length = 1 + static_cast<std::int64_t>(r.Take(3)) * 1000;
  t.Started(1, length, (r.Take(1) & 1) != 0, false, 0);
  std::int64_t now = 0;
  while (!r.Empty()) {
    const std::uint64_t op = r.Take(1);
    now += static_cast<std::int64_t>(r.Take(2)) * 100;
    switch (op % 4) {
      case 0:  // a code of the day, as ArtTimeCode's fields allow
        t.Code(static_cast<std::int64_t>(r.Take(4) % 86'400'000) * 1000, now);
        break;
      case 1:
        t.SetPaused((r.Take(1) & 1) != 0, 0, now);
        break;
      case 2:
        t.SetLooping((r.Take(1) & 1) != 0);
        break;
      default: {
        const auto position = static_cast<std::int64_t>(r.Take(4)) - (1ll << 31);
        const ClipAction a = t.Judge(position, now);
        if (a.kind == ClipAction::Kind::Jump)
          Check(a.us >= 0 && a.us <= length, "jump in the clip");
        if (a.kind == ClipAction::Kind::Wait)
          Check(a.us > 0 && a.us <= CodeTimeline::kJumpAheadUs, "a wait short of a jump");
        if (const auto target = t.Target(now)) Check(*target >= 0 && *target <= length, "target");
        if (const auto until = t.UntilRestart(now))
          Check(*until >= 0 && *until <= length, "restart");
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Datagram(data, size);
  Script(data, size);
  Chase(data, size);
  return 0;
}
