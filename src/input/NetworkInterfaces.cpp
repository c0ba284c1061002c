#include "input/NetworkInterfaces.h"

namespace kt {
namespace {

std::array<std::uint8_t, 6> MacOf(const QNetworkInterface& iface) {
  std::array<std::uint8_t, 6> mac{};
  const QStringList parts = iface.hardwareAddress().split(':');
  if (parts.size() != 6) return mac;
  for (int i = 0; i < 6; ++i) mac[static_cast<std::size_t>(i)] = parts[i].toUInt(nullptr, 16);
  return mac;
}

bool Up(const QNetworkInterface& iface) {
  return iface.flags().testFlag(QNetworkInterface::IsUp) &&
         iface.flags().testFlag(QNetworkInterface::IsRunning);
}

}  // namespace

LocalEndpoint LocalEndpointFor(std::uint32_t peerIpv4, const QHostAddress& bindAddress) {
  const bool anyBind = bindAddress == QHostAddress::AnyIPv4;
  const bool loopbackPeer = (peerIpv4 >> 24) == 127;
  LocalEndpoint fallback;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() != QAbstractSocket::IPv4Protocol) continue;
      const LocalEndpoint here{ip.toIPv4Address(), MacOf(iface)};
      if (!anyBind) {
        if (ip == bindAddress) return here;
        continue;
      }
      const int prefix = entry.prefixLength() < 0 ? 32 : entry.prefixLength();
      const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
      if ((here.ipv4 & mask) == (peerIpv4 & mask)) return here;
      if (fallback.ipv4 == 0 && Up(iface) && ip.isLoopback() == loopbackPeer) fallback = here;
    }
  }
  if (!anyBind) return {bindAddress.toIPv4Address(), {}};
  return fallback;
}

bool IsLocalAddress(const QHostAddress& address) {
  if (address == QHostAddress::AnyIPv4) return true;
  for (const QHostAddress& local : QNetworkInterface::allAddresses()) {
    if (local == address) return true;
  }
  return false;
}

QList<QNetworkInterface> MulticastInterfaces(const QHostAddress& bindAddress) {
  QList<QNetworkInterface> out;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    if (!Up(iface) || !iface.flags().testFlag(QNetworkInterface::CanMulticast)) continue;
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
      if (bindAddress == QHostAddress::AnyIPv4 || entry.ip() == bindAddress) {
        out << iface;
        break;
      }
    }
  }
  return out;
}

}  // namespace kt
