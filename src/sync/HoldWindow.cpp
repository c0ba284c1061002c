#include "sync/HoldWindow.h"

#include <algorithm>
#include <cmath>

namespace kt::sync {

std::int64_t HoldWindow::Now(std::int64_t waitUs, std::int64_t sinceDueUs, double frameUs) {
  if (waitUs < kShortestUs) return 0;
  if (!(frameUs > 0) || !std::isfinite(frameUs)) return waitUs;
  // A picture handed over late is still the one just due: up to three quarters of a frame, as
  // the surface counts it.
  if (sinceDueUs < 0 || sinceDueUs >= frameUs * 0.75) return 0;
  const auto room = static_cast<std::int64_t>(frameUs * (1 - kClearShare)) - sinceDueUs;
  const std::int64_t take = std::min(waitUs, room);
  return take >= kShortestUs ? take : 0;
}

}  // namespace kt::sync
