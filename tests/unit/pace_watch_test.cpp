#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "video/PaceWatch.h"

namespace kt {
namespace {

struct Case {
  const char* what;
  double fps;
  std::vector<std::pair<int, int>> seconds;  // pictures shown, ms
  bool behind;                               // after the last
};

TEST(PaceWatch, SlowMotionForTwoSecondsRunningIsBehindABusyMomentIsNot) {
  const Case cases[] = {
      {"every frame", 50, {{50, 1000}, {50, 1000}, {49, 1000}}, false},
      {"a tenth short is still on time", 50, {{45, 1000}, {45, 1000}}, false},
      {"slow motion", 50, {{39, 1000}, {40, 1000}}, true},
      {"one slow second between good ones", 25, {{12, 1000}, {25, 1000}, {10, 1000}}, false},
      {"a long tick is judged by its own length", 25, {{37, 1500}, {36, 1500}}, false},
      {"no rate known", 0, {{1, 1000}, {1, 1000}}, false},
  };
  for (const Case& c : cases) {
    PaceWatch watch(c.fps);
    bool behind = false;
    for (const auto& [shown, ms] : c.seconds) behind = watch.Behind(shown, ms);
    EXPECT_EQ(behind, c.behind) << c.what;
  }
}

}  // namespace
}  // namespace kt
