#pragma once

// Whether a clip played frame by frame falls behind its clock, from its pictures a second at a
// time. Qt-free, so that the judgement is tested on its own.

#include <cstdint>

namespace kt {

class PaceWatch {
 public:
  explicit PaceWatch(double fps) : fps_(fps) {}

  // The pictures shown over `ms` of playing. True once two such stretches running each fell short
  // of the frames due by more than a tenth: slow motion, not a busy moment.
  bool Behind(std::int64_t shown, std::int64_t ms);

 private:
  double fps_;
  int short_ = 0;
};

}  // namespace kt
