// The few system calls of the console that are not portable, kept in one place.
#include "web/LowPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace kt::web {

void LowerThisThread() {
#if defined(__linux__)
  // On Linux the nice value belongs to the thread, not the process.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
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
