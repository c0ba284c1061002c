#pragma once

// When a clip far from its place goes there: only when judged far off twice in a row (not one
// look at a place that just changed), and ahead of the place by a lead that the last landing
// taught, since a jump takes a while to show. Pure.

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kt::sync {

class JumpRule {
 public:
  // A landing this far ahead is kept, which waiting mends; behind would need another jump.
  static constexpr std::int64_t kLandAheadUs = 10'000;

  // The clip's place minus its target, judged now, and whether that is far off. True when it
  // goes there now, `LeadUs()` ahead.
  bool Judge(std::int64_t errorUs, bool far) {
    if (std::exchange(jumped_, false)) {
      // Landed `errorUs` from where it should have: the next jump goes that much nearer.
      leadUs_ = std::clamp<std::int64_t>(leadUs_ - errorUs + kLandAheadUs, 20'000, 2'000'000);
    }
    farJudged_ = far ? farJudged_ + 1 : 0;
    if (farJudged_ < 2) return false;
    farJudged_ = 0;
    jumped_ = true;
    ++jumps_;
    return true;
  }
  // A new run: nothing judged of it yet.
  void Restart() {
    farJudged_ = 0;
    jumped_ = false;
  }
  // Judged afresh from the next look (paused or resumed).
  void Forget() { farJudged_ = 0; }
  std::int64_t LeadUs() const { return leadUs_; }
  int Jumps() const { return jumps_; }

 private:
  int farJudged_ = 0;              // judgements in a row found far off
  bool jumped_ = false;            // the next judgement learns how a jump landed
  std::int64_t leadUs_ = 150'000;  // how far ahead to jump, for the time a jump takes
  int jumps_ = 0;
};

}  // namespace kt::sync
