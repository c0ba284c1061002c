#include "input/UdpListener.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QVariant>
#include <stdexcept>

namespace kt {
namespace {

// Bounds the queue while media is switched under a flood; the oldest go first, so the latest
// state the desk sent is always acted on.
constexpr std::size_t kMaxQueued = 4096;
// Asked of the kernel (which caps it at net.core.rmem_max): on a busy machine the UI thread can go
// unscheduled for milliseconds, and the default queue of some 200 KB overflows within about two
// of them under a flood of other universes, dropping the desk's own packets with the rest.
constexpr int kReceiveBufferBytes = 4 << 20;
constexpr int kMaxReadsPerPass = 256;

QHostAddress BroadcastOf(const QHostAddress& address) {
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      if (entry.ip() == address) return entry.broadcast();
    }
  }
  return {};
}

}  // namespace

UdpListener::UdpListener(qint64 maxDatagramSize, QObject* parent)
    : QObject(parent), maxDatagramSize_(maxDatagramSize) {}

UdpListener::~UdpListener() {
  Deactivate();
}

quint16 UdpListener::BoundPort() const {
  return sockets_.empty() || !sockets_.front() ? 0 : sockets_.front()->localPort();
}

QStringList UdpListener::JoinMulticast(const QHostAddress& group,
                                       const QList<QNetworkInterface>& interfaces) {
  QStringList joined;
  if (sockets_.empty() || !sockets_.front()) return joined;
  for (const QNetworkInterface& iface : interfaces) {
    if (sockets_.front()->joinMulticastGroup(group, iface)) joined << iface.name();
  }
  return joined;
}

bool UdpListener::Send(const QByteArray& datagram, const QHostAddress& to, quint16 port) {
  if (sockets_.empty() || !sockets_.front()) return false;
  return sockets_.front()->writeDatagram(datagram, to, port) == datagram.size();
}

void UdpListener::Deactivate() {
  for (const QPointer<QUdpSocket>& s : sockets_) {
    if (!s) continue;
    s->disconnect(this);
    s->close();
    // Deferred: this may run inside the socket's own readyRead, several loops deep.
    s->deleteLater();
  }
  sockets_.clear();
}

QUdpSocket* UdpListener::Bind(const QString& address, quint16 port) {
  QHostAddress host;
  // An empty or malformed address must not fall back to every interface.
  if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol) {
    throw std::runtime_error("Invalid bind address");
  }
  auto* socket = new QUdpSocket(this);
  // DontShareAddress: the Unix default sets SO_REUSEADDR, and another program must not share our
  // port. Qt enables SO_BROADCAST on every UDP socket.
  if (!socket->bind(host, port, QAbstractSocket::DontShareAddress)) {
    const std::string why = socket->errorString().toStdString();
    delete socket;
    throw std::runtime_error(why);
  }
  socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
  connect(socket, &QUdpSocket::readyRead, this, [this, socket] { ReadPending(socket); });
  return socket;
}

void UdpListener::Activate(const QString& bindAddress, quint16 port) {
  Deactivate();
  QUdpSocket* main = Bind(bindAddress, port);
  sockets_.emplace_back(main);
  const QHostAddress host(bindAddress);
  if (host != QHostAddress::AnyIPv4) {
    // Linux hands a broadcast only to sockets bound to the wildcard or the broadcast address.
    const QHostAddress broadcast = BroadcastOf(host);
    if (!broadcast.isNull() && broadcast != host) {
      try {
        sockets_.emplace_back(Bind(broadcast.toString(), main->localPort()));
      } catch (const std::exception&) {
        // Directed packets still arrive; broadcasts on that network are then not heard.
      }
    }
  }
}

void UdpListener::ReadPending(QUdpSocket* socket) {
  // A bounded batch: under a flood that arrives as fast as it is read, an unbounded loop would
  // never return to hand the queue on, and would push the desk's packets out of the queue's far
  // end. The socket signals again for the rest.
  for (int n = 0; n < kMaxReadsPerPass && socket->hasPendingDatagrams(); ++n) {
    const qint64 size = socket->pendingDatagramSize();
    if (observer_) observer_(size);
    if (size < 0 || size > maxDatagramSize_) {
      // Reading it into a smaller buffer would hand on a truncated packet; drop it whole.
      socket->readDatagram(nullptr, 0);
      continue;
    }
    QByteArray datagram(size, Qt::Uninitialized);
    QHostAddress from;
    quint16 fromPort = 0;
    const qint64 got = socket->readDatagram(datagram.data(), size, &from, &fromPort);
    if (got < 0) continue;
    datagram.truncate(got);
    bool isIPv4 = false;
    const quint32 ipv4 = from.toIPv4Address(&isIPv4);
    if (queue_.size() >= kMaxQueued) queue_.pop_front();
    queue_.push_back({std::move(datagram), {isIPv4 ? ipv4 : 0, fromPort}});
  }
  // Handled from the event loop, not from here: the socket signals no further readyRead while
  // one is being handled, and a handler may process events for a second or more.
  PostDispatch();
}

void UdpListener::Release() {
  // Not from here either: the caller is still inside its media switch.
  if (--holds_ == 0) PostDispatch();
}

void UdpListener::PostDispatch() {
  if (queue_.empty() || dispatchPosted_) return;
  dispatchPosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        dispatchPosted_ = false;
        Dispatch();
      },
      Qt::QueuedConnection);
}

void UdpListener::Dispatch() {
  if (dispatching_ || holds_ > 0 || !handler_) return;
  dispatching_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{dispatching_};
  while (!queue_.empty() && holds_ == 0) {
    const Received r = std::move(queue_.front());
    queue_.pop_front();
    handler_(r.datagram, r.sender);
  }
}

}  // namespace kt
