#include "input/SacnSource.h"

#include <algorithm>
#include <span>

#include "input/NetworkInterfaces.h"
#include "input/Sacn.h"

namespace kt {
namespace {

QStringList Names(const QList<QNetworkInterface>& interfaces) {
  QStringList names;
  for (const QNetworkInterface& i : interfaces) names << i.name();
  return names;
}

}  // namespace

SacnSource::SacnSource() : listener_(static_cast<qint64>(sacn::kMaxPacketSize)) {
  clock_.start();
  listener_.SetHandler(
      [this](const QByteArray& d, const DatagramSender& from) { HandleDatagram(d, from); });
  listener_.SetScreen([this](std::span<const std::uint8_t> d, const DatagramSender& from) {
    return screen_.Judge(d, from.ipv4);
  });
  // Often enough that a silent source is gone close to its 2.5 s.
  expiry_.setInterval(100);
  connect(&expiry_, &QTimer::timeout, this, &SacnSource::Expire);
}

void SacnSource::Start(const QString& bindAddress, quint16 port) {
  QHostAddress bind;
  if (!bind.setAddress(bindAddress) || bind.protocol() != QAbstractSocket::IPv4Protocol) {
    throw std::runtime_error("Invalid bind address");
  }
  // A specific address that is not (yet) ours: nothing to join, so not listening.
  if (!IsLocalAddress(bind)) throw std::runtime_error("The bind address is not local");
  screen_.SetUniverse(universe_);
  listener_.Activate("0.0.0.0", port);
  bindAddress_ = bind;
  syncGroups_.clear();
  arbiter_.SetUniverse(universe_);
  const QList<QNetworkInterface> interfaces = MulticastInterfaces(bind);
  joined_ = listener_.JoinMulticast(QHostAddress(sacn::MulticastGroup(universe_)), interfaces);
  expiry_.start();
}

void SacnSource::SetFilter(SourceFilter filter) {
  screen_.SetFilter(filter);
  filter_ = std::move(filter);
}

void SacnSource::Stop() {
  listener_.Deactivate();
  expiry_.stop();
  joined_.clear();
  syncGroups_.clear();
}

bool SacnSource::InterfacesChanged() const {
  return Active() && Names(MulticastInterfaces(bindAddress_)) != joined_;
}

void SacnSource::HandleDatagram(const QByteArray& datagram, const DatagramSender& sender) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                        static_cast<std::size_t>(datagram.size()));
  const auto packet = sacn::ParseSacn(bytes);
  if (!packet) {
    if (const auto sync = sacn::ParseSacnSync(bytes)) HandleSync(*sync, sender);
    return;
  }
  // The wildcard socket also receives groups that other programs joined.
  if (!packet || packet->universe != universe_) return;
  if (!filter_.Allows(sender.ipv4)) {
    ++refused_;
    return;
  }
  if (const auto levels = arbiter_.Offer(*packet, NowMs())) {
    if (packet->syncAddress != 0) JoinSyncGroup(packet->syncAddress);
    Deliver(*levels, sender.ipv4, packet->syncAddress, packet->forceSync);
  }
  if (packet->terminated) Expire();
}

void SacnSource::HandleSync(const sacn::SyncPacket& packet, const DatagramSender& sender) {
  if (!filter_.Allows(sender.ipv4)) {
    ++refused_;
    return;
  }
  sync_.Sync(packet.syncAddress, NowMs(), [this](const DmxFrame& f) {
    if (handler_) handler_(f);
  });
}

void SacnSource::JoinSyncGroup(std::uint16_t address) {
  constexpr std::size_t kMaxSyncGroups = 4;
  if (address == universe_ || syncGroups_.size() >= kMaxSyncGroups ||
      std::find(syncGroups_.begin(), syncGroups_.end(), address) != syncGroups_.end()) {
    return;
  }
  syncGroups_.push_back(address);
  listener_.JoinMulticast(QHostAddress(sacn::MulticastGroup(address)),
                          MulticastInterfaces(bindAddress_));
}

void SacnSource::Deliver(const sacn::Controlled& levels, std::uint32_t sender,
                         std::uint16_t syncAddress, bool forceSync) {
  live_ = true;
  DmxFrame frame;
  frame.protocol = DmxProtocol::Sacn;
  frame.universe = universe_;
  frame.sourceIPv4 = sender;
  frame.values = levels.values;
  sync_.Data(frame, syncAddress, forceSync, NowMs(), [this](const DmxFrame& f) {
    if (handler_) handler_(f);
  });
}

void SacnSource::Expire() {
  // Not inside a media switch: a takeover's levels wait for the next tick.
  if (holds_ > 0) return;
  // A new source in control acts at once, and what its predecessor left waiting goes.
  if (const auto levels = arbiter_.Expire(NowMs())) Deliver(*levels, 0, 0, false);
  sync_.Expire(NowMs(), [this](const DmxFrame& f) {
    if (handler_) handler_(f);
  });
  if (live_ && !arbiter_.AnyLive(NowMs())) {
    live_ = false;
    if (lostHandler_) lostHandler_(DmxProtocol::Sacn);
  }
}

}  // namespace kt
