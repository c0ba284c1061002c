#include "video/FirstFrames.h"

namespace kt {

bool FirstFrames::BeganLate(const QString& clip, std::uint64_t deck, std::uint64_t first,
                            std::uint64_t second) {
  if (first == 0) return false;
  const auto known = clips_.find(clip);
  if (known != clips_.end()) {
    Marks& m = known->second;
    if (first == m.frame0) {
      if (second != 0 && deck != m.lastDeck) {
        ++m.decks;
        m.lastDeck = deck;
      }
      return false;
    }
    if (first == m.frame1) return true;
  }
  // Not known, begun a frame sooner than the deck that taught it, or the clip is another now
  // (a new file, another size).
  if (second != 0) {
    if (known == clips_.end() && clips_.size() >= kClips) clips_.clear();
    clips_[clip] = {first, second, 1, deck};
  }
  return false;
}

std::pair<std::uint64_t, std::uint64_t> FirstFrames::Known(const QString& clip) const {
  const auto known = clips_.find(clip);
  if (known == clips_.end()) return {0, 0};
  return {known->second.frame0, known->second.frame1};
}

bool FirstFrames::Sure(const QString& clip) const {
  const auto known = clips_.find(clip);
  return known != clips_.end() && known->second.decks >= 2;
}

}  // namespace kt
