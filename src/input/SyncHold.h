#pragma once

// Synchronous output: a desk sends the DMX of all its universes, then one sync packet, and every
// node acts on that packet at once, so that several players cue together however the desk spreads
// its universes over its refresh cycle. Pure and time-injected: the caller passes the clock and
// where frames go. No Qt here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "input/DmxFrame.h"

namespace kt {

// A frame that outlives the packet it came in.
struct HeldFrame {
  explicit HeldFrame(const DmxFrame& frame);
  DmxFrame View() const;

  DmxProtocol protocol;
  std::uint16_t universe;
  std::uint32_t sourceIPv4;
  std::vector<std::uint8_t> values;
};

using FrameSink = std::function<void(const DmxFrame&)>;

namespace artnet {

inline constexpr std::int64_t kSyncTimeoutMs = 4000;
// Far more universes than one player listens to; a flood cannot grow memory past it.
inline constexpr std::size_t kMaxHeldUniverses = 64;

// Art-Net 4: a node starts non-synchronous and acts on each ArtDmx at once. An ArtSync makes it
// synchronous: it then keeps the latest ArtDmx of each universe and acts on them at the next
// ArtSync, until no ArtSync has come for 4 s. An ArtSync from another address than the latest
// ArtDmx's belongs to another desk and is ignored.
class SyncHold {
 public:
  void Dmx(const DmxFrame& frame, std::int64_t nowMs, const FrameSink& sink);
  // An ArtDmx of a universe nobody here reads came from this sender: only which desk sent the
  // latest ArtDmx changes.
  void NoteDmxSource(std::uint32_t sourceIPv4) { lastDmxSource_ = sourceIPv4; }
  // False when ignored.
  bool Sync(std::uint32_t sourceIPv4, std::int64_t nowMs, const FrameSink& sink);
  // Acts on what is held once the node is no longer synchronous.
  void Expire(std::int64_t nowMs, const FrameSink& sink);
  bool Synchronous(std::int64_t nowMs) const;
  std::size_t HeldCount() const { return held_.size(); }

 private:
  void Flush(const FrameSink& sink);

  std::optional<std::int64_t> lastSync_;
  std::optional<std::uint32_t> lastDmxSource_;
  std::vector<HeldFrame> held_;  // one per universe, in the order of their latest arrival
};

}  // namespace artnet

namespace sacn {

inline constexpr std::int64_t kSyncLossMs = 2500;  // E131_NETWORK_DATA_LOSS_TIMEOUT

// E1.31: data that names a synchronization address waits for a sync packet on that address; data
// naming address 0 acts at once and drops what waits. Without sync packets for 2.5 s (or before
// the first), the node is not synchronized: data acts at once unless its Force_Synchronization
// option asks it to wait. One universe: the levels of the source in control.
class SyncHold {
 public:
  void Data(const DmxFrame& frame, std::uint16_t syncAddress, bool forceSync, std::int64_t nowMs,
            const FrameSink& sink);
  // False when the address is not the one the data names: nothing to act on.
  bool Sync(std::uint16_t syncAddress, std::int64_t nowMs, const FrameSink& sink);
  // Acts on what waits once synchronization has ended, unless the data forces it to wait.
  void Expire(std::int64_t nowMs, const FrameSink& sink);
  bool Synchronized(std::int64_t nowMs) const;
  // The address the latest data names; 0: none.
  std::uint16_t Address() const { return address_; }
  bool Holding() const { return held_.has_value(); }

 private:
  std::optional<HeldFrame> held_;
  std::uint16_t address_ = 0;
  bool force_ = false;
  // The latest sync packet on the data's address (on any while the data names none).
  std::optional<std::int64_t> lastSync_;
  std::uint16_t lastSyncAddress_ = 0;
};

}  // namespace sacn
}  // namespace kt
