#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "input/DatagramScreen.h"

class QHostAddress;
class QNetworkInterface;
class QSocketNotifier;

namespace kt {

// Where a datagram came from.
struct DatagramSender {
  std::uint32_t ipv4 = 0;  // host byte order; 0 when not IPv4
  quint16 port = 0;
};

// A UDP listener. A thread of its own reads the sockets, so that painting never delays a packet
// and a flood never delays painting; a screen there drops what is not ours. What passes reaches
// the handler whole, in arrival order, on the UI thread, one at a time: one that arrives while
// another is being handled (the handler may process events) waits in a queue.
class UdpListener : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QByteArray&, const DatagramSender&)>;
  using NoteHandler = std::function<void(const DatagramSender&)>;
  // Runs on the reader thread, for each datagram read.
  using Screen = std::function<Verdict(std::span<const std::uint8_t>, const DatagramSender&)>;

  // Datagrams larger than maxDatagramSize are dropped whole.
  explicit UdpListener(qint64 maxDatagramSize, QObject* parent = nullptr);
  ~UdpListener() override;

  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  // Told, on the UI thread and in order, of each datagram screened as Verdict::Note.
  void SetNoteHandler(NoteHandler handler) { noteHandler_ = std::move(handler); }
  // Unset, every datagram passes.
  void SetScreen(Screen screen);
  // Told the size of each datagram as it is read from the socket, on the reader thread; for the
  // opt-in trace.
  void SetReceiveObserver(std::function<void(qint64)> observer);
  // Told "pass" on the reader thread when a datagram passes the screen, and "handle" on the UI
  // thread as it is handed on: where a packet's time goes, for the opt-in trace.
  void SetStageObserver(std::function<void(const char*)> observer);

  // Closes the sockets; reception has stopped and the reader has ended when this returns. Queued
  // datagrams stay queued.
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

  std::size_t QueuedCount() const;
  // For the screen, on the reader thread: every datagram it let through as a Barrier has been
  // handled (or dropped).
  bool Settled() const { return retired_.load() >= barrier_; }

 private:
  struct Received {
    QByteArray datagram;
    DatagramSender sender;
    std::uint64_t seq = 0;
    bool note = false;
  };

  int Bind(const QString& address, quint16 port);
  void Read(std::vector<int> sockets, int wake);
  void Enqueue(Received r);
  void Retire(std::uint64_t seq);
  void PostDispatch();
  void OnReady();
  void Dispatch();

  qint64 maxDatagramSize_;
  Handler handler_;
  NoteHandler noteHandler_;
  // UI thread only.
  std::vector<int> sockets_;
  int wake_ = -1;
  std::thread reader_;
  int holds_ = 0;
  bool dispatching_ = false;

  // Set on the UI thread, used on the reader's.
  std::mutex hooksMutex_;
  Screen screen_;
  std::function<void(qint64)> observer_;
  std::function<void(const char*)> stageObserver_;

  // Wakes the UI thread's loop for the queue.
  int ready_ = -1;
  QSocketNotifier* readyNotifier_ = nullptr;

  mutable std::mutex queueMutex_;
  std::deque<Received> queue_;
  bool dispatchPosted_ = false;
  std::uint64_t nextSeq_ = 1;  // reader thread

  // The newest Barrier's number (reader thread), and the newest handled or dropped (any thread).
  std::uint64_t barrier_ = 0;
  std::atomic<std::uint64_t> retired_{0};
};

}  // namespace kt
