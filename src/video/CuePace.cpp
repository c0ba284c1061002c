#include "video/CuePace.h"

#include <algorithm>

namespace kt {

namespace {
// The timeline closes this much of a frame a picture: 2 ms at 25 fps, out of sight.
constexpr int kCloseDiv = 20;
}  // namespace

void CuePace::Begin(us frame, int paced) {
  frame_ = frame;
  paced_ = paced;
}

CuePace::us CuePace::Slot(int k) const {
  if (k <= paced_) return frame_ * k;
  return frame_ * paced_ + (frame_ - frame_ / kCloseDiv) * (k - paced_);
}

bool CuePace::Paces(int k, bool cameAhead) const {
  if (k <= paced_) return true;
  return cameAhead && k <= paced_ + kClosing;
}

CuePace::us CuePace::Lead() const {
  return learned_;
}

void CuePace::Learn(us used, us late) {
  // At most half a frame: more is a busy moment, not the player's way.
  leads_.push_back(std::clamp(used + late, us(0), frame_ / 2));
  if (leads_.size() > kLeads) leads_.erase(leads_.begin());
  auto sorted = leads_;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  learned_ = sorted[sorted.size() / 2];
}

}  // namespace kt
