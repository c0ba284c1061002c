#include "video/DecodeThreads.h"

#include <algorithm>
#include <cmath>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace kt {
namespace {

// Pixels a second one thread is given to decode. Measured here: one thread decodes 40 Mbit/s 4K
// H.264 at 34 to 47 frames a second (280 to 390 million pixels); half of that leaves room for the
// scaling, the conversion and a busy machine. 1080p60 (124 million) stays on one thread.
constexpr double kPixelsPerThread = 150e6;

int WantedThreads(const ClipShape& clip) {
  if (clip.width <= 0 || clip.height <= 0 || !(clip.fps > 0)) return 1;
  const double fps = std::min(clip.fps, 240.0);
  const double work =
      static_cast<double>(clip.width) * clip.height * fps * (clip.heavyCodec ? 2.0 : 1.0);
  return std::max(1, static_cast<int>(std::ceil(work / kPixelsPerThread)));
}

}  // namespace

int DecodingThreads(const ClipShape& clip, int cores) {
  return std::min(WantedThreads(clip), std::max(1, cores));
}

bool DecodesInTime(const ClipShape& clip, int cores) {
  return WantedThreads(clip) <= std::max(1, cores);
}

bool BeyondCores(const ClipShape& clip, int cores) {
  return !DecodesInTime(clip, 2 * std::max(1, cores));
}

int UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace kt
