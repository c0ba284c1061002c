#include "input/ArtNetSource.h"

#include <QRandomGenerator>
#include <QTimer>
#include <span>

#include "input/ArtDmx.h"
#include "input/NetworkInterfaces.h"
#include "input/RdmResponder.h"

namespace kt {
namespace {

// Enough pollers for any lighting network; more cannot grow memory.
constexpr std::size_t kMaxSubscribers = 32;

std::uint16_t OpCode(const QByteArray& d) {
  if (d.size() < 10) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d[8]) |
                                    static_cast<std::uint8_t>(d[9]) << 8);
}

std::string Key(const NodeStatus& s) {
  return std::to_string(s.portAddress) + '\n' + s.shortName + '\n' + s.longName + '\n' + s.report +
         '\n' + (s.receiving ? '1' : '0') + (s.sacnSelected ? '1' : '0');
}

}  // namespace

ArtNetSource::ArtNetSource() : listener_(artnet::kMaxDatagramSize) {
  clock_.start();
  listener_.SetHandler(
      [this](const QByteArray& d, const DatagramSender& from) { HandleDatagram(d, from); });
  listener_.SetScreen([this](std::span<const std::uint8_t> d, const DatagramSender& from) {
    return screen_.Judge(d, from.ipv4, listener_.Settled());
  });
  listener_.SetNoteHandler([this](const DatagramSender& from) { sync_.NoteDmxSource(from.ipv4); });
  syncExpiry_.setSingleShot(true);
  syncExpiry_.setTimerType(Qt::PreciseTimer);
  connect(&syncExpiry_, &QTimer::timeout, this,
          [this] { sync_.Expire(clock_.elapsed(), [this](const DmxFrame& f) { Deliver(f); }); });
}

void ArtNetSource::Start(const QString& bindAddress, quint16 port) {
  listener_.Activate(bindAddress, port);
  bindAddress_ = QHostAddress(bindAddress);
}

void ArtNetSource::SetFilter(SourceFilter filter) {
  screen_.SetFilter(filter);
  filter_ = std::move(filter);
}

void ArtNetSource::Stop() {
  listener_.Deactivate();
}

void ArtNetSource::HandleDatagram(const QByteArray& datagram, const DatagramSender& sender) {
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(datagram.constData()),
      static_cast<std::size_t>(datagram.size()));
  switch (OpCode(datagram)) {
    case artnet::kOpDmx:
      if (const auto packet = artnet::ParseArtDmx(bytes)) HandleDmx(*packet, sender);
      break;
    case artnet::kOpSync:
      if (artnet::IsArtSync(bytes)) HandleSync(sender);
      break;
    case artnet::kOpTimeCode:
      if (const auto code = artnet::ParseArtTimeCode(bytes)) {
        if (!filter_.Allows(sender.ipv4)) {
          ++refused_;
        } else if (timeCodeHandler_) {
          timeCodeHandler_(*code);
        }
      }
      break;
    case artnet::kOpPoll:
      if (const auto poll = artnet::ParseArtPoll(bytes)) HandlePoll(*poll, sender);
      break;
    case artnet::kOpAddress:
      if (const auto address = artnet::ParseArtAddress(bytes)) {
        if (!filter_.Allows(sender.ipv4)) {
          ++refused_;
        } else {
          HandleAddress(*address, sender);
        }
      }
      break;
    case artnet::kOpTodRequest:
      if (const auto request = artnet::ParseTodRequest(bytes)) HandleTodRequest(*request, sender);
      break;
    case artnet::kOpTodControl:
      if (const auto control = artnet::ParseTodControl(bytes)) HandleTodControl(*control, sender);
      break;
    case artnet::kOpRdm:
      if (const auto packet = artnet::ParseArtRdm(bytes)) {
        if (!filter_.Allows(sender.ipv4)) {
          ++refused_;
        } else {
          HandleRdm(*packet, sender);
        }
      }
      break;
    default:
      break;
  }
}

void ArtNetSource::HandleDmx(const artnet::ArtDmx& packet, const DatagramSender& sender) {
  if (!filter_.Allows(sender.ipv4)) {
    ++refused_;
    return;
  }
  sync_.Dmx(packet.Frame(sender.ipv4), clock_.elapsed(), [this](const DmxFrame& f) { Deliver(f); });
}

void ArtNetSource::HandleSync(const DatagramSender& sender) {
  if (!filter_.Allows(sender.ipv4)) {
    ++refused_;
    return;
  }
  if (sync_.Sync(sender.ipv4, clock_.elapsed(), [this](const DmxFrame& f) { Deliver(f); })) {
    // A little after the mode has lapsed, so that the check inside finds it lapsed.
    syncExpiry_.start(static_cast<int>(artnet::kSyncTimeoutMs) + 20);
  }
}

void ArtNetSource::Deliver(const DmxFrame& frame) {
  if (handler_) handler_(frame);
}

NodeStatus ArtNetSource::CurrentStatus() const {
  return status_ ? status_() : NodeStatus{};
}

