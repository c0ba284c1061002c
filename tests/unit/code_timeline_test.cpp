// Following a time code: the code's time from late codes, and the clip kept on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "sync/CodeClock.h"
#include "sync/CodeTimeline.h"

namespace kt::sync {
namespace {

using Kind = ClipAction::Kind;
constexpr std::int64_t kFrame = 40'000;

TEST(CodeClock, TakesTheLeastLateCodeSettlesAndStartsAgainWhenTheCodeMoves) {
  CodeClock clock;
  EXPECT_FALSE(clock.TimeAt(0));
  // A code each frame, each late by 3 to 30 ms; the code's frame 0 was at our 1 s.
  const std::int64_t late[] = {12'000, 30'000, 3'000, 25'000, 8'000};
  std::int64_t now = 0;
  for (int i = 0; i < 20; ++i) {
    now = 1'000'000 + i * kFrame + late[i % 5];
    clock.Code(i * kFrame, now);
    // Settled half a second after the first code came.
    EXPECT_EQ(clock.Locked(now), now - 1'012'000 >= CodeClock::kSettleUs) << "code " << i;
  }
  EXPECT_EQ(*clock.TimeAt(now), now - 1'003'000) << "the least late code tells the time";

  // Lost after a second without codes; back where the code went on: no new start, locked at once.
  EXPECT_TRUE(clock.Locked(now + CodeClock::kLostUs));
  EXPECT_FALSE(clock.Locked(now + CodeClock::kLostUs + 1));
  now += 4'000'000;
  clock.Code(now - 1'020'000, now);
  EXPECT_TRUE(clock.Locked(now));
  EXPECT_EQ(*clock.TimeAt(now), now - 1'003'000);
  EXPECT_EQ(clock.Restarts(), 0);

  // Relocated: the new code at once, told afresh.
  now += kFrame;
  clock.Code(90'000'000, now);
  EXPECT_EQ(clock.Restarts(), 1);
  EXPECT_EQ(*clock.TimeAt(now), 90'000'000);
  EXPECT_FALSE(clock.Locked(now)) << "settles again";
}

TEST(CodeClock, FollowsASenderWhoseCrystalIsOff) {
  for (double rate : {1.0001, 0.9999}) {
    CodeClock clock;
    std::int64_t now = 0;
    for (int i = 0; i < 60 * 25; ++i) {
      now = i * kFrame;
      clock.Code(static_cast<std::int64_t>(static_cast<double>(now) * rate), now);
    }
    const auto truth = static_cast<std::int64_t>(static_cast<double>(now) * rate);
    EXPECT_LE(std::llabs(*clock.TimeAt(now) - truth), 1'100) << "rate " << rate;
  }
}

// A clock locked on a code sent on time: the code's 20 s at our 1 s.
CodeTimeline Locked(bool looping, std::int64_t lengthUs) {
  CodeTimeline t;
  for (std::int64_t now = 0; now <= 1'000'000; now += kFrame) t.Code(19'000'000 + now, now);
  t.Started(1, lengthUs, looping, false, 0);
  return t;
}

TEST(CodeTimeline, WaitsWhenAheadJumpsWhenFarOffAndLeavesWhatItCannotMend) {
  struct Case {
    const char* what;
    bool looping;
    std::int64_t length;
    std::int64_t position;  // judged twice at our 1 s, where the code is at 20 s
    Kind kind;
    std::int64_t us;
  };
  const Case cases[] = {
      {"in step", false, 60'000'000, 20'001'000, Kind::None, 0},
      {"ahead: waits", false, 60'000'000, 20'005'000, Kind::Wait, 5'000},
      {"behind by less than a frame: shows as it comes", false, 60'000'000, 19'980'000, Kind::None,
       0},
      {"behind by more: to the code, ahead by the lead", false, 60'000'000, 19'950'000, Kind::Jump,
       20'150'000},
      {"far ahead", false, 60'000'000, 25'000'000, Kind::Jump, 20'150'000},
      {"round the loop: the code's 20 s is the clip's 5 s", true, 15'000'000, 5'004'000, Kind::Wait,
       4'000},
      {"the shorter way round the loop", true, 15'000'000, 14'999'000 - 15'000'000 + 5'000'000,
       Kind::None, 0},
      {"past the end without loop: to the end", false, 15'000'000, 10'000'000, Kind::Jump,
       15'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeTimeline t = Locked(c.looping, c.length);
    const ClipAction first = t.Judge(c.position, 1'000'000);
    const ClipAction second = t.Judge(c.position, 1'000'000);
    if (c.kind == Kind::Jump) {
      EXPECT_EQ(first.kind, Kind::None) << "a jump needs two looks";
    }
    EXPECT_EQ(second.kind, c.kind);
    EXPECT_EQ(second.us, c.us);
  }

  CodeTimeline t = Locked(false, 60'000'000);
  t.SetPaused(true, 0, 0);
  EXPECT_FALSE(t.Target(1'000'000)) << "the desk's pause holds the clip";
  t.SetPaused(false, 0, 0);
  EXPECT_TRUE(t.Target(1'000'000));
  EXPECT_FALSE(t.Target(1'000'000 + CodeClock::kLostUs + 1)) << "code lost: freewheel";
  EXPECT_EQ(t.Judge(25'000'000, 1'000'000 + CodeClock::kLostUs + 1).kind, Kind::None);
}

// The whole chase, simulated on our clock (us): a clip whose time runs while it is not held, a
// jump that lands 120 ms after it is asked for, codes each frame late by 0 to 30 ms from a
// sender whose crystal is off, a judgement every 250 ms as the player makes them.
struct Chase {
  double rate = 1.0;  // the code's against ours
  std::int64_t codeAtZero = 20'000'000;
  std::int64_t position = 0;
  std::int64_t waitUntil = 0, jumpAt = -1, jumpTo = 0;
  CodeTimeline timeline;
  std::mt19937 random{7};
  int jumps = 0;

  std::int64_t Code(std::int64_t now) const {
    return codeAtZero + static_cast<std::int64_t>(static_cast<double>(now) * rate);
  }
  // Runs from `from` to `to`; the largest error after `settledAt` (us).
  std::int64_t Run(std::int64_t from, std::int64_t to, bool codes, std::int64_t settledAt) {
    std::int64_t worst = 0;
    std::uniform_int_distribution<std::int64_t> late(0, 30'000);
    for (std::int64_t now = from; now < to; now += 1'000) {
      if (jumpAt >= 0 && now >= jumpAt) {
        position = jumpTo;
        jumpAt = -1;
      } else if (now >= waitUntil && jumpAt < 0) {
        position += 1'000;
      }
      // A code for each frame, sent as it begins, arriving up to 30 ms later.
      if (codes && now % kFrame == 0) pending.push_back({now + late(random), Code(now)});
      while (!pending.empty() && pending.front().first <= now) {
        timeline.Code(pending.front().second, now);
        pending.erase(pending.begin());
      }
      if (now % 250'000 == 0 && now >= waitUntil && jumpAt < 0) {
        const ClipAction a = timeline.Judge(position, now);
        if (a.kind == Kind::Wait) waitUntil = now + a.us;
        if (a.kind == Kind::Jump) {
          jumpAt = now + 120'000;
          jumpTo = a.us;
          ++jumps;
        }
      }
      if (now >= settledAt && now >= waitUntil && jumpAt < 0 && codes) {
        const auto target = timeline.Target(now);
        if (target)
          worst = std::max<std::int64_t>(worst, std::llabs(timeline.ErrorTo(position, *target)));
      }
    }
    return worst;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> pending;
};

TEST(CodeTimeline, ChasesACodeFromAFarStartThroughALossAndARelocation) {
  // A code slower than the clip is waited for; one faster leaves it behind by 0.1 ms a second,
  // which shows (within the frame) until it is a frame.
  const struct {
    double rate;
    std::int64_t within;
  } rates[] = {{1.0, 5'000}, {0.9999, 5'000}, {1.0001, 15'000}};
  for (const auto [rate, within] : rates) {
    SCOPED_TRACE(testing::Message() << "the code's rate " << rate);
    Chase c;
    c.rate = rate;
    c.timeline.Started(1, 600'000'000, false, false, 0);
    // From the clip's start, the code 20 s on: one jump, then in step.
    EXPECT_LE(c.Run(0, 60'000'000, true, 3'000'000), within);
    EXPECT_EQ(c.jumps, 1);
    // The code stops for 5 s: the clip plays on, nothing is done to it.
    const std::int64_t before = c.position;
    c.Run(60'000'000, 65'000'000, false, 0);
    EXPECT_EQ(c.position - before, 5'000'000) << "freewheel";
    // It returns where it went on: in step without a jump.
    EXPECT_LE(c.Run(65'000'000, 80'000'000, true, 65'000'000), within);
    EXPECT_EQ(c.jumps, 1);
    // Relocated by the desk: one jump, then in step again.
    c.codeAtZero += 100'000'000;
    EXPECT_LE(c.Run(80'000'000, 100'000'000, true, 83'000'000), within);
    EXPECT_EQ(c.jumps, 2);
  }
}

}  // namespace
}  // namespace kt::sync
