#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "input/ArtDmx.h"
#include "input/ArtNetNode.h"
#include "input/ArtNetRdm.h"
#include "input/ArtTimeCode.h"
#include "input/DatagramScreen.h"
#include "input/DmxSource.h"
#include "input/SourceFilter.h"
#include "input/SyncHold.h"
#include "input/UdpListener.h"

namespace kt {

// What an ArtPollReply tells of the player.
struct NodeStatus {
  std::uint16_t portAddress = 0;  // 15 bits
  std::string shortName;
  std::string longName;
  std::string report;         // what the player is doing: "idle", "playing 7", "no data"...
  bool receiving = false;     // matching data arrives
  bool sacnSelected = false;  // the player listens to sACN rather than Art-Net
};

namespace rdm {
class RdmResponder;
}

// Art-Net input and node duties: ArtDmx datagrams as frames; ArtPoll answered with an
// ArtPollReply (Art-Net 4), ArtAddress applied; with a responder, RDM: the table of devices
// (ArtTodRequest, ArtTodControl) lists its UID and ArtRdm requests are answered. Senders outside
// the allowed list control nothing but are still answered when they poll or ask for the table.
class ArtNetSource : public QObject, public DmxSource {
  Q_OBJECT
 public:
  using StatusProvider = std::function<NodeStatus()>;
  // Told what an ArtAddress asked, with the programming as it stands after it.
  using AddressHandler =
      std::function<void(const artnet::AddressResult&, const artnet::NodeProgramming&)>;

  ArtNetSource();

  void SetFrameHandler(FrameHandler handler) override { handler_ = std::move(handler); }
  void SetLostHandler(LostHandler) override {}
  void Start(const QString& bindAddress, quint16 port) override;
  void Stop() override;
  bool Active() const override { return listener_.Active(); }
  void Hold() override { listener_.Hold(); }
  void Release() override { listener_.Release(); }
  void SetFilter(SourceFilter filter) override;
  std::uint64_t Refused() const override { return refused_ + screen_.Refused(); }
  // The Port-Address the show reads: ArtDmx of others are dropped as they are read. Until set,
  // every ArtDmx is handed on.
  void SetUniverse(std::int64_t portAddress) { screen_.SetUniverse(portAddress); }
  // ArtDmx of other universes dropped as they were read (the frame handler never saw them).
  std::uint64_t OtherUniverseFrames() const { return screen_.OtherFrames(); }

  void SetStatusProvider(StatusProvider provider) { status_ = std::move(provider); }
  // Told each ArtTimeCode from an allowed sender.
  void SetTimeCodeHandler(std::function<void(const artnet::TimeCode&)> handler) {
    timeCodeHandler_ = std::move(handler);
  }
  void SetAddressHandler(AddressHandler handler) { addressHandler_ = std::move(handler); }
  // The RDM device behind the output port; null (the default) takes no part in RDM.
  void SetRdmResponder(rdm::RdmResponder* responder) { rdm_ = responder; }
  // The status may have changed: pollers that asked for it get a reply when it did.
  void NotifyChanged();
  // The longest a poll waits for its reply, in ms; tests shorten it.
  void SetMaxReplyDelay(int ms) { maxReplyDelayMs_ = ms; }

  UdpListener& Listener() { return listener_; }
  // Whether ArtSync packets pace the frames now.
  bool Synchronous() const { return sync_.Synchronous(clock_.elapsed()); }
  // Replies sent, and replies waiting for their delay.
  std::uint64_t RepliesSent() const { return repliesSent_; }
  std::size_t RepliesPending() const { return pendingReplies_.size(); }
  // ArtTodData and ArtRdm responses sent.
  std::uint64_t RdmRepliesSent() const { return rdmRepliesSent_; }

  // One datagram, as read from the socket.
  void HandleDatagram(const QByteArray& datagram, const DatagramSender& sender);

 private:
  void HandleDmx(const artnet::ArtDmx& packet, const DatagramSender& sender);
  void HandleSync(const DatagramSender& sender);
  void Deliver(const DmxFrame& frame);
  void HandlePoll(const artnet::ArtPoll& poll, const DatagramSender& sender);
  void HandleAddress(const artnet::ArtAddress& packet, const DatagramSender& sender);
  void HandleTodRequest(const artnet::TodRequest& request, const DatagramSender& sender);
  void HandleTodControl(const artnet::TodControl& control, const DatagramSender& sender);
  void HandleRdm(const artnet::ArtRdm& packet, const DatagramSender& sender);
  void SendTodData(std::uint32_t to);
  void SendDatagram(const std::vector<std::uint8_t>& bytes, std::uint32_t to);
  void ScheduleReply(std::uint32_t to);
  void SendReply(std::uint32_t to);
  NodeStatus CurrentStatus() const;

  ArtNetScreen screen_;
  UdpListener listener_;
  FrameHandler handler_;
  StatusProvider status_;
  AddressHandler addressHandler_;
  std::function<void(const artnet::TimeCode&)> timeCodeHandler_;
  rdm::RdmResponder* rdm_ = nullptr;
  SourceFilter filter_;
  QHostAddress bindAddress_;
  std::uint64_t refused_ = 0;
  std::uint64_t repliesSent_ = 0;
  std::uint64_t rdmRepliesSent_ = 0;
  std::uint16_t replyCounter_ = 0;
  int maxReplyDelayMs_ = 1000;
  std::set<std::uint32_t> pendingReplies_;
  // Pollers that asked to hear of changes, and what they last heard.
  std::set<std::uint32_t> subscribers_;
  std::string lastNotified_;
  artnet::SyncHold sync_;
  QElapsedTimer clock_;
  // Ends synchronous mode when the desk stops sending ArtSync.
  QTimer syncExpiry_;
};

}  // namespace kt
