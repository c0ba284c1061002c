/*
 * Reduces each code to its lateness (arrival minus code), keeps the least per block, and subtracts
 * the least of all from now to give the code's time. Codes must come in arrival order, since
 * blocks are appended and dropped by age.
 */
#include "sync/CodeClock.h"

#include <algorithm>
#include <cstdlib>

namespace kt::sync {

void CodeClock::Code(std::int64_t codeUs, std::int64_t nowUs) {
  const std::int64_t late = nowUs - codeUs;
  if (const auto time = TimeAt(nowUs); time && std::llabs(*time - codeUs) > kNewCodeUs) {
    blocks_.clear();
    ++restarts_;
  }
  // After a silence long enough to forget every block, the code is judged afresh too.
  while (!blocks_.empty() &&
         nowUs - blocks_.front().startUs > static_cast<std::int64_t>(kBlocks) * kBlockUs)
    blocks_.pop_front();
  if (blocks_.empty()) sinceUs_ = nowUs;
  if (blocks_.empty() || nowUs - blocks_.back().startUs >= kBlockUs) {
    blocks_.push_back({nowUs, late});
    if (blocks_.size() > kBlocks) blocks_.pop_front();
  } else {
    blocks_.back().lateUs = std::min(blocks_.back().lateUs, late);
  }
  lastUs_ = nowUs;
}

bool CodeClock::Locked(std::int64_t nowUs) const {
  // Measured from code to code, not up to now, so a single code never locks.
  return Arriving(nowUs) && !blocks_.empty() && *lastUs_ - sinceUs_ >= kSettleUs;
}

std::optional<std::int64_t> CodeClock::TimeAt(std::int64_t nowUs) const {
  if (blocks_.empty()) return std::nullopt;
  // Codes late by 30, 12 and 20 ms give now minus 12 ms.
  const auto least = std::min_element(blocks_.begin(), blocks_.end(), [](auto& a, auto& b) {
                       return a.lateUs < b.lateUs;
                     })->lateUs;
  return nowUs - least;
}

}  // namespace kt::sync
