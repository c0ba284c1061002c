// The network reader raises itself as far as the system permits, and silently stays as it is
// where it may not.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "input/ReaderPriority.h"

namespace kt {
namespace {

int ThisThreadNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? nice : 0;
}

struct Outcome {
  ReaderRaise raise;
  int nice;
  int policy;
};

// RaiseReaderThread in a child process with these limits and, when we are root, without root's
// capabilities: what it reported and what the thread then was. Null when the limits cannot be set.
std::optional<Outcome> RaiseWith(rlim_t rtprio, rlim_t nice) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const rlimit rt{rtprio, rtprio}, ni{nice, nice};
    if (setrlimit(RLIMIT_RTPRIO, &rt) != 0 || setrlimit(RLIMIT_NICE, &ni) != 0) _exit(2);
    // Every id changed from root drops the capabilities, CAP_SYS_NICE among them.
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
    Outcome o{};
    o.raise = RaiseReaderThread();
    o.nice = ThisThreadNice();
    o.policy = sched_getscheduler(0);
    _exit(write(out[1], &o, sizeof o) == sizeof o ? 0 : 3);
  }
  close(out[1]);
  Outcome o{};
  const bool got = read(out[0], &o, sizeof o) == sizeof o;
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return o;
}

TEST(ReaderPriority, RaisesAsFarAsTheLimitsPermitAndSilentlyStaysOtherwise) {
  const int base = ThisThreadNice();
  // RLIMIT_NICE r permits nice values down to 20 - r.
  const auto limitFor = [](int lowest) { return static_cast<rlim_t>(20 - lowest); };
  struct Case {
    rlim_t rtprio, nice;
    ReaderRaise raise;
    int niceAfter;
  } cases[] = {
      {0, 0, ReaderRaise::None, base},
      {0, limitFor(base), ReaderRaise::None, base},  // no lower than now
      {0, limitFor(base - 3), ReaderRaise::Nice, base - 3},
      // Ten steps up at most, and never past -10.
      {0, 40, ReaderRaise::Nice, std::max(-10, base - 10)},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "base " << base << ", rtprio " << c.rtprio << ", nice " << c.nice);
    const auto o = RaiseWith(c.rtprio, c.nice);
    if (!o) continue;  // a limit above this machine's hard limit
    ++ran;
    EXPECT_EQ(o->raise, c.raise);
    EXPECT_EQ(o->nice, c.niceAfter);
    EXPECT_EQ(o->policy, SCHED_OTHER);
  }
  // Real time when granted; some machines (a container's control group) refuse it to anyone, and
  // then the nice value still counts.
  const auto o = RaiseWith(1, limitFor(base - 3));
  if (!o) GTEST_SKIP() << "only " << ran << " of the limits could be set here";
  if (o->raise == ReaderRaise::RealTime) {
    EXPECT_EQ(o->policy, SCHED_FIFO);
  } else {
    EXPECT_EQ(o->raise, ReaderRaise::Nice);
    EXPECT_EQ(o->nice, base - 3);
  }
}

TEST(ReaderPriority, OnlyTheCallingThreadIsRaised) {
  const int before = ThisThreadNice();
  const int policy = sched_getscheduler(0);
  ReaderRaise raise{};
  int niceThere = 0, policyThere = 0;
  std::thread reader([&] {
    raise = RaiseReaderThread();
    niceThere = ThisThreadNice();
    policyThere = sched_getscheduler(0);
  });
  reader.join();
  EXPECT_EQ(ThisThreadNice(), before);
  EXPECT_EQ(sched_getscheduler(0), policy);
  switch (raise) {
    case ReaderRaise::RealTime:
      EXPECT_EQ(policyThere, SCHED_FIFO);
      break;
    case ReaderRaise::Nice:
      EXPECT_LT(niceThere, before);
      break;
    case ReaderRaise::None:
      EXPECT_EQ(niceThere, before);
      break;
  }
}

}  // namespace
}  // namespace kt
