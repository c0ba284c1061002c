#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "sync/HoldWindow.h"

namespace kt::sync {
namespace {

TEST(HoldWindow, WaitsBeginJustAfterAPictureAndEndClearOfTheNext) {
  struct Case {
    std::int64_t waitUs;
    std::int64_t sinceDueUs;
    double frameUs;
    std::int64_t expected;
  };
  const Case cases[] = {
      {2'000, 3'000, 40'000, 2'000},      // the usual: a drift's few ms, whole
      {30'000, 3'000, 40'000, 22'000},    // a long one: what leaves 15 ms clear, the rest later
      {2'000, 24'500, 40'000, 0},         // no room left in this frame
      {2'000, 30'000, 40'000, 0},         // late in the frame: where pauses made pictures late
      {2'000, -500, 40'000, 0},           // before its picture was due: not this frame's start
      {100'000, 3'000, 40'000, 100'000},  // a late start's: whole, as it ends 23 ms into a frame
      {110'000, 3'000, 40'000, 102'000},  // less what would end it in the clear part
      {500, 3'000, 40'000, 0},            // too short to be worth a pause
      {5'000, 8'000, 16'667, 2'416},      // 60 fps: the clear part is as much of its frame
      {20'000, 2'000, 16'667, 20'000},    // longer than a frame there: ends early in the next
      {7'000, 33'000, 0, 7'000},          // no frame rate: at once, whole
      {7'000, 1'000, std::numeric_limits<double>::quiet_NaN(), 7'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.waitUs << " at " << c.sinceDueUs << " of " << c.frameUs);
    EXPECT_EQ(HoldWindow::Now(c.waitUs, c.sinceDueUs, c.frameUs), c.expected);
  }
}

TEST(HoldWindow, NoWaitReachesTheClearPartOfAnyFrame) {
  for (double frameUs : {16'667.0, 20'000.0, 33'367.0, 40'000.0, 41'708.0}) {
    const double clearFrom = frameUs * (1 - HoldWindow::kClearShare);
    for (std::int64_t since = -2'000; since < 45'000; since += 250) {
      for (std::int64_t wait : {1'000, 2'500, 6'000, 15'000, 60'000, 100'000, 250'000}) {
        const std::int64_t take = HoldWindow::Now(wait, since, frameUs);
        if (take == 0) continue;
        EXPECT_GE(since, 0);
        EXPECT_LE(take, wait);
        EXPECT_GE(take, HoldWindow::kShortestUs);
        EXPECT_LE(static_cast<double>(since), clearFrom);
        EXPECT_LE(std::fmod(static_cast<double>(since + take), frameUs), clearFrom)
            << frameUs << " " << since << " " << wait;
      }
    }
  }
}

}  // namespace
}  // namespace kt::sync
