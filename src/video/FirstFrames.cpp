#include "video/FirstFrames.h"

namespace kt {

bool FirstFrames::BeganLate(const QString& clip, std::uint64_t first, std::uint64_t second) {
  if (first == 0) return false;
  const auto known = clips_.find(clip);
  if (known != clips_.end()) {
    if (first == known->second.frame0) return false;
    if (first == known->second.frame1) return true;
  }
  // Not known, begun a frame sooner than the deck that taught it, or the clip is another now
  // (a new file, another size).
  if (second != 0) {
    if (known == clips_.end() && clips_.size() >= kClips) clips_.clear();
    clips_[clip] = {first, second};
  }
  return false;
}

}  // namespace kt
