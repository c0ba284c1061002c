#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "input/DatagramScreen.h"
#include "input/DmxSource.h"
#include "input/SacnArbiter.h"
#include "input/SyncHold.h"
#include "input/UdpListener.h"

namespace kt {

// sACN (E1.31) input: the universe's multicast group joined on the chosen interfaces (every IPv4
// interface for 0.0.0.0) and unicast, on one socket bound to 0.0.0.0. Of the sources sending the
// universe, the levels of the one in control become frames (see SacnArbiter).
class SacnSource : public QObject, public DmxSource {
  Q_OBJECT
 public:
  SacnSource();

  // 1 to 63999; takes effect at the next Start.
  void SetUniverse(std::uint16_t universe) { universe_ = universe; }
  std::uint16_t Universe() const { return universe_; }

  void SetFrameHandler(FrameHandler handler) override { handler_ = std::move(handler); }
  void SetLostHandler(LostHandler handler) override { lostHandler_ = std::move(handler); }
  // Binds 0.0.0.0 (binding an interface's own address would keep multicast out) and joins the
  // group on the bind address's interface, or on every one for 0.0.0.0.
  void Start(const QString& bindAddress, quint16 port) override;
  void Stop() override;
  bool Active() const override { return listener_.Active(); }
  void Hold() override {
    ++holds_;
    listener_.Hold();
  }
  void Release() override {
    --holds_;
    listener_.Release();
  }
  void SetFilter(SourceFilter filter) override;
  std::uint64_t Refused() const override { return refused_ + screen_.Refused(); }

  // Whether the interfaces to join have changed since Start (a cable plugged in late).
  bool InterfacesChanged() const;
  QStringList JoinedInterfaces() const { return joined_; }
  bool AnyLive() const { return arbiter_.AnyLive(NowMs()); }
  std::optional<std::uint8_t> ControllerPriority() const { return arbiter_.ControllerPriority(); }
  // Whether sync packets pace the levels now.
  bool Synchronized() const { return sync_.Synchronized(NowMs()); }

  UdpListener& Listener() { return listener_; }
  void HandleDatagram(const QByteArray& datagram, const DatagramSender& sender);

 private:
  std::int64_t NowMs() const { return clock_.elapsed(); }
  void Deliver(const sacn::Controlled& levels, std::uint32_t sender, std::uint16_t syncAddress,
               bool forceSync);
  void HandleSync(const sacn::SyncPacket& packet, const DatagramSender& sender);
  void JoinSyncGroup(std::uint16_t address);
  void Expire();

  SacnScreen screen_;
  UdpListener listener_;
  sacn::SacnArbiter arbiter_;
  QElapsedTimer clock_;
  QTimer expiry_;
  FrameHandler handler_;
  LostHandler lostHandler_;
  SourceFilter filter_;
  QHostAddress bindAddress_;
  QStringList joined_;
  sacn::SyncHold sync_;
  // Synchronization addresses whose groups were joined; few, so that made-up ones cannot pile up.
  std::vector<std::uint16_t> syncGroups_;
  std::uint16_t universe_ = 1;
  std::uint64_t refused_ = 0;
  bool live_ = false;
  int holds_ = 0;
};

}  // namespace kt
