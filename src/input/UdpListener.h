#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class QHostAddress;
class QNetworkInterface;
class QUdpSocket;

namespace kt {

// Where a datagram came from.
struct DatagramSender {
  std::uint32_t ipv4 = 0;  // host byte order; 0 when not IPv4
  quint16 port = 0;
};

// A UDP listener. Datagrams reach the handler whole, in arrival order, on the UI thread, one at a
// time: one that arrives while another is being handled (the handler may process events) is read
// at once into a queue and handled afterwards.
class UdpListener : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QByteArray&, const DatagramSender&)>;

  // Datagrams larger than maxDatagramSize are dropped whole.
  explicit UdpListener(qint64 maxDatagramSize, QObject* parent = nullptr);
  ~UdpListener() override;

  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  // Told the size of each datagram as it is read from the socket; for the opt-in trace.
  void SetReceiveObserver(std::function<void(qint64)> observer) { observer_ = std::move(observer); }

  // Closes the sockets; reception has stopped when this returns. Queued datagrams stay queued.
  void Deactivate();
  // Binds IPv4 address:port with broadcast reception and without address reuse. Throws
  // std::runtime_error when the address is malformed or not local, or the port is taken.
  void Activate(const QString& bindAddress, quint16 port);
  bool Active() const { return !sockets_.empty(); }
  // The port actually bound (useful when port 0 let the system choose); 0 when inactive.
  quint16 BoundPort() const;
  // Joins an IPv4 multicast group on each interface; returns the names of those it joined on.
  // Needs a socket bound to 0.0.0.0.
  QStringList JoinMulticast(const QHostAddress& group, const QList<QNetworkInterface>& interfaces);
  // Sends from the bound socket, so from the bound port. False when inactive or refused.
  bool Send(const QByteArray& datagram, const QHostAddress& to, quint16 port);

  // While held, datagrams are read and queued but not handed on; used while media is switched so
  // that a selection arriving meanwhile is acted on after the switch, not inside it.
  void Hold() { ++holds_; }
  void Release();

  std::size_t QueuedCount() const { return queue_.size(); }

 private:
  void ReadPending(QUdpSocket* socket);
  void PostDispatch();
  void Dispatch();
  QUdpSocket* Bind(const QString& address, quint16 port);

  struct Received {
    QByteArray datagram;
    DatagramSender sender;
  };

  qint64 maxDatagramSize_;
  Handler handler_;
  std::function<void(qint64)> observer_;
  std::vector<QPointer<QUdpSocket>> sockets_;
  std::deque<Received> queue_;
  int holds_ = 0;
  bool dispatching_ = false;
  bool dispatchPosted_ = false;
};

}  // namespace kt
