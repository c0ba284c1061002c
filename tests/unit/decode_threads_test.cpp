#include <gtest/gtest.h>

#include <thread>

#include "video/DecodeThreads.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace kt {
namespace {

struct Case {
  const char* what;
  ClipShape clip;
  int cores;
  int threads;
  bool inTime;
};

TEST(DecodingThreads, OneForWhatOneKeepsUpWithMoreForBigClipsAtMostOnePerCore) {
  const Case cases[] = {
      {"unknown clip", {}, 8, 1, true},
      {"unknown rate", {3840, 2160, 0, false}, 8, 1, true},
      {"720p25", {1280, 720, 25, false}, 8, 1, true},
      {"1080p60", {1920, 1080, 60, false}, 8, 1, true},
      {"1080p60 HEVC", {1920, 1080, 60, true}, 8, 2, true},
      {"4K25", {3840, 2160, 25, false}, 8, 2, true},
      {"4K50", {3840, 2160, 50, false}, 8, 3, true},
      {"4K50 on two cores", {3840, 2160, 50, false}, 2, 2, false},
      {"4K25 HEVC", {3840, 2160, 25, true}, 8, 3, true},
      {"8K60 HEVC on four cores", {7680, 4320, 60, true}, 4, 4, false},
      {"no core count", {3840, 2160, 50, false}, 0, 1, false},
      {"absurd rate", {3840, 2160, 1e9, false}, 64, 14, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodingThreads(c.clip, c.cores), c.threads) << c.what;
    EXPECT_EQ(DecodesInTime(c.clip, c.cores), c.inTime) << c.what;
  }
}

TEST(BeyondCores, ClipsThatNeedMoreThanTheCoresDecodeAtFullSpeed) {
  struct Beyond {
    const char* what;
    ClipShape clip;
    int cores;
    bool beyond;
  };
  const Beyond cases[] = {
      {"unknown clip", {}, 1, false},
      {"4K25 on one core", {3840, 2160, 25, false}, 1, false},
      {"4K50 on one core", {3840, 2160, 50, false}, 1, true},
      {"4K50 on two cores", {3840, 2160, 50, false}, 2, false},
      {"4K25 HEVC on one core", {3840, 2160, 25, true}, 1, true},
      {"4K25 HEVC on two cores", {3840, 2160, 25, true}, 2, false},
      {"no core count", {3840, 2160, 50, false}, 0, true},
  };
  for (const Beyond& c : cases) EXPECT_EQ(BeyondCores(c.clip, c.cores), c.beyond) << c.what;
}

#ifdef __linux__
// A player held to some CPUs (taskset, cpuset) must judge its clips by those, not by the machine.
TEST(UsableCores, CountsTheCpusThisThreadMayRunOnNotTheMachines) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(UsableCores(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int pinned = 0;
  // On a thread of its own, so that the test's other threads keep their CPUs.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof(one), &one) == 0) pinned = UsableCores();
  }).join();
  EXPECT_EQ(pinned, 1);
}
#endif

}  // namespace
}  // namespace kt
