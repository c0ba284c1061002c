#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sync/RunLock.h"

namespace kt::sync {
namespace {

using Kind = RunLock::Action::Kind;

// Players whose clocks run at their own rates, simulated on the group's time (us): the clip's
// time runs at the player's rate, a wait stops it, a jump lands after a cold cue's delay, and a
// loop restarts a few ms after the end. Each player judges and announces every 250 ms.
struct Simulated {
  double rate = 0;                 // e.g. +2e-4: the clock runs 200 ppm fast
  std::int64_t restartUs = 5'000;  // a loop's restart takes this long
  std::int64_t positionUs = -1;    // -1: nothing running yet
  std::int64_t waitUntil = 0;
  std::int64_t jumpAt = -1, jumpTo = 0;
  std::int64_t restartAt = -1;
  RunLock lock;
  bool joined = false;
};

constexpr std::int64_t kStep = 1'000;
constexpr std::int64_t kLength = 30'000'000;
constexpr std::uint16_t kClip = 3;

class Group {
 public:
  explicit Group(std::vector<double> rates) {
    for (double r : rates) {
      players.emplace_back();
      players.back().rate = r;
    }
  }

  void Start(std::size_t i, std::int64_t atUs, bool loop = true) {
    Simulated& p = players[i];
    p.positionUs = 0;
    p.joined = true;
    p.lock.Started(kClip, kLength, loop, false, atUs);
  }

  // Runs until `untilUs`; the spread of the players' places (wrapped) at each ms after `fromUs`.
  std::vector<std::int64_t> Run(std::int64_t untilUs, std::int64_t fromUs) {
    std::vector<std::int64_t> spread;
    for (; now < untilUs; now += kStep) {
      for (std::size_t i = 0; i < players.size(); ++i) Advance(i);
      if (now % 250'000 == 0) {
        for (std::size_t i = 0; i < players.size(); ++i) Judge(i);
      }
      if (now >= fromUs) spread.push_back(Spread());
    }
    return spread;
  }

  std::int64_t Spread() const {
    std::vector<std::int64_t> at;
    for (const auto& p : players)
      if (p.joined && p.positionUs >= 0 && p.restartAt < 0) at.push_back(p.positionUs);
    if (at.size() < 2) return 0;
    std::int64_t worst = 0;
    for (auto a : at)
      for (auto b : at) {
        std::int64_t d = std::abs(a - b);
        worst = std::max(worst, std::min(d, kLength - d));
      }
    return worst;
  }

  std::vector<Simulated> players;
  std::int64_t now = 0;
  int waits = 0;

 private:
  void Advance(std::size_t i) {
    Simulated& p = players[i];
    if (!p.joined) return;
    if (p.jumpAt >= 0 && now >= p.jumpAt) {
      p.positionUs = p.jumpTo;
      p.jumpAt = -1;
    }
    if (p.restartAt >= 0) {
      if (now < p.restartAt) return;
      p.restartAt = -1;
      p.positionUs = 0;
      p.lock.Started(kClip, kLength, true, true, now);
      return;
    }
    if (now < p.waitUntil) return;
    p.positionUs += static_cast<std::int64_t>(kStep * (1 + p.rate));
    if (p.positionUs >= kLength) p.restartAt = now + p.restartUs;
  }

