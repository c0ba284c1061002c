#pragma once

// What the network reader decides about each datagram before the UI thread sees it: a flood of
// other universes, refused senders and malformed packets end here, on the reader's thread, so that
// the desk's own packets never queue behind them. No Qt here: the fuzzers use it alone.

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#include "input/SourceFilter.h"

namespace kt {

enum class Verdict {
  Drop,
  Pass,
  // Only the sender matters: an ArtDmx of another universe whose sender the sync hold must learn.
  Note,
  // Pass, and screen nothing more until the UI thread has handled it: it may change what is ours.
  Barrier,
};

// Judge() runs on the reader thread; the setters and counters on any thread.
class ArtNetScreen {
 public:
  // The Port-Address the show reads; until set, every ArtDmx passes.
  void SetUniverse(std::int64_t universe) { universe_ = universe; }
  void SetFilter(SourceFilter filter);
  // `settled`: every Barrier passed so far has been handled.
  Verdict Judge(std::span<const std::uint8_t> datagram, std::uint32_t sender, bool settled);

  std::uint64_t Refused() const { return refused_; }
  // ArtDmx of other universes from allowed senders, dropped or noted here.
  std::uint64_t OtherFrames() const { return otherFrames_; }

 private:
  static constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> universe_{kAll};
  std::mutex filterMutex_;
  SourceFilter filter_;
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> otherFrames_{0};
  // The sender of the latest ArtDmx handed on: the sync hold on the UI thread knows the same one.
  std::optional<std::uint32_t> lastDmxSender_;
};

class SacnScreen {
 public:
  void SetUniverse(std::uint16_t universe) { universe_ = universe; }
  void SetFilter(SourceFilter filter);
  Verdict Judge(std::span<const std::uint8_t> datagram, std::uint32_t sender);

  std::uint64_t Refused() const { return refused_; }

 private:
  std::atomic<std::uint16_t> universe_{1};
  std::mutex filterMutex_;
  SourceFilter filter_;
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace kt
