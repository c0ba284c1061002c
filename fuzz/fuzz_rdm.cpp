// RDM messages (E1.20) and Art-Net's RDM packets: the parsers, and the responder behind them. The
// input is read three ways: as a datagram, as the RDM message an ArtRdm carries, and as the
// fields of a well-formed request (command class, PID, sub-device, data), so that every run
// reaches the responder's parameters without having to find a checksum.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/ArtNetRdm.h"
#include "input/Rdm.h"
#include "input/RdmResponder.h"

namespace {

namespace an = kt::artnet;
namespace rdm = kt::rdm;
using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_rdm: invariant broken: %s\n", what);
  std::abort();
}

constexpr rdm::Uid kOurs{0x7ff0, 0x01020304};

struct Device : rdm::RdmDevice {
  std::string label = "Korvane Tessaly";
  std::uint16_t start = 1;
  std::uint8_t personality = 2;
  bool identifying = false;
  std::vector<rdm::StatusMessage> status{{rdm::kStatusWarning, 0x8001, 0, 0},
                                         {rdm::kStatusAdvisory, 0x8002, 7, 0}};

  std::string Label() const override { return label; }
  bool SetLabel(const std::string& l) override {
    Check(l.size() <= 32, "a label set fits 32 bytes");
    for (char c : l) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no controls");
    label = l;
    return true;
  }
  std::uint16_t StartAddress() const override { return start; }
  bool SetStartAddress(std::uint16_t a) override {
    Check(a >= 1 && a <= 512, "a start address set lies in 1..512");
    start = a;
    return true;
  }
  std::uint8_t Personality() const override { return personality; }
  bool SetPersonality(std::uint8_t p) override {
    Check(p == 1 || p == 2, "a personality set is one of the two");
    personality = p;
    return true;
  }
  bool Identifying() const override { return identifying; }
  void SetIdentify(bool on) override { identifying = on; }
  std::vector<rdm::StatusMessage> StatusMessages() const override { return status; }
};

rdm::DeviceDescription Description() {
  rdm::DeviceDescription d;
  d.uid = kOurs;
  d.modelId = 1;
  d.modelDescription = "Tessaly video player";
  d.manufacturerLabel = "Korvane";
  d.softwareVersionLabel = "Korvane Tessaly 0.1.0";
  d.personalities = {{"7 channels", 7}, {"8 channels", 8}};
  for (int i = 0; i < 8; ++i) d.slotTable.push_back({rdm::kSlotUndefined, "Slot", 0});
  d.statusDescriptions = {{0x8001, "No DMX data"}, {0x8002, "Video %d has no file"}};
  return d;
}

// A response to `request` (already parsed) is well formed and answers it.
void CheckResponse(const rdm::Message& request, const Bytes& response) {
  const auto parsed = rdm::ParseMessage(response);
  Check(parsed.has_value(), "a response parses");
  Check(parsed->destination == request.source, "a response goes to the requester");
  Check(parsed->source == kOurs, "a response comes from our UID");
  Check(parsed->transaction == request.transaction, "a response keeps the transaction number");
  Check(parsed->commandClass == request.commandClass + 1, "a response's command class");
  Check(!request.destination.IsBroadcast(), "no response to a broadcast");
  if (parsed->portOrResponseType == rdm::kNackReason) {
    Check(parsed->data.size() == 2, "a NACK carries its reason");
  }
}

void Respond(rdm::RdmResponder& responder, Span message) {
  const auto request = rdm::ParseMessage(message);
  const auto response = responder.Handle(message);
  if (!request) {
    Check(!response.has_value(), "nothing answers a message that does not parse");
    return;
  }
  // What parses is built again byte for byte.
  const Bytes rebuilt = rdm::BuildMessage(*request);
  Check(rebuilt.size() <= message.size() &&
            std::equal(rebuilt.begin(), rebuilt.end(), message.begin()),
        "a parsed message builds the same bytes");
  if (response) CheckResponse(*request, *response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Span d(data, size);
  static Device device;
  static rdm::RdmResponder responder(Description(), device);

  // As a datagram.
  if (const auto r = an::ParseTodRequest(d)) {
    Check(r->addresses.size() <= an::kTodRequestMaxAddresses, "at most 32 addresses");
    Check(an::kRdmHeaderSize + r->addresses.size() <= size, "addresses lie in the datagram");
  }
  if (const auto c = an::ParseTodControl(d)) Check(c->PortAddress() <= 0x7fff, "15 bits");
  if (const auto t = an::ParseTodData(d)) {
    Check(28 + 6 * t->uids.size() <= size, "UIDs lie in the datagram");
  }
  if (const auto a = an::ParseArtRdm(d)) {
    Check(a->message.size() + an::kRdmHeaderSize == size, "the message is the rest");
    Respond(responder, a->WithStartCode());
  }

  // As the message an ArtRdm carries.
  const Bytes packet = an::BuildArtRdm(0x0123, d);
  const auto carried = an::ParseArtRdm(packet);
  Check(carried && carried->PortAddress() == 0x0123, "an ArtRdm built parses");
  Respond(responder, carried->WithStartCode());

  // As a well-formed request: command class, PID, sub-device, destination choice, then data.
  if (size >= 6) {
    rdm::Message m;
    const std::uint8_t classes[] = {rdm::kGet, rdm::kSet, rdm::kDiscovery, d[0]};
    m.commandClass = classes[d[0] & 3];
    m.pid = static_cast<std::uint16_t>(d[1] << 8 | d[2]);
    m.subDevice = (d[3] & 0x80) ? static_cast<std::uint16_t>(d[3] << 8 | d[4]) : 0;
    static constexpr rdm::Uid kTargets[] = {
        kOurs, {0xffff, 0xffffffff}, {0x7ff0, 0xffffffff}, {0x7ff0, 0x01020305}};
    m.destination = kTargets[d[5] & 3];
    m.source = {0x4f4c, 0x00000001};
    m.transaction = d[5];
    m.data.assign(d.begin() + 6, d.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(size, 6 + rdm::kMaxParameterData)));
    Respond(responder, rdm::BuildMessage(m));
  }
  return 0;
}
