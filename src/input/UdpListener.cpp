#include "input/UdpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/ThreadPriority.h"

namespace kt {
namespace {

// Bounds the queue while media is switched under a flood; the oldest go first, so the latest
// state the desk sent is always acted on.
constexpr std::size_t kMaxQueued = 4096;
// Asked of the kernel (which caps it at net.core.rmem_max): on a busy machine the reader can go
// unscheduled for milliseconds, and the default queue of some 200 KB overflows within about two
// of them under a flood of other universes, dropping the desk's own packets with the rest.
constexpr int kReceiveBufferBytes = 4 << 20;
// Datagrams taken from the kernel in one call.
constexpr int kBatch = 32;

QHostAddress BroadcastOf(const QHostAddress& address) {
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      if (entry.ip() == address) return entry.broadcast();
    }
  }
  return {};
}

// The texts Qt's sockets give, which the operator may already know.
std::string BindError(int error) {
  switch (error) {
    case EADDRINUSE:
      return "The bound address is already in use";
    case EADDRNOTAVAIL:
      return "The address is not available";
    case EACCES:
      return "The address is protected";
    default:
      return std::strerror(error);
  }
}

sockaddr_in Ipv4(std::uint32_t address, quint16 port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

}  // namespace

UdpListener::UdpListener(qint64 maxDatagramSize, QObject* parent)
    : QObject(parent), maxDatagramSize_(maxDatagramSize) {
  ready_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ready_ < 0) throw std::runtime_error(std::strerror(errno));
  readyNotifier_ = new QSocketNotifier(ready_, QSocketNotifier::Read, this);
  connect(readyNotifier_, &QSocketNotifier::activated, this, &UdpListener::OnReady);
}

UdpListener::~UdpListener() {
  Deactivate();
  delete readyNotifier_;
  close(ready_);
}

void UdpListener::SetScreen(Screen screen) {
  const std::lock_guard lock(hooksMutex_);
  screen_ = std::move(screen);
}

void UdpListener::SetReceiveObserver(std::function<void(qint64)> observer) {
  const std::lock_guard lock(hooksMutex_);
  observer_ = std::move(observer);
}

void UdpListener::SetStageObserver(std::function<void(const char*)> observer) {
  const std::lock_guard lock(hooksMutex_);
  stageObserver_ = std::move(observer);
}

std::size_t UdpListener::QueuedCount() const {
  const std::lock_guard lock(queueMutex_);
  return queue_.size();
}

quint16 UdpListener::BoundPort() const {
  if (sockets_.empty()) return 0;
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (getsockname(sockets_.front(), reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
  return ntohs(a.sin_port);
}

QStringList UdpListener::JoinMulticast(const QHostAddress& group,
                                       const QList<QNetworkInterface>& interfaces) {
  QStringList joined;
  if (sockets_.empty()) return joined;
  for (const QNetworkInterface& iface : interfaces) {
    // Joined by the interface's first IPv4 address; one without any cannot take part.
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
      ip_mreq m{};
      m.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
      m.imr_interface.s_addr = htonl(entry.ip().toIPv4Address());
      if (setsockopt(sockets_.front(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) {
        joined << iface.name();
      }
      break;
    }
  }
  return joined;
}

bool UdpListener::Send(const QByteArray& datagram, const QHostAddress& to, quint16 port) {
  bool isIPv4 = false;
  const quint32 address = to.toIPv4Address(&isIPv4);
  if (sockets_.empty() || !isIPv4) return false;
  const sockaddr_in a = Ipv4(address, port);
  // Safe beside the reader: the kernel serialises a socket's calls.
  return sendto(sockets_.front(), datagram.constData(), static_cast<std::size_t>(datagram.size()),
                MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a) == datagram.size();
}

void UdpListener::Deactivate() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    reader_.join();
  }
  if (wake_ >= 0) close(wake_);
  wake_ = -1;
  for (int s : sockets_) close(s);
  sockets_.clear();
}

int UdpListener::Bind(const QString& address, quint16 port) {
  QHostAddress host;
  // An empty or malformed address must not fall back to every interface.
  if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol) {
    throw std::runtime_error("Invalid bind address");
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  // No SO_REUSEADDR: another program must not share our port.
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  const int buffer = kReceiveBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const sockaddr_in a = Ipv4(host.toIPv4Address(), port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int error = errno;
    close(fd);
    throw std::runtime_error(BindError(error));
  }
  return fd;
}

void UdpListener::Activate(const QString& bindAddress, quint16 port) {
  Deactivate();
  const int main = Bind(bindAddress, port);
  sockets_.push_back(main);
  const QHostAddress host(bindAddress);
  if (host != QHostAddress::AnyIPv4) {
    // Linux hands a broadcast only to sockets bound to the wildcard or the broadcast address.
    const QHostAddress broadcast = BroadcastOf(host);
    if (!broadcast.isNull() && broadcast != host) {
      try {
        sockets_.push_back(Bind(broadcast.toString(), BoundPort()));
      } catch (const std::exception&) {
        // Directed packets still arrive; broadcasts on that network are then not heard.
      }
    }
  }
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    const std::string why = std::strerror(errno);
    Deactivate();
    throw std::runtime_error(why);
  }
  reader_ = std::thread([this, sockets = sockets_, wake = wake_] { Read(sockets, wake); });
}

