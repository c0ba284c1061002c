/*
 * Counts stretches in a row that show under 90% of the frames due.
 */
#include "video/PaceWatch.h"

namespace kt {
namespace {

constexpr double kShortOf = 0.9;
constexpr int kShortRuns = 2;

}  // namespace

bool PaceWatch::Behind(std::int64_t shown, std::int64_t ms) {
  // A NaN rate fails too; the run so far is kept.
  if (!(fps_ > 0) || ms <= 0) return false;
  const double due = static_cast<double>(ms) * fps_ / 1000.0;
  short_ = static_cast<double>(shown) < kShortOf * due ? short_ + 1 : 0;
  return short_ >= kShortRuns;
}

}  // namespace kt
