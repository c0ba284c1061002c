// A sync group's shared time: its datagrams, and three players on simulated machines whose clocks
// run 200 ppm apart, over a network with jitter and late packets, through starts, a long run, the
// leader's loss and its return.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "sync/GroupClock.h"
#include "sync/GroupMessages.h"

namespace kt::sync {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(GroupMessages, RoundTripAndRefusals) {
  const auto presence = BuildPresence(7, 0x0102030405060708ull, {true, false});
  ASSERT_EQ(presence.size(), kPresenceSize);
  auto m = Parse(presence.data(), presence.size());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.kind, Kind::Presence);
  EXPECT_EQ(m->header.group, 7);
  EXPECT_EQ(m->header.sender, 0x0102030405060708ull);
  EXPECT_TRUE(m->presence.ready);
  EXPECT_FALSE(m->presence.leading);

  const auto reply = BuildReply(7, 9, {11, -5, 1'000'000'000'000, 1'000'000'000'040});
  m = Parse(reply.data(), reply.size());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.kind, Kind::TimeReply);
  EXPECT_EQ(m->reply.requester, 11u);
  EXPECT_EQ(m->reply.t1, -5);
  EXPECT_EQ(m->reply.t3, 1'000'000'000'040);
  Bytes longer = reply;
  longer.push_back(0);
  EXPECT_TRUE(Parse(longer.data(), longer.size())) << "later versions may append fields";

  const auto request = BuildRequest(7, 9, {123});
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const auto edited = [](Bytes b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  const std::vector<Case> refused = {
      {"short request", Bytes(request.begin(), request.end() - 1)},
      {"short header", Bytes(request.begin(), request.begin() + 19)},
      {"magic", edited(request, 0, 'k')},
      {"version", edited(request, 8, 2)},
      {"kind", edited(request, 9, 4)},
      {"group 0", edited(edited(request, 10, 0), 11, 0)},
      {"sender 0", edited(BuildRequest(7, 0x100, {1}), 18, 0)},
      {"empty", Bytes{}},
  };
  for (const Case& c : refused) EXPECT_FALSE(Parse(c.bytes.data(), c.bytes.size())) << c.what;
}

// Machines on one simulated network. Each has a clock of its own (a rate error and an offset);
// datagrams take 150-350 us, one in twenty up to 15 ms more.
class Network {
 public:
  struct Machine {
    std::uint64_t id;
    double ppm;
    std::int64_t offsetUs;
    bool alive = false;
    std::unique_ptr<GroupClock> clock = nullptr;
    std::int64_t nextPresence = 0, nextRequest = 0;
    std::int64_t Local(std::int64_t t) const {
      return offsetUs + t + std::llround(static_cast<double>(t) * ppm * 1e-6);
    }
  };

  std::vector<Machine> machines;
  std::int64_t now = 0;  // the true time, us

  void Add(std::uint64_t id, double ppm, std::int64_t offsetUs) {
    machines.push_back({id, ppm, offsetUs, false, nullptr});
  }
  void Start(std::size_t i) {
    Machine& m = machines[i];
    m.alive = true;
    m.clock = std::make_unique<GroupClock>(m.id, m.Local(now));
    m.nextPresence = m.nextRequest = now;
  }
  void Kill(std::size_t i) { machines[i].alive = false; }

