#include "input/SyncHold.h"

#include <algorithm>

namespace kt {

HeldFrame::HeldFrame(const DmxFrame& frame)
    : protocol(frame.protocol),
      universe(frame.universe),
      sourceIPv4(frame.sourceIPv4),
      values(frame.values.begin(), frame.values.end()) {}

DmxFrame HeldFrame::View() const {
  DmxFrame f;
  f.protocol = protocol;
  f.universe = universe;
  f.sourceIPv4 = sourceIPv4;
  f.values = values;
  return f;
}

namespace artnet {

bool SyncHold::Synchronous(std::int64_t nowMs) const {
  return lastSync_ && nowMs - *lastSync_ < kSyncTimeoutMs;
}

void SyncHold::Dmx(const DmxFrame& frame, std::int64_t nowMs, const FrameSink& sink) {
  lastDmxSource_ = frame.sourceIPv4;
  if (!Synchronous(nowMs)) {
    // What a lapsed synchronous mode still held came first.
    Flush(sink);
    sink(frame);
    return;
  }
  const auto same = std::find_if(held_.begin(), held_.end(),
                                 [&](const HeldFrame& h) { return h.universe == frame.universe; });
  if (same != held_.end()) held_.erase(same);
  if (held_.size() >= kMaxHeldUniverses) {
    HeldFrame oldest = std::move(held_.front());
    held_.erase(held_.begin());
    sink(oldest.View());
  }
  held_.emplace_back(frame);
}

bool SyncHold::Sync(std::uint32_t sourceIPv4, std::int64_t nowMs, const FrameSink& sink) {
  if (!lastDmxSource_ || *lastDmxSource_ != sourceIPv4) return false;
  lastSync_ = nowMs;
  Flush(sink);
  return true;
}

void SyncHold::Expire(std::int64_t nowMs, const FrameSink& sink) {
  if (!Synchronous(nowMs)) Flush(sink);
}

void SyncHold::Flush(const FrameSink& sink) {
  // Taken first: acting on a frame may process events, and a sync may arrive meanwhile.
  std::vector<HeldFrame> frames;
  frames.swap(held_);
  for (const HeldFrame& f : frames) sink(f.View());
}

}  // namespace artnet

namespace sacn {

bool SyncHold::Synchronized(std::int64_t nowMs) const {
  return address_ != 0 && lastSyncAddress_ == address_ && lastSync_ &&
         nowMs - *lastSync_ <= kSyncLossMs;
}

void SyncHold::Data(const DmxFrame& frame, std::uint16_t syncAddress, bool forceSync,
                    std::int64_t nowMs, const FrameSink& sink) {
  address_ = syncAddress;
  force_ = forceSync;
  if (syncAddress == 0 || (!Synchronized(nowMs) && !forceSync)) {
    held_.reset();
    sink(frame);
    return;
  }
  held_.emplace(frame);
}

bool SyncHold::Sync(std::uint16_t syncAddress, std::int64_t nowMs, const FrameSink& sink) {
  // Another stream's sync says nothing of ours; while the data names none, the stream it will
  // name is not known yet, so the latest counts.
  if (syncAddress == 0 || (address_ != 0 && syncAddress != address_)) return false;
  lastSync_ = nowMs;
  lastSyncAddress_ = syncAddress;
  if (syncAddress != address_) return false;
  if (held_) {
    const HeldFrame frame = std::move(*held_);
    held_.reset();
    sink(frame.View());
  }
  return true;
}

void SyncHold::Expire(std::int64_t nowMs, const FrameSink& sink) {
  if (!held_ || force_ || Synchronized(nowMs)) return;
  const HeldFrame frame = std::move(*held_);
  held_.reset();
  sink(frame.View());
}

}  // namespace sacn
}  // namespace kt
