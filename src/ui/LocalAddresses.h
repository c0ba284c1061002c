#pragma once

#include <QHostAddress>
#include <QList>
#include <QStringList>

namespace kt {

// The machine's IPv4 interface addresses in the system's order, 127.0.0.1 left out, duplicates
// kept; "0.0.0.0" first when includeAny. Failures leave what was added so far.
void ListLocalAddresses(QStringList& items, bool includeAny);

// The same from a given list of interface addresses in the system's order.
void ListLocalAddresses(QStringList& items, bool includeAny,
                        const QList<QHostAddress>& systemOrder);

}  // namespace kt
