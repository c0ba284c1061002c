// The network reader, the UI thread and the video presenter raise themselves as far as the system
// permits, silently stay as they are where they may not, and never hand the raise on to the threads
// they start.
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

#include "base/ThreadPriority.h"

namespace kt {
namespace {

// The policy without the reset-on-fork flag, which sched_getscheduler adds to it.
int ThisThreadPolicy() {
  return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
}

int ThisThreadNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? nice : 0;
}

struct Outcome {
  ThreadRaise raise;
  int nice;
  int policy;
};

// RaiseThisThread in a child process with these limits and, when we are root, without root's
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
    o.raise = RaiseThisThread();
    o.nice = ThisThreadNice();
    o.policy = ThisThreadPolicy();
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

TEST(ThreadPriority, RaisesAsFarAsTheLimitsPermitAndSilentlyStaysOtherwise) {
  const int base = ThisThreadNice();
  // RLIMIT_NICE r permits nice values down to 20 - r.
  const auto limitFor = [](int lowest) { return static_cast<rlim_t>(20 - lowest); };
  struct Case {
    rlim_t rtprio, nice;
    ThreadRaise raise;
    int niceAfter;
  } cases[] = {
      {0, 0, ThreadRaise::None, base},
      {0, limitFor(base), ThreadRaise::None, base},  // no lower than now
      {0, limitFor(base - 3), ThreadRaise::Nice, base - 3},
      // Ten steps up at most, and never past -10.
      {0, 40, ThreadRaise::Nice, std::max(-10, base - 10)},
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
  if (o->raise == ThreadRaise::RealTime) {
    EXPECT_EQ(o->policy, SCHED_FIFO);
  } else {
    EXPECT_EQ(o->raise, ThreadRaise::Nice);
    EXPECT_EQ(o->nice, base - 3);
  }
}

// Neither the thread that started it nor the threads it starts later (libvlc's decoders, when the
// UI thread is raised) share the raise.
TEST(ThreadPriority, OnlyTheCallingThreadIsRaised) {
  const int before = ThisThreadNice();
  const int policy = sched_getscheduler(0);
  ThreadRaise raise{};
  int niceThere = 0, policyThere = 0, niceStarted = 0, policyStarted = 0;
  std::thread reader([&] {
    raise = RaiseThisThread();
    niceThere = ThisThreadNice();
    policyThere = ThisThreadPolicy();
    std::thread started([&] {
      niceStarted = ThisThreadNice();
      policyStarted = sched_getscheduler(0);
    });
    started.join();
  });
  reader.join();
  EXPECT_EQ(ThisThreadNice(), before);
  EXPECT_EQ(sched_getscheduler(0), policy);
  EXPECT_EQ(policyStarted, SCHED_OTHER);  // and without the flag
  // A negative nice value is not passed on; one still above zero is.
  EXPECT_EQ(niceStarted, std::max(0, niceThere));
  switch (raise) {
    case ThreadRaise::RealTime:
      EXPECT_EQ(policyThere, SCHED_FIFO);
      break;
    case ThreadRaise::Nice:
      EXPECT_LT(niceThere, before);
      break;
    case ThreadRaise::None:
      EXPECT_EQ(niceThere, before);
      break;
  }
}

// The presenter, which the UI thread wakes, is raised as far but never preempts its waker: a batch
// thread where the raise is a nice value.
TEST(ThreadPriority, AThreadRaisedBehindItsWakerIsABatchThreadUnlessRealTime) {
  ThreadRaise raise{};
  int nice = 0, policy = 0;
  const int before = ThisThreadNice();
  int preempting = 0, again = 0;
  std::thread presenter([&] {
    raise = RaiseThisThreadBehindWaker();
    nice = ThisThreadNice();
    policy = ThisThreadPolicy();
    // Waiting for a time of its own, and then for its waker again.
    LetThisThreadPreempt(true);
    preempting = ThisThreadPolicy();
    LetThisThreadPreempt(false);
    again = ThisThreadPolicy();
  });
  presenter.join();
  if (raise == ThreadRaise::RealTime) {
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(preempting, SCHED_FIFO);
    EXPECT_EQ(again, SCHED_FIFO);
    return;
  }
  EXPECT_EQ(policy, SCHED_BATCH);
  EXPECT_EQ(preempting, SCHED_OTHER);
  EXPECT_EQ(again, SCHED_BATCH);
  if (raise == ThreadRaise::Nice) {
    EXPECT_LT(nice, before) << "the nice value stays";
  } else {
    EXPECT_EQ(nice, before);
  }
}

}  // namespace
}  // namespace kt
