// The few system calls of the console that are not portable, kept in one place.
#include "web/LowPriority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace kt::web {

namespace {

thread_local bool idleForGood = false;

#if defined(__linux__)
void IdleIo() {
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}
#endif

void Idle() {
#if defined(__linux__)
  // The lowest nice value rather than SCHED_IDLE: on a machine kept busy by other work, an idle
  // thread hardly ever ran and uploads and the page's requests behind them timed out.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
  IdleIo();
#endif
}

}  // namespace

void LowerThisThread(const char* name) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
  // On Linux the nice value belongs to the thread, not the process.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#else
  (void)name;
#endif
}

void IdleFromNowOn() {
  if (idleForGood) return;
  Idle();
  idleForGood = true;
}

bool IdleForGood() {
  return idleForGood;
}

void IdleIoChild() {
#if defined(__linux__)
  IdleIo();
#endif
}

double ProcessCpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

unsigned long long ProcessResidentBytes() {
#if defined(__linux__)
  unsigned long long size = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu %llu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
#else
  return 0;
#endif
}

}  // namespace kt::web
