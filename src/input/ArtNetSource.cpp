#include "input/ArtNetSource.h"

#include <span>

#include "input/ArtDmx.h"

namespace kt {

ArtNetSource::ArtNetSource() : listener_(artnet::kMaxDatagramSize) {
  listener_.SetHandler(
      [this](const QByteArray& d, const DatagramSender& from) { HandleDatagram(d, from); });
}

void ArtNetSource::Start(const QString& bindAddress, quint16 port) {
  listener_.Activate(bindAddress, port);
}

void ArtNetSource::HandleDatagram(const QByteArray& datagram, const DatagramSender& sender) {
  const auto packet =
      artnet::ParseArtDmx(std::span(reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                                    static_cast<std::size_t>(datagram.size())));
  if (packet && handler_) handler_(packet->Frame(sender.ipv4));
}

}  // namespace kt
