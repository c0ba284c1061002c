#pragma once

#include <QUdpSocket>

namespace kt::test {

// A UDP port that nothing holds right now, on any address; tests bind it so that parallel runs
// and a player running on the machine do not meet.
inline quint16 FreeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
  return probe.localPort();
}

}  // namespace kt::test
