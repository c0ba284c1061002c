#pragma once

#include "input/DmxSource.h"
#include "input/UdpListener.h"

namespace kt {

// Art-Net input: ArtDmx datagrams from the UDP listener, as frames.
class ArtNetSource : public DmxSource {
 public:
  ArtNetSource();

  void SetFrameHandler(FrameHandler handler) override { handler_ = std::move(handler); }
  void Start(const QString& bindAddress, quint16 port) override;
  void Stop() override { listener_.Deactivate(); }
  bool Active() const override { return listener_.Active(); }
  void Hold() override { listener_.Hold(); }
  void Release() override { listener_.Release(); }

  UdpListener& Listener() { return listener_; }

  // One datagram: malformed ones are dropped here without a word.
  void HandleDatagram(const QByteArray& datagram, const DatagramSender& sender);

 private:
  UdpListener listener_;
  FrameHandler handler_;
};

}  // namespace kt
