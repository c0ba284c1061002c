#pragma once

#include <cstddef>
#include <mutex>

namespace kt {

// Gives freed heap memory back once more of it is kept than a bound. glibc serves big requests
// (a decoder's pictures, 12 MB each at 4K) from free heap space before mapping fresh memory, and
// the holes a finished clip leaves only grow: a player running for days kept hundreds of MB it
// no longer used. Some kept memory is worth it (the next clip reuses it without a page fault per
// page), so it is trimmed only past the bound. Safe from any thread; meant for the thread that
// releases decks, never the UI thread (trimming holds the heap's locks while it works).
class HeapTrim {
 public:
  explicit HeapTrim(std::size_t keepBytes) : keep_(keepBytes) {}
  // Trims when the kept memory is over the bound; true when it did.
  bool Check();
  // Resident memory not held by live allocations: what trimming could give back.
  static std::size_t KeptBytes();

 private:
  const std::size_t keep_;
  std::mutex mutex_;
};

}  // namespace kt
