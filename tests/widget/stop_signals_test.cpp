// Stop signals become one call on the event loop; the handlers are ours only until then.
#include <gtest/gtest.h>

#include <csignal>

#include "Wait.h"
#include "app/StopSignals.h"

namespace kt::test {
namespace {

bool Default(int number) {
  struct sigaction now {};
  sigaction(number, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

TEST(StopSignals, SignalsBecomeOneCallOnTheEventLoopThenTheDefaultsReturn) {
  int calls = 0;
  int last = 0;
  {
    StopSignals stop([&](int number) {
      ++calls;
      last = number;
    });
    ASSERT_TRUE(stop.Installed());
    for (int number : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(Default(number)) << number;
    // Both arrive before the loop runs: one call, for the newest.
    std::raise(SIGHUP);
    std::raise(SIGINT);
    EXPECT_EQ(calls, 0);  // nothing runs inside the handler
    EXPECT_TRUE(WaitFor([&] { return calls == 1; }, 10000));
    EXPECT_EQ(last, SIGINT);
    // A second request would end the program by the default action: a stuck close can be ended.
    for (int number : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(Default(number)) << number;
  }
  for (int number : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(Default(number)) << number;
}

}  // namespace
}  // namespace kt::test