void ArtNetSource::HandlePoll(const artnet::ArtPoll& poll, const DatagramSender& sender) {
  if (sender.ipv4 == 0) return;
  if (poll.ReplyOnChange()) {
    if (subscribers_.size() < kMaxSubscribers || subscribers_.count(sender.ipv4)) {
      subscribers_.insert(sender.ipv4);
    }
  } else {
    subscribers_.erase(sender.ipv4);
  }
  if (!artnet::WantsReply(poll, CurrentStatus().portAddress)) return;
  ScheduleReply(sender.ipv4);
}

void ArtNetSource::ScheduleReply(std::uint32_t to) {
  if (!pendingReplies_.insert(to).second) return;  // one reply answers both polls
  // Spread over up to a second, as the protocol allows, so that a network of nodes does not
  // answer a broadcast poll all at once.
  const int delay =
      maxReplyDelayMs_ > 0 ? QRandomGenerator::global()->bounded(maxReplyDelayMs_ + 1) : 0;
  QTimer::singleShot(delay, this, [this, to] {
    pendingReplies_.erase(to);
    SendReply(to);
  });
}

void ArtNetSource::SendReply(std::uint32_t to) {
  if (!listener_.Active()) return;
  const NodeStatus status = CurrentStatus();
  const LocalEndpoint local = LocalEndpointFor(to, bindAddress_);
  artnet::NodeState node;
  node.ipv4 = local.ipv4;
  node.mac = local.mac;
  node.portAddress = status.portAddress;
  node.shortName = status.shortName;
  node.longName = status.longName;
  node.nodeReport = status.report;
  node.reportCounter = replyCounter_;
  replyCounter_ = static_cast<std::uint16_t>((replyCounter_ + 1) % 10000);
  node.receivingData = status.receiving;
  node.sacnSelected = status.sacnSelected;
  node.protocolSwitchable = true;
  node.rdmSupported = rdm_ != nullptr;
  node.firmwareVersion = static_cast<std::uint16_t>(KT_VERSION_MAJOR << 8 | KT_VERSION_MINOR);
  const auto reply = artnet::BuildArtPollReply(node);
  const QByteArray datagram(reinterpret_cast<const char*>(reply.data()),
                            static_cast<qsizetype>(reply.size()));
  if (listener_.Send(datagram, QHostAddress(to), artnet::kDefaultPort)) ++repliesSent_;
}

void ArtNetSource::NotifyChanged() {
  const std::string key = Key(CurrentStatus());
  if (key == lastNotified_) return;
  lastNotified_ = key;
  for (std::uint32_t to : subscribers_) SendReply(to);
}

void ArtNetSource::HandleAddress(const artnet::ArtAddress& packet, const DatagramSender& sender) {
  const NodeStatus before = CurrentStatus();
  artnet::NodeProgramming programming{before.portAddress, before.shortName, before.longName};
  const artnet::AddressResult result = artnet::ApplyArtAddress(packet, programming);
  if (!result.forUs) return;
  if (addressHandler_) addressHandler_(result, programming);
  // The protocol asks for a reply to every ArtAddress, whatever it changed.
  if (sender.ipv4 != 0) SendReply(sender.ipv4);
}

// ---------------------------------------------------------------------------------------------
// RDM

void ArtNetSource::SendDatagram(const std::vector<std::uint8_t>& bytes, std::uint32_t to) {
  const QByteArray datagram(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<qsizetype>(bytes.size()));
  if (listener_.Send(datagram, QHostAddress(to), artnet::kDefaultPort)) ++rdmRepliesSent_;
}

void ArtNetSource::SendTodData(std::uint32_t to) {
  const rdm::Uid uids[] = {rdm_->DeviceUid()};
  SendDatagram(artnet::BuildTodData(CurrentStatus().portAddress, uids), to);
}

void ArtNetSource::HandleTodRequest(const artnet::TodRequest& request,
                                    const DatagramSender& sender) {
  if (!rdm_ || sender.ipv4 == 0 || request.command != artnet::kTodFull) return;
  if (request.Asks(CurrentStatus().portAddress)) SendTodData(sender.ipv4);
}

void ArtNetSource::HandleTodControl(const artnet::TodControl& control,
                                    const DatagramSender& sender) {
  if (!rdm_ || sender.ipv4 == 0) return;
  // Flushing the table rediscovers the devices, here always the same one, and sends the table.
  if (control.command == artnet::kAtcFlush &&
      control.PortAddress() == (CurrentStatus().portAddress & artnet::kMaxPortAddress)) {
    SendTodData(sender.ipv4);
  }
}

void ArtNetSource::HandleRdm(const artnet::ArtRdm& packet, const DatagramSender& sender) {
  if (!rdm_ || sender.ipv4 == 0 || packet.command != artnet::kArProcess) return;
  const std::uint16_t portAddress = CurrentStatus().portAddress & artnet::kMaxPortAddress;
  if (packet.PortAddress() != portAddress) return;
  auto response = rdm_->Handle(packet.WithStartCode());
  if (!response) return;
  // Answered the way it was asked: Art-Net leaves the start code out.
  if (!packet.HasStartCode()) response->erase(response->begin());
  SendDatagram(artnet::BuildArtRdm(portAddress, *response), sender.ipv4);
}

}  // namespace kt
