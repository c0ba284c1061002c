#include "input/ReaderPriority.h"

#include <pthread.h>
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

ReaderRaise RaiseReaderThread() {
#if defined(__linux__)
  sched_param param{};
  param.sched_priority = kRealTimePriority;
  // Refused (EPERM) without RLIMIT_RTPRIO or CAP_SYS_NICE, or where the control group grants no
  // real-time time.
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return ReaderRaise::RealTime;

  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return ReaderRaise::None;
  const int wanted = std::max(kBestNice, now - 10);
  if (wanted >= now) return ReaderRaise::None;
  if (setpriority(PRIO_PROCESS, tid, wanted) == 0) return ReaderRaise::Nice;
  // Without CAP_SYS_NICE, RLIMIT_NICE's soft limit r permits nice values down to 20 - r.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const int floor = std::max(wanted, 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40)));
    if (floor < now && setpriority(PRIO_PROCESS, tid, floor) == 0) return ReaderRaise::Nice;
  }
#endif
  return ReaderRaise::None;
}

}  // namespace kt
