#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <array>
#include <cstdint>

namespace kt {

// The local IPv4 address (and its interface's MAC) that faces a peer.
struct LocalEndpoint {
  std::uint32_t ipv4 = 0;  // host byte order
  std::array<std::uint8_t, 6> mac{};
};

// For a bind address other than 0.0.0.0, that address; otherwise the address on the peer's own
// network, else the first non-loopback address that is up (loopback for a loopback peer).
LocalEndpoint LocalEndpointFor(std::uint32_t peerIpv4, const QHostAddress& bindAddress);

// Whether an IPv4 address is one of this machine's now. 0.0.0.0 always is.
bool IsLocalAddress(const QHostAddress& address);

// The interfaces to join a multicast group on: the bind address's own, or for 0.0.0.0 every
// IPv4 interface that is up and can multicast.
QList<QNetworkInterface> MulticastInterfaces(const QHostAddress& bindAddress);

}  // namespace kt
