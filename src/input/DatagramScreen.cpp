#include "input/DatagramScreen.h"

#include "input/ArtDmx.h"
#include "input/ArtNetNode.h"
#include "input/Sacn.h"

namespace kt {

void ArtNetScreen::SetFilter(SourceFilter filter) {
  const std::lock_guard lock(filterMutex_);
  filter_ = std::move(filter);
}

Verdict ArtNetScreen::Judge(std::span<const std::uint8_t> d, std::uint32_t sender, bool settled) {
  if (d.size() < 10) return Verdict::Drop;
  const std::uint16_t op = static_cast<std::uint16_t>(d[8] | d[9] << 8);
  if (op == artnet::kOpAddress) return Verdict::Barrier;
  if (op != artnet::kOpDmx) return Verdict::Pass;
  const auto packet = artnet::ParseArtDmx(d);
  if (!packet) return Verdict::Drop;
  bool allowed;
  {
    const std::lock_guard lock(filterMutex_);
    allowed = filter_.Allows(sender);
  }
  if (!allowed) {
    ++refused_;
    return Verdict::Drop;
  }
  const std::int64_t ours = universe_;
  if (!settled || ours == kAll || packet->universe == ours) {
    lastDmxSender_ = sender;
    return Verdict::Pass;
  }
  ++otherFrames_;
  // The sync hold acts on an ArtSync only from the sender of the latest ArtDmx, of any universe.
  if (lastDmxSender_ == sender) return Verdict::Drop;
  lastDmxSender_ = sender;
  return Verdict::Note;
}

void SacnScreen::SetFilter(SourceFilter filter) {
  const std::lock_guard lock(filterMutex_);
  filter_ = std::move(filter);
}

Verdict SacnScreen::Judge(std::span<const std::uint8_t> d, std::uint32_t sender) {
  const auto packet = sacn::ParseSacn(d);
  if (!packet) return sacn::ParseSacnSync(d) ? Verdict::Pass : Verdict::Drop;
  // The wildcard socket also receives groups that other programs joined.
  if (packet->universe != universe_) return Verdict::Drop;
  const std::lock_guard lock(filterMutex_);
  if (filter_.Allows(sender)) return Verdict::Pass;
  ++refused_;
  return Verdict::Drop;
}

}  // namespace kt