  void Judge(std::size_t i) {
    Simulated& p = players[i];
    if (!p.joined) return;
    for (std::size_t j = 0; j < players.size(); ++j)
      if (j != i && players[j].joined) p.lock.Heard(j + 1, players[j].lock.Own(), now);
    if (p.restartAt >= 0 || p.jumpAt >= 0 || now < p.waitUntil) return;
    const auto action = p.lock.Judge(p.positionUs, now);
    if (action.kind == Kind::Wait) {
      ++waits;
      p.waitUntil = now + action.us;
    } else if (action.kind == Kind::Jump) {
      p.jumpAt = now + 120'000;  // a cold cue's delay
      p.jumpTo = action.us;
    }
  }
};

std::int64_t Percentile(std::vector<std::int64_t> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

TEST(RunLock, PlayersOfDifferentRatesStayInStepThroughLoops) {
  // A cue that reached the players 0, 12 and 31 ms apart, clocks 200 ppm fast and slow, restarts
  // of 2 to 9 ms: ten minutes of a 30 s loop.
  Group g({0, +2e-4, -2e-4});
  g.players[1].restartUs = 2'000;
  g.players[2].restartUs = 9'000;
  g.Start(0, 0);
  g.now = 12'000;
  g.Start(1, 12'000);
  g.now = 31'000;
  g.Start(2, 31'000);
  const auto spread = g.Run(600'000'000, 2'000'000);
  EXPECT_LE(Percentile(spread, 0.99), 5'000);
  EXPECT_GT(g.waits, 0);
  for (const auto& p : g.players) EXPECT_EQ(p.lock.Jumps(), 0);
  // Without the lock the same rates part by 120 ms each way: the test would see it.
}

TEST(RunLock, ALateOrRestartedPlayerGoesToTheGroupsPlaceThenHoldsIt) {
  Group g({0, +2e-4, -1e-4});
  g.Start(0, 0);
  g.Start(1, 0);
  g.Run(20'000'000, 20'000'000);
  g.Start(2, g.now);  // 20 s in
  const auto joined = g.now;
  g.Run(joined + 3'000'000, joined);
  EXPECT_LE(g.Spread(), 5'000);
  EXPECT_GE(g.players[2].lock.Jumps(), 1);
  const auto held = g.Run(joined + 60'000'000, joined + 3'000'000);
  EXPECT_LE(*std::max_element(held.begin(), held.end()), 5'000);
  EXPECT_EQ(g.players[0].lock.Jumps() + g.players[1].lock.Jumps(), 0);
}

TEST(RunLock, APlayerThatFellBehindIsWaitedForAndAllTakeItsRun) {
  // Two players of one cue, 10 ms apart; the second falls 20 ms behind (a restart that came
  // late). It cannot hurry: it announces its run that much later, and the first waits for it.
  RunLock a, b;
  a.Started(kClip, kLength, true, false, 0);
  b.Started(kClip, kLength, true, false, 10'000);
  const std::int64_t now = 5'000'000;
  const auto place = static_cast<std::int64_t>((now - 10'000) * (1 - RunLock::kSlow));
  a.Heard(2, b.Own(), now);
  b.Heard(1, a.Own(), now);
  EXPECT_EQ(a.Judge(place, now).kind, Kind::None);
  EXPECT_EQ(a.Own().startUs, 10'000);  // the group's run is its run too
  const auto before = static_cast<std::int64_t>((now - 260'000) * (1 - RunLock::kSlow));
  EXPECT_EQ(b.Judge(before - 20'000, now - 250'000).kind, Kind::None);
  EXPECT_EQ(b.Own().startUs, 10'000);  // once may be a bad look
  EXPECT_EQ(b.Judge(place - 20'000, now).kind, Kind::None);
  EXPECT_NEAR(static_cast<double>(b.Own().startUs), 30'000, 50);
  a.Heard(2, b.Own(), now);
  const auto wait = a.Judge(place, now);
  ASSERT_EQ(wait.kind, Kind::Wait);
  EXPECT_NEAR(static_cast<double>(wait.us), 20'000, 50);
  // Both in step after the wait: nothing more, and no run moves further.
  b.Heard(1, a.Own(), now + 250'000);
  const auto later = static_cast<std::int64_t>((now + 250'000 - 30'000) * (1 - RunLock::kSlow));
  EXPECT_EQ(b.Judge(later, now + 250'000).kind, Kind::None);
  EXPECT_EQ(a.Judge(later, now + 250'000).kind, Kind::None);
  EXPECT_EQ(a.Own().startUs, b.Own().startUs);
}

TEST(RunLock, AClipsEndWaitsForTheGroupsRestart) {
  // Another player started 10 ms later: the group's loop restarts a period after that, on the
  // group's slow time.
  RunLock lock;
  lock.Started(kClip, kLength, true, false, 0);
  const std::int64_t period = kLength + RunLock::kLoopAllowanceUs;
  const auto restart = 10'000 + static_cast<std::int64_t>(period / (1 - RunLock::kSlow));
  struct Case {
    std::int64_t nowUs;
    std::int64_t untilUs;
  };
  for (const Case c : {Case{restart - 60'000, 60'000}, Case{restart - 1'000, 1'000},
                       Case{restart + 3'000, 0}, Case{restart - period / 4, period / 4}}) {
    lock.Heard(2, {kClip, false, true, 10'000, kLength}, c.nowUs);
    const auto until = lock.UntilRestart(c.nowUs);
    ASSERT_TRUE(until) << c.nowUs;
    EXPECT_NEAR(static_cast<double>(*until), static_cast<double>(c.untilUs), 2) << c.nowUs;
  }
  lock.SetLooping(false);
  EXPECT_FALSE(lock.UntilRestart(restart - 60'000));
}

TEST(RunLock, OthersPlayingAnotherClipOrPausedAreNotFollowed) {
  RunLock lock;
  lock.Started(kClip, kLength, false, false, 1'000'000);
  lock.Heard(7, {static_cast<std::uint16_t>(kClip + 1), false, false, 0, kLength}, 1'000'000);
  lock.Heard(8, {kClip, true, false, 0, kLength}, 1'000'000);
  EXPECT_EQ(lock.Judge(0, 1'000'000).kind, Kind::None);
  EXPECT_EQ(lock.Judge(250'000, 1'250'000).kind, Kind::None);
  EXPECT_EQ(lock.Own().startUs, 1'000'000);
  // Its pictures said the clip really began 20 ms later: announced so.
  lock.Anchored(1'020'000);
  EXPECT_EQ(lock.Own().startUs, 1'020'000);
  // One playing the same clip from well before is joined, when judged, not when looked at.
  lock.Heard(9, {kClip, false, false, -5'000'000, kLength}, 1'250'000);
  EXPECT_TRUE(lock.Target(1'250'000).has_value());
  EXPECT_EQ(lock.Own().startUs, 1'020'000);
  // Six seconds off: far enough to go there before the pictures say exactly where it is.
  EXPECT_TRUE(lock.FarOff(250'000, 1'250'000));
  EXPECT_FALSE(lock.FarOff(6'250'000, 1'250'000));
  EXPECT_EQ(lock.Judge(250'000, 1'250'000).kind, Kind::None);  // far once: maybe half a cue
  const auto jump = lock.Judge(500'000, 1'500'000);
  ASSERT_EQ(jump.kind, Kind::Jump);
  EXPECT_NEAR(jump.us, 6'500'000 * (1 - RunLock::kSlow) + 150'000, 1'000);
  EXPECT_EQ(lock.Own().startUs, -5'000'000);  // announced as the run it joined
  lock.Anchored(1'030'000);                   // a joined run's start is the group's
  EXPECT_EQ(lock.Own().startUs, -5'000'000);
  // Paused: nothing judged, and the run announced as paused.
  lock.SetPaused(true, 0, 2'000'000);
  EXPECT_TRUE(lock.Own().paused);
  EXPECT_EQ(lock.Judge(0, 2'000'000).kind, Kind::None);
  lock.Stopped();
  EXPECT_FALSE(lock.Running());
}

}  // namespace
}  // namespace kt::sync