void UdpListener::Read(std::vector<int> sockets, int wake) {
  pthread_setname_np(pthread_self(), "kt-udp");
  RaiseThisThread();
  std::vector<pollfd> polled;
  for (int s : sockets) polled.push_back({s, POLLIN, 0});
  polled.push_back({wake, POLLIN, 0});
  const std::size_t bufferSize = static_cast<std::size_t>(maxDatagramSize_);
  std::vector<std::uint8_t> buffers(bufferSize * kBatch);
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  sockaddr_in from[kBatch];
  std::vector<Received> passed;
  for (;;) {
    if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
    if (polled.back().revents != 0) return;
    for (std::size_t i = 0; i + 1 < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      if (polled[i].revents & POLLERR) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(polled[i].fd, SOL_SOCKET, SO_ERROR, &error, &size);
      }
      // One batch per socket and pass: a flood on one cannot shut the other out.
      for (int k = 0; k < kBatch; ++k) {
        vectors[k] = {buffers.data() + bufferSize * static_cast<std::size_t>(k), bufferSize};
        messages[k] = {};
        messages[k].msg_hdr.msg_name = &from[k];
        messages[k].msg_hdr.msg_namelen = sizeof from[k];
        messages[k].msg_hdr.msg_iov = &vectors[k];
        messages[k].msg_hdr.msg_iovlen = 1;
      }
      // MSG_TRUNC: the length told is the datagram's own, so that an oversized one is seen whole.
      const int got = recvmmsg(polled[i].fd, messages, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
      if (got <= 0) continue;
      passed.clear();
      {
        const std::lock_guard lock(hooksMutex_);
        for (int k = 0; k < got; ++k) {
          const auto size = static_cast<qint64>(messages[k].msg_len);
          if (observer_) observer_(size);
          // Reading it into a smaller buffer would hand on a truncated packet; drop it whole.
          if (size > maxDatagramSize_) continue;
          const std::span<const std::uint8_t> bytes(
              static_cast<const std::uint8_t*>(vectors[k].iov_base),
              static_cast<std::size_t>(size));
          const bool isIPv4 = messages[k].msg_hdr.msg_namelen >= sizeof(sockaddr_in) &&
                              from[k].sin_family == AF_INET;
          const DatagramSender sender{isIPv4 ? ntohl(from[k].sin_addr.s_addr) : 0,
                                      isIPv4 ? ntohs(from[k].sin_port) : quint16{0}};
          const Verdict verdict = screen_ ? screen_(bytes, sender) : Verdict::Pass;
          if (verdict == Verdict::Drop) continue;
          if (stageObserver_) stageObserver_("pass");
          Received r;
          r.sender = sender;
          r.seq = nextSeq_++;
          r.note = verdict == Verdict::Note;
          if (!r.note) {
            r.datagram = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<qsizetype>(bytes.size()));
          }
          if (verdict == Verdict::Barrier) barrier_ = r.seq;
          passed.push_back(std::move(r));
        }
      }
      for (Received& r : passed) Enqueue(std::move(r));
      PostDispatch();
    }
  }
}

void UdpListener::Enqueue(Received r) {
  std::uint64_t dropped = 0;
  {
    const std::lock_guard lock(queueMutex_);
    if (queue_.size() >= kMaxQueued) {
      dropped = queue_.front().seq;
      queue_.pop_front();
    }
    queue_.push_back(std::move(r));
  }
  if (dropped != 0) Retire(dropped);
}

void UdpListener::Retire(std::uint64_t seq) {
  std::uint64_t now = retired_.load();
  while (now < seq && !retired_.compare_exchange_weak(now, seq)) {
  }
}

void UdpListener::Release() {
  // Not from here either: the caller is still inside its media switch.
  if (--holds_ == 0) PostDispatch();
}

void UdpListener::PostDispatch() {
  {
    const std::lock_guard lock(queueMutex_);
    if (queue_.empty() || dispatchPosted_) return;
    dispatchPosted_ = true;
  }
  // Handled from the event loop, not from the caller: a handler may process events for a second
  // or more, and the reader must go on reading meanwhile. An event counter the UI thread's loop
  // polls, like a socket: the event loop wakes on it as it woke on the socket itself.
  const std::uint64_t one = 1;
  (void)!write(ready_, &one, sizeof one);
}

void UdpListener::OnReady() {
  std::uint64_t count = 0;
  (void)!read(ready_, &count, sizeof count);
  {
    const std::lock_guard lock(queueMutex_);
    dispatchPosted_ = false;
  }
  Dispatch();
}

void UdpListener::Dispatch() {
  if (dispatching_ || holds_ > 0 || !handler_) return;
  dispatching_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{dispatching_};
  while (holds_ == 0) {
    Received r;
    {
      const std::lock_guard lock(queueMutex_);
      if (queue_.empty()) break;
      r = std::move(queue_.front());
      queue_.pop_front();
    }
    if (r.note) {
      if (noteHandler_) noteHandler_(r.sender);
    } else {
      // Written on this thread only, under the lock the reader reads it with.
      if (stageObserver_) stageObserver_("handle");
      handler_(r.datagram, r.sender);
    }
    Retire(r.seq);
  }
}

}  // namespace kt
