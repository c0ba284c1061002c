#pragma once

// Which sACN source drives the universe. Pure and time-injected: the caller passes the clock.
//
// A player acts on one desk's levels, never a mix: the highest priority wins, and at equal
// priority the source already in control keeps it until it goes, so that two desks at the same
// priority never take turns. A source goes when it sends a stream-terminated packet or is silent
// for the network data loss time-out of 2.5 s.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "input/Sacn.h"

namespace kt::sacn {

inline constexpr std::int64_t kDataLossTimeoutMs = 2500;  // E131_NETWORK_DATA_LOSS_TIMEOUT
// Far more desks than a show has; a flood of made-up CIDs cannot grow memory past it.
inline constexpr std::size_t kMaxSources = 64;

struct Controlled {
  Cid cid{};
  std::uint8_t priority = 0;
  std::span<const std::uint8_t> values;  // valid until the arbiter is next changed
  bool takeover = false;                 // control has just passed to this source
};

class SacnArbiter {
 public:
  // maxSources (at least 1) is for tests; the player keeps the default.
  explicit SacnArbiter(std::uint16_t universe = kMinUniverse, std::size_t maxSources = kMaxSources);

  // Packets for any other universe are not looked at. Changing it forgets every source.
  void SetUniverse(std::uint16_t universe);
  std::uint16_t Universe() const { return universe_; }

  // The levels to act on after this packet: its own slots when it comes from the source in
  // control, or the last levels of a source that has just taken control (a higher priority
  // arriving, the one in control terminating or found silent). Nothing otherwise.
  std::optional<Controlled> Offer(const SacnPacket& packet, std::int64_t nowMs);

  // Forgets sources silent for the time-out; returns the levels of the source that takes over
  // when the one in control went.
  std::optional<Controlled> Expire(std::int64_t nowMs);

  // Whether some source has sent levels within the time-out.
  bool AnyLive(std::int64_t nowMs) const;
  std::size_t SourceCount() const { return sources_.size(); }
  // As of the last Offer (for this universe) or Expire.
  std::optional<Cid> Controller() const { return controller_; }
  // The priority of the source in control; nothing while none is.
  std::optional<std::uint8_t> ControllerPriority() const;
  // Packets of new sources turned away while every place was taken by one that ranks higher.
  std::uint64_t Refused() const { return refused_; }

 private:
  struct Source {
    Cid cid{};
    std::uint8_t lastSequence = 0;
    std::int64_t firstSeen = 0;
    std::int64_t lastSeen = 0;  // any accepted packet
    bool hasLevels = false;
    std::int64_t lastLevels = 0;  // the last accepted live packet with START code 0
    std::uint8_t priority = 0;    // of that packet
    std::uint16_t slotCount = 0;
    std::array<std::uint8_t, kMaxSlots> values{};
  };

  Source* Find(const Cid& cid);
  void DropSilent(std::int64_t nowMs);
  bool MakeRoom(const SacnPacket& packet, std::int64_t nowMs);
  bool Eligible(const Source& s, std::int64_t nowMs) const;
  // Chooses the source in control; returns its levels when control passed to it.
  std::optional<Controlled> Arbitrate(std::int64_t nowMs);
  Controlled Levels(const Source& s, bool takeover) const;

  std::uint16_t universe_;
  std::size_t maxSources_;
  std::vector<Source> sources_;
  std::optional<Cid> controller_;
  std::uint64_t refused_ = 0;
};

}  // namespace kt::sacn