  // Runs until `until`, calling `each` every 100 ms.
  template <typename F>
  void Run(std::int64_t until, F&& each) {
    for (; now < until; now += 1000) {
      Deliver();
      for (std::size_t i = 0; i < machines.size(); ++i) Act(i);
      if (now % 100'000 == 0) each();
    }
  }
  void Run(std::int64_t until) {
    Run(until, [] {});
  }

  std::int64_t GroupTime(std::size_t i) const {
    return machines[i].clock->GroupTime(machines[i].Local(now));
  }
  std::optional<std::uint64_t> Leader(std::size_t i) const {
    return machines[i].clock->Leader(machines[i].Local(now));
  }
  // The largest difference of group time between the locked machines alive.
  std::int64_t Spread() const {
    std::optional<std::int64_t> lo, hi;
    for (std::size_t i = 0; i < machines.size(); ++i) {
      if (!machines[i].alive || !machines[i].clock->Locked()) continue;
      const std::int64_t g = GroupTime(i);
      lo = std::min(lo.value_or(g), g);
      hi = std::max(hi.value_or(g), g);
    }
    return lo ? *hi - *lo : 0;
  }

 private:
  struct Datagram {
    std::int64_t at;
    std::size_t from, to;
    Bytes bytes;
  };
  std::vector<Datagram> air_, sent_;
  std::mt19937 random_{42};

  std::int64_t Delay() {
    std::int64_t d = 150 + static_cast<std::int64_t>(random_() % 200);
    if (random_() % 20 == 0) d += static_cast<std::int64_t>(random_() % 15'000);
    return d;
  }
  void Send(std::size_t from, std::size_t to, Bytes bytes, std::int64_t at) {
    sent_.push_back({at + Delay(), from, to, std::move(bytes)});
  }
  void Deliver() {
    air_.insert(air_.end(), std::make_move_iterator(sent_.begin()),
                std::make_move_iterator(sent_.end()));
    sent_.clear();
    std::sort(air_.begin(), air_.end(), [](auto& a, auto& b) { return a.at < b.at; });
    std::vector<Datagram> later;
    for (Datagram& d : air_) {
      if (d.at > now) {
        later.push_back(std::move(d));
        continue;
      }
      Machine& m = machines[d.to];
      if (!m.alive) continue;
      const auto msg = Parse(d.bytes.data(), d.bytes.size());
      ASSERT_TRUE(msg);
      const std::int64_t local = m.Local(d.at);
      switch (msg->header.kind) {
        case Kind::Presence:
          m.clock->Heard(msg->header.sender, msg->presence, local);
          break;
        case Kind::TimeRequest: {
          const std::int64_t t2 = m.clock->GroupTime(local);
          const std::int64_t t3 = m.clock->GroupTime(m.Local(d.at + 30));
          Send(d.to, d.from, BuildReply(1, m.id, {msg->header.sender, msg->request.t1, t2, t3}),
               d.at + 30);
          break;
        }
        case Kind::TimeReply:
          if (msg->reply.requester == m.id)
            m.clock->Measured(msg->header.sender, msg->reply.t1, msg->reply.t2, msg->reply.t3,
                              local);
          break;
        case Kind::Run:
          break;
      }
    }
    air_ = std::move(later);
  }
  void Act(std::size_t i) {
    Machine& m = machines[i];
    if (!m.alive) return;
    const std::int64_t local = m.Local(now);
    if (now >= m.nextPresence) {
      m.clock->Tick(local);
      const Bytes p = BuildPresence(1, m.id, m.clock->OwnPresence(local));
      for (std::size_t j = 0; j < machines.size(); ++j)
        if (j != i) Send(i, j, p, now);
      m.nextPresence = now + 250'000;
    }
    if (now >= m.nextRequest) {
      const auto leader = m.clock->Leader(local);
      for (std::size_t j = 0; leader && *leader != m.id && j < machines.size(); ++j)
        if (machines[j].id == *leader) Send(i, j, BuildRequest(1, m.id, {local}), now);
      m.nextRequest = now + m.clock->RequestIntervalUs();
    }
  }
};

std::int64_t P99(std::vector<std::int64_t> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() * 99 / 100];
}

constexpr std::int64_t kSecond = 1'000'000;

// Three machines 200 ppm apart each way, with clocks that read days apart: after a few seconds
// they give one time, within a fraction of a frame, for ten minutes, and never step.
TEST(GroupClock, ThreeClocksAFewHundredPpmApartKeepOneTime) {
  Network net;
  net.Add(30, +200, 5 * 86'400 * kSecond);
  net.Add(10, 0, 123 * kSecond);
  net.Add(20, -200, 42);
  net.Start(0);
  net.Run(300'000);
  net.Start(1);
  net.Run(600'000);
  net.Start(2);
  net.Run(5 * kSecond);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(net.machines[i].clock->Locked()) << i;
    EXPECT_EQ(net.Leader(i), 10u) << "the lowest id leads, once it has followed";
  }
  std::vector<std::int64_t> spreads;
  net.Run(10 * 60 * kSecond, [&] { spreads.push_back(net.Spread()); });
  EXPECT_LE(P99(spreads), 300);
  EXPECT_LE(*std::max_element(spreads.begin(), spreads.end()), 1000);
  for (auto& m : net.machines) EXPECT_EQ(m.clock->Steps(), 0) << m.id;
  // Followers learn their machine's rate against the leader's.
  EXPECT_NEAR(net.machines[0].clock->Rate(), -200e-6, 20e-6);
  EXPECT_NEAR(net.machines[2].clock->Rate(), +200e-6, 20e-6);
}

// The leader goes for a minute: the others stay together and hand the lead on without a step;
// when it comes back it takes the group's time first and its lead after, without a step either.
TEST(GroupClock, LosingTheLeaderAndItsReturnMoveNobody) {
  Network net;
  net.Add(1, +200, 1000 * kSecond);
  net.Add(2, -200, 7);
  net.Add(3, +100, 99 * kSecond);
  for (std::size_t i = 0; i < 3; ++i) net.Start(i);
  net.Run(30 * kSecond);
  ASSERT_EQ(net.Leader(1), 1u);
  const std::int64_t before = net.GroupTime(1);

  net.Kill(0);
  std::vector<std::int64_t> spreads;
  net.Run(90 * kSecond, [&] { spreads.push_back(net.Spread()); });
  EXPECT_EQ(net.Leader(1), 2u);
  EXPECT_EQ(net.Leader(2), 2u);
  EXPECT_LE(*std::max_element(spreads.begin(), spreads.end()), 1000);
  // The group's time ran on at its own pace meanwhile (within the followers' rate errors).
  EXPECT_NEAR(static_cast<double>(net.GroupTime(1) - before), 60.0 * kSecond, 20'000);

  net.Start(0);
  net.Run(93 * kSecond);
  EXPECT_TRUE(net.machines[0].clock->Locked()) << "in step within three seconds";
  EXPECT_LE(net.Spread(), 1000);
  spreads.clear();
  net.Run(150 * kSecond, [&] { spreads.push_back(net.Spread()); });
  EXPECT_LE(*std::max_element(spreads.begin(), spreads.end()), 1000);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(net.Leader(i), 1u) << "its lead back";
  for (auto& m : net.machines) EXPECT_EQ(m.clock->Steps(), 0) << m.id;
}

// Started together, nobody waits for anybody: one leads within two seconds and all lock; a
// machine alone leads after listening a moment.
TEST(GroupClock, StartedTogetherOrAloneTheGroupForms) {
  Network net;
  net.Add(5, 0, 0);
  net.Add(4, +50, 10 * kSecond);
  net.Add(6, -50, 20 * kSecond);
  for (std::size_t i = 0; i < 3; ++i) net.Start(i);
  net.Run(1 * kSecond);
  EXPECT_FALSE(net.Leader(0)) << "still listening";
  net.Run(4 * kSecond);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(net.Leader(i), 4u);
    EXPECT_TRUE(net.machines[i].clock->Locked());
  }
  EXPECT_LE(net.Spread(), 1000);

  Network alone;
  alone.Add(9, 0, 0);
  alone.Start(0);
  alone.Run(2 * kSecond);
  EXPECT_EQ(alone.Leader(0), 9u);
  EXPECT_TRUE(alone.machines[0].clock->Locked());
}

}  // namespace
}  // namespace kt::sync
