#include "input/SacnArbiter.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace kt::sacn {
namespace {

// now - then, never negative (a clock stepped back reads as no time passed) and without
// overflow for any two values.
std::int64_t Elapsed(std::int64_t nowMs, std::int64_t thenMs) {
  if (nowMs <= thenMs) return 0;
  const std::uint64_t d = static_cast<std::uint64_t>(nowMs) - static_cast<std::uint64_t>(thenMs);
  return d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(d);
}

// Levels, as opposed to packets that only show the source is there: preview data is for
// visualisers and must not reach live output, and other START codes (text, per-slot
// priority, RDM...) carry no levels for us.
bool CarriesLevels(const SacnPacket& p) {
  return !p.preview && p.startCode == 0;
}

}  // namespace

SacnArbiter::SacnArbiter(std::uint16_t universe, std::size_t maxSources)
    : universe_(universe), maxSources_(std::max<std::size_t>(maxSources, 1)) {
  sources_.reserve(maxSources_);
}

void SacnArbiter::SetUniverse(std::uint16_t universe) {
  universe_ = universe;
  sources_.clear();
  controller_.reset();
}

SacnArbiter::Source* SacnArbiter::Find(const Cid& cid) {
  for (Source& s : sources_) {
    if (s.cid == cid) return &s;
  }
  return nullptr;
}

void SacnArbiter::DropSilent(std::int64_t nowMs) {
  std::erase_if(sources_,
                [&](const Source& s) { return Elapsed(nowMs, s.lastSeen) >= kDataLossTimeoutMs; });
  if (controller_ && !Find(*controller_)) controller_.reset();
}

bool SacnArbiter::Eligible(const Source& s, std::int64_t nowMs) const {
  return s.hasLevels && Elapsed(nowMs, s.lastLevels) < kDataLossTimeoutMs;
}

// With every place taken, the new source replaces the lowest-ranking one that is not in control:
// one without live levels first, then the lowest priority, then the longest silent (then the
// lowest CID, so that the choice never depends on the order of arrival). A new source that
// ranks below all of them is turned away, so a flood cannot push out a higher-priority backup
// desk.
bool SacnArbiter::MakeRoom(const SacnPacket& packet, std::int64_t nowMs) {
  if (sources_.size() < maxSources_) return true;
  auto rank = [&](const Source& s) {
    return std::make_tuple(Eligible(s, nowMs), s.priority, s.lastSeen, s.cid);
  };
  auto victim = sources_.end();
  for (auto it = sources_.begin(); it != sources_.end(); ++it) {
    if (controller_ && it->cid == *controller_) continue;
    if (victim == sources_.end() || rank(*it) < rank(*victim)) victim = it;
  }
  const bool room =
      victim != sources_.end() &&
      (!Eligible(*victim, nowMs) || (CarriesLevels(packet) && packet.priority >= victim->priority));
  if (!room) return false;
  sources_.erase(victim);
  return true;
}

std::optional<Controlled> SacnArbiter::Offer(const SacnPacket& packet, std::int64_t nowMs) {
  if (packet.universe != universe_) return std::nullopt;
  DropSilent(nowMs);
  Source* source = Find(packet.cid);
  if (source) {
    // Sequence numbers run per universe across every START code, so every packet of the stream
    // takes part. Within 20 behind the last accepted one it is late or duplicated.
    const auto step = static_cast<std::int8_t>(packet.sequence - source->lastSequence);
    if (step <= 0 && step > -20) return Arbitrate(nowMs);
  } else if (!packet.terminated) {
    // A termination from a source we do not track (one of its three copies, or after its
    // time-out) has nothing to end and must not start one.
    if (!MakeRoom(packet, nowMs)) {
      ++refused_;
      return Arbitrate(nowMs);
    }
    sources_.push_back(Source{});
    source = &sources_.back();
    source->cid = packet.cid;
    source->firstSeen = nowMs;
  } else {
    return Arbitrate(nowMs);
  }
  source->lastSequence = packet.sequence;
  if (packet.terminated) {
    // Its levels are to be ignored and the source is gone at once.
    const Cid cid = source->cid;
    std::erase_if(sources_, [&](const Source& s) { return s.cid == cid; });
    if (controller_ == cid) controller_.reset();
    return Arbitrate(nowMs);
  }
  // Network data loss is the absence of any E1.31 packet from the source, so preview and other
  // START codes keep it tracked (its sequence too). Only levels make it eligible for control, and
  // a source that stops sending them loses control after the same time-out.
  source->lastSeen = nowMs;
  const bool levels = CarriesLevels(packet);
  if (levels) {
    source->hasLevels = true;
    source->lastLevels = nowMs;
    source->priority = packet.priority;
    source->slotCount = static_cast<std::uint16_t>(std::min(packet.values.size(), kMaxSlots));
    std::copy_n(packet.values.begin(), source->slotCount, source->values.begin());
  }
  const Cid cid = packet.cid;
  if (auto moved = Arbitrate(nowMs)) return moved;
  if (levels && controller_ == cid) return Levels(*Find(cid), false);
  return std::nullopt;
}

std::optional<Controlled> SacnArbiter::Expire(std::int64_t nowMs) {
  DropSilent(nowMs);
  return Arbitrate(nowMs);
}

std::optional<Controlled> SacnArbiter::Arbitrate(std::int64_t nowMs) {
  const Source* best = nullptr;
  const Source* current = nullptr;
  for (const Source& s : sources_) {
    if (!Eligible(s, nowMs)) continue;
    if (controller_ && s.cid == *controller_) current = &s;
    // Among equals the longest-standing source, then the lowest CID: the same sources always
    // give the same result.
    if (!best || std::tie(s.priority, best->firstSeen, best->cid) >
                     std::tie(best->priority, s.firstSeen, s.cid)) {
      best = &s;
    }
  }
  if (current && current->priority >= best->priority) best = current;
  if (!best) {
    controller_.reset();
    return std::nullopt;
  }
  if (best == current) return std::nullopt;
  controller_ = best->cid;
  return Levels(*best, true);
}

Controlled SacnArbiter::Levels(const Source& s, bool takeover) const {
  return Controlled{s.cid, s.priority, std::span(s.values.data(), s.slotCount), takeover};
}

std::optional<std::uint8_t> SacnArbiter::ControllerPriority() const {
  if (!controller_) return std::nullopt;
  for (const Source& s : sources_) {
    if (s.cid == *controller_) return s.priority;
  }
  return std::nullopt;
}

bool SacnArbiter::AnyLive(std::int64_t nowMs) const {
  return std::any_of(sources_.begin(), sources_.end(),
                     [&](const Source& s) { return Eligible(s, nowMs); });
}

}  // namespace kt::sacn
