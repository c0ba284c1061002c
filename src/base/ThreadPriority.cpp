#include "base/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace kt {
namespace {

// The lowest real-time priority: above every normal thread, below audio servers and the kernel's
// own real-time threads.
constexpr int kRealTimePriority = 1;
constexpr int kBestNice = -10;

}  // namespace

ThreadRaise RaiseThisThread() {
#if defined(__linux__)
  // On Linux these act on the calling thread alone.
  sched_param param{};
  param.sched_priority = kRealTimePriority;
  // Refused (EPERM) without RLIMIT_RTPRIO or CAP_SYS_NICE, or where the control group grants no
  // real-time time.
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
    return ThreadRaise::RealTime;
  }
  // Anyone may set the flag; it also resets a negative nice value in the threads started later.
  param.sched_priority = 0;
  sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &param);

  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return ThreadRaise::None;
  const int wanted = std::max(kBestNice, now - 10);
  if (wanted >= now) return ThreadRaise::None;
  if (setpriority(PRIO_PROCESS, tid, wanted) == 0) return ThreadRaise::Nice;
  // Without CAP_SYS_NICE, RLIMIT_NICE's soft limit r permits nice values down to 20 - r.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const int floor = std::max(wanted, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
    if (floor < now && setpriority(PRIO_PROCESS, tid, floor) == 0) return ThreadRaise::Nice;
  }
#endif
  return ThreadRaise::None;
}

ThreadRaise RaiseThisThreadBehindWaker() {
  const ThreadRaise raise = RaiseThisThread();
  if (raise != ThreadRaise::RealTime) LetThisThreadPreempt(false);
  return raise;
}

void LetThisThreadPreempt(bool preempt) {
#if defined(__linux__)
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  if (policy != SCHED_OTHER && policy != SCHED_BATCH) return;
  const int wanted = preempt ? SCHED_OTHER : SCHED_BATCH;
  if (policy == wanted) return;
  // Unprivileged either way; the legacy call keeps the nice value.
  sched_param param{};
  sched_setscheduler(0, wanted | SCHED_RESET_ON_FORK, &param);
#else
  (void)preempt;
#endif
}

}  // namespace kt
