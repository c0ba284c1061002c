#include "video/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace kt {

int ThisThreadNice() {
#if defined(__linux__)
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return errno == 0 ? nice : 0;
#else
  return 0;
#endif
}

void RunLowered(int steps, const std::function<void()>& call) {
#if defined(__linux__)
  const int target = std::min(19, ThisThreadNice() + steps);
  // A new thread starts at the caller's priority, so it is not kept waiting for a core before it
  // lowers itself; raising one's own nice value needs no privilege.
  std::thread helper;
  try {
    helper = std::thread([&] {
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), target);
      call();
    });
  } catch (const std::system_error&) {
    call();  // no thread to be had: at the caller's priority rather than not at all
    return;
  }
  helper.join();
#else
  (void)steps;
  call();
#endif
}

}  // namespace kt
