#pragma once

// The time a time code keeps, on this machine's clock. Each code arrives late by however long it
// took to come (the sender's own delay, the network, the code's frame begun before it was sent),
// never early, so the least late of the recent codes tells the code's time best, as a network
// clock keeps its fastest round trip. A code far from that time is a new one (the code was
// relocated or restarted): the clock starts again from it.
// Pure and time-injected: times in us.

#include <cstdint>
#include <deque>
#include <optional>

namespace kt::sync {

class CodeClock {
 public:
  // The least late code of each block is kept, for the last 10 s: long enough to hold a few
  // codes that came quickly, short enough that a sender's crystal (100 ppm: 1 ms in 10 s) shows.
  static constexpr std::int64_t kBlockUs = 500'000;
  static constexpr std::size_t kBlocks = 20;
  // No code for this long: the code has stopped.
  static constexpr std::int64_t kLostUs = 1'000'000;
  // A code this far from the clock's time is a new code.
  static constexpr std::int64_t kNewCodeUs = 500'000;
  // The time is given once codes have come for this long: the first are as late as they come.
  static constexpr std::int64_t kSettleUs = 500'000;

  // A code for `codeUs` arrived at `nowUs`.
  void Code(std::int64_t codeUs, std::int64_t nowUs);
  // Whether codes are arriving and have told the code's time.
  bool Locked(std::int64_t nowUs) const;
  // Whether codes are arriving at all.
  bool Arriving(std::int64_t nowUs) const { return lastUs_ && nowUs - *lastUs_ <= kLostUs; }
  // The code's time at `nowUs`; none before the first code.
  std::optional<std::int64_t> TimeAt(std::int64_t nowUs) const;
  // How often the code has begun anew.
  int Restarts() const { return restarts_; }

 private:
  struct Block {
    std::int64_t startUs;
    std::int64_t lateUs;  // the least of (arrival - code) in the block
  };
  std::deque<Block> blocks_;
  std::optional<std::int64_t> lastUs_;
  std::int64_t sinceUs_ = 0;  // the first code of this run
  int restarts_ = 0;
};

}  // namespace kt::sync
