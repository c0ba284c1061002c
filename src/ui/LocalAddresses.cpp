#include "ui/LocalAddresses.h"

#include <QNetworkInterface>

namespace kt {

void ListLocalAddresses(QStringList& items, bool includeAny,
                        const QList<QHostAddress>& systemOrder) {
  items.clear();
  if (includeAny) items.append(QStringLiteral("0.0.0.0"));
  for (const QHostAddress& address : systemOrder) {
    if (address.protocol() != QAbstractSocket::IPv4Protocol) continue;
    const QString text = address.toString();
    if (text != QLatin1String("127.0.0.1")) items.append(text);
  }
}

void ListLocalAddresses(QStringList& items, bool includeAny) {
  // Interfaces that are down keep their addresses, and binding to one is allowed.
  QList<QHostAddress> systemOrder;
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& networkInterface : interfaces) {
    const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
    for (const QNetworkAddressEntry& entry : entries) systemOrder.append(entry.ip());
  }
  ListLocalAddresses(items, includeAny, systemOrder);
}

}  // namespace kt
