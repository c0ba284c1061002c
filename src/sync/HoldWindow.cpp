#include "sync/HoldWindow.h"

#include <cmath>

namespace kt::sync {

std::int64_t HoldWindow::Now(std::int64_t waitUs, std::int64_t sinceDueUs, double frameUs) {
  if (waitUs < kShortestUs) return 0;
  if (!(frameUs > 0) || !std::isfinite(frameUs)) return waitUs;
  const double clearFrom = frameUs * (1 - kClearShare);
  // Begun just after a picture, in the part of its frame a pause may land in.
  if (sinceDueUs < 0 || static_cast<double>(sinceDueUs) > clearFrom) return 0;
  // Over in that part of a frame too: a wait of several frames (a late start's) is taken whole
  // at once, less what would reach the clear part.
  const double endsIn = std::fmod(static_cast<double>(sinceDueUs + waitUs), frameUs);
  const std::int64_t take = endsIn <= clearFrom
                                ? waitUs
                                : waitUs - static_cast<std::int64_t>(std::ceil(endsIn - clearFrom));
  return take >= kShortestUs ? take : 0;
}

}  // namespace kt::sync
