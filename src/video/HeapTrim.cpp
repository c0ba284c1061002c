#include "video/HeapTrim.h"

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kt {
namespace {

// Resident anonymous memory of this process, in bytes; 0 when unknown.
std::size_t ResidentAnonymous() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb > 0 ? static_cast<std::size_t>(kb) * 1024 : 0;
}

}  // namespace

std::size_t HeapTrim::KeptBytes() {
#if defined(__GLIBC__)
  const std::size_t resident = ResidentAnonymous();
  const struct mallinfo2 m = mallinfo2();
  // Allocated but never written pages count as used and are not resident: this errs low, which
  // only delays a trim.
  const std::size_t used = m.uordblks + m.hblkhd;
  return resident > used ? resident - used : 0;
#else
  return 0;
#endif
}

bool HeapTrim::Check() {
#if defined(__GLIBC__)
  std::lock_guard lock(mutex_);
  if (KeptBytes() <= keep_) return false;
  malloc_trim(0);
  return true;
#else
  return false;
#endif
}

}  // namespace kt
