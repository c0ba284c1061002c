/*
 * Turns one RDM request into at most one response for a single root device. Handle parses the
 * bytes, Respond checks destination, command class, sub-device and PID in that order, and a
 * handler picked from kParameters builds the reply that BuildMessage packs. The GET and SET
 * handlers check the length of the parameter data before reading it, then answer from the fixed
 * description_ or the live device_. Requests change just two things held here, the mute flag and
 * the last status reply; other settings go through device_. A broadcast SET or mute takes effect
 * but gets no response.
 */
#include "input/RdmResponder.h"

#include <algorithm>

namespace kt::rdm {
namespace {

// Used in two ways: outgoing text is cut to this many bytes, while a longer incoming label is
// refused.
constexpr std::size_t kMaxLabel = 32;
constexpr std::uint16_t kRdmProtocolVersion = 0x0100;
// The array also holds a closing NUL, so the handlers send and compare elements 0 and 1 one by
// one.
constexpr char kLanguage[] = "en";

using Reply = RdmResponder::Reply;

// High byte first, as RDM sends its numbers: 0x0902 becomes 09 02. Every multi-byte field of the
// replies goes through here.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}

// Does no bounds check: the caller must first make sure that at + 2 bytes are there.
std::uint16_t Get16(const std::vector<std::uint8_t>& d, std::size_t at = 0) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

// At most 32 bytes, never ending inside a UTF-8 sequence.
std::string Fit(const std::string& text) {
  if (text.size() <= kMaxLabel) return text;
  // text[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would split a character, so it moves back to that character's lead byte. With 31 ASCII bytes
  // and then a two-byte character, text[32] is a continuation byte, n drops to 31 and the whole
  // character goes.
  std::size_t n = kMaxLabel;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return text.substr(0, n);
}

// With no argument the ACK carries no data, which is how the SET handlers confirm.
Reply Ack(std::vector<std::uint8_t> data = {}) {
  return {kAck, std::move(data)};
}

Reply Text(const std::string& text) {
  const std::string fitted = Fit(text);
  return Ack({fitted.begin(), fitted.end()});
}

// The reason travels as the two data bytes of the reply: kDataOutOfRange is sent as 00 06.
Reply Nack(NackReason reason) {
  std::vector<std::uint8_t> data;
  Put16(data, reason);
  return {kNackReason, std::move(data)};
}

}  // namespace

// One row per PID, in the order that Pids and SUPPORTED_PARAMETERS report. A null handler makes
// Respond refuse that command class, so a read-only parameter needs just a nullptr. The mute PIDs
// have no row because Respond handles them under kDiscovery. Keep PIDs unique, since the lookup
// takes the last match.
const RdmResponder::Parameter RdmResponder::kParameters[] = {
    {pid::kQueuedMessage, &RdmResponder::GetQueuedMessage, nullptr, true},
    {pid::kStatusMessages, &RdmResponder::GetStatusMessages, nullptr, true},
    {pid::kStatusIdDescription, &RdmResponder::GetStatusIdDescription, nullptr, true},
    {pid::kSupportedParameters, &RdmResponder::GetSupportedParameters, nullptr, false},
    {pid::kDeviceInfo, &RdmResponder::GetDeviceInfo, nullptr, false},
    {pid::kProductDetailIdList, &RdmResponder::GetProductDetails, nullptr, true},
    {pid::kDeviceModelDescription, &RdmResponder::GetModelDescription, nullptr, true},
    {pid::kManufacturerLabel, &RdmResponder::GetManufacturerLabel, nullptr, true},
    {pid::kDeviceLabel, &RdmResponder::GetDeviceLabel, &RdmResponder::SetDeviceLabel, true},
    {pid::kLanguageCapabilities, &RdmResponder::GetLanguageCapabilities, nullptr, true},
    {pid::kLanguage, &RdmResponder::GetLanguage, &RdmResponder::SetLanguage, true},
    {pid::kSoftwareVersionLabel, &RdmResponder::GetSoftwareVersionLabel, nullptr, false},
    {pid::kBootSoftwareVersionId, &RdmResponder::GetBootSoftwareVersionId, nullptr, true},
    {pid::kBootSoftwareVersionLabel, &RdmResponder::GetBootSoftwareVersionLabel, nullptr, true},
    {pid::kDmxPersonality, &RdmResponder::GetPersonality, &RdmResponder::SetPersonality, true},
    {pid::kDmxPersonalityDescription, &RdmResponder::GetPersonalityDescription, nullptr, true},
    {pid::kDmxStartAddress, &RdmResponder::GetStartAddress, &RdmResponder::SetStartAddress, false},
    {pid::kSlotInfo, &RdmResponder::GetSlotInfo, nullptr, true},
    {pid::kSlotDescription, &RdmResponder::GetSlotDescription, nullptr, true},
    {pid::kDefaultSlotValue, &RdmResponder::GetDefaultSlotValue, nullptr, true},
    {pid::kIdentifyDevice, &RdmResponder::GetIdentify, &RdmResponder::SetIdentify, false},
};

// The device is held by reference and must outlive the responder; the description is the
// responder's own.
RdmResponder::RdmResponder(DeviceDescription description, RdmDevice& device)
    : description_(std::move(description)), device_(device) {}

std::vector<std::uint16_t> RdmResponder::Pids() const {
  std::vector<std::uint16_t> pids;
  for (const Parameter& p : kParameters) pids.push_back(p.pid);
  return pids;
}

// An empty result means "send nothing", whether the bytes did not parse or Respond chose silence.
std::optional<std::vector<std::uint8_t>> RdmResponder::Handle(
    std::span<const std::uint8_t> request) {
  const std::optional<Message> parsed = ParseMessage(request);
  if (!parsed) return std::nullopt;
  const std::optional<Message> response = Respond(*parsed);
  if (!response) return std::nullopt;
  return BuildMessage(*response);
}

std::optional<Message> RdmResponder::Respond(const Message& request) {
  if (!request.destination.Reaches(description_.uid)) return std::nullopt;
  const bool broadcast = request.destination.IsBroadcast();
  Reply reply;
  switch (request.commandClass) {
    case kDiscovery:
      // A unique branch is answered on a DMX line only; over the network the node lists us.
      if (request.subDevice != kRootDevice) return std::nullopt;
      // Discovery has no NACK here: a PID other than these two is met with silence.
      if (request.pid == pid::kDiscMute) {
        reply = Mute(request);
      } else if (request.pid == pid::kDiscUnMute) {
        reply = UnMute(request);
      } else {
        return std::nullopt;
      }
      break;
    case kGet:
    case kSet: {
      const bool set = request.commandClass == kSet;
      // A GET broadcast has no one to answer it.
      if (broadcast && !set) return std::nullopt;
      // A SET to all sub-devices includes the root, so it is carried out here. A GET to all of
      // them is refused with a NACK, as is any single sub-device.
      const bool subDeviceOk =
          request.subDevice == kRootDevice || (set && request.subDevice == kAllSubDevices);
      const Parameter* parameter = nullptr;
      for (const Parameter& p : kParameters) {
        if (p.pid == request.pid) parameter = &p;
      }
      // The order decides which reason the controller sees: an unknown PID sent to sub-device 5
      // gets kSubDeviceOutOfRange, not kUnknownPid.
      if (!subDeviceOk) {
        reply = Nack(kSubDeviceOutOfRange);
      } else if (!parameter) {
        reply = Nack(kUnknownPid);
      } else if (const auto handler = set ? parameter->set : parameter->get; !handler) {
        reply = Nack(kUnsupportedCommandClass);
      } else {
        // The handler declared in the condition above is still in scope here, and is known not to
        // be null.
        reply = (this->*handler)(request);
      }
      break;
    }
    // Response classes land here too, so another responder's answer is never answered in turn.
    default:
      return std::nullopt;
  }
  // This must come after the handlers have run: a broadcast SET or mute has to act on the device,
  // and only its answer is held back.
  if (broadcast) return std::nullopt;
  Message response;
  response.destination = request.source;
  response.source = description_.uid;
  // Echoed so that the controller can match the response to its request.
  response.transaction = request.transaction;
  response.portOrResponseType = reply.type;
  response.subDevice = request.subDevice;
  // Each response class is its request class plus one: kGet 0x20 gives kGetResponse 0x21.
  response.commandClass = static_cast<std::uint8_t>(request.commandClass + 1);
  // Only an ACK is renamed; a NACK keeps the queued message PID, so the controller sees which
  // request was refused.
  response.pid =
      request.pid == pid::kQueuedMessage && reply.type == kAck ? pid::kStatusMessages : request.pid;
  response.data = std::move(reply.data);
  return response;
}

// Personalities count from 1, so number n sits at index n - 1. A number outside the list gives 0,
// which leaves the slot replies empty instead of reading past the vector.
std::uint16_t RdmResponder::Footprint() const {
  const std::size_t n = device_.Personality();
  if (n < 1 || n > description_.personalities.size()) return 0;
  return description_.personalities[n - 1].footprint;
}

// ---------------------------------------------------------------------------------------------
// Discovery

Reply RdmResponder::Mute(const Message&) {
  // Recorded for Muted() to report; Respond treats requests the same whether it is set or not.
  muted_ = true;
  return Ack({0x00, 0x00});  // control field: no sub-devices, not a proxy
}

Reply RdmResponder::UnMute(const Message&) {
  muted_ = false;
  return Ack({0x00, 0x00});
}

// ---------------------------------------------------------------------------------------------
// Status

Reply RdmResponder::StatusReply(std::uint8_t type) {
  // Builds the reply for both status PIDs. kStatusNone falls through both branches: the ACK is
  // empty and the remembered messages stay as they were.
  std::vector<StatusMessage> messages;
  if (type == kStatusGetLastMessage) {
    // Repeats the previous reply from memory without asking the device, for a controller that lost
    // it.
    messages = lastStatus_;
  } else if (type != kStatusNone) {
    for (const StatusMessage& m : device_.StatusMessages()) {
      // The types rise with severity, so the request sets a minimum: asking for kStatusWarning (3)
      // returns warnings and errors but no advisories.
      if (m.type >= type) messages.push_back(m);
    }
    // Each message takes 9 bytes below (2 + 1 + 2 + 2 + 2), so 231 / 9 = 25 fit, using 225 bytes.
    // Change the divisor if the layout changes.
    constexpr std::size_t kMaxMessages = kMaxParameterData / 9;
    if (messages.size() > kMaxMessages) messages.resize(kMaxMessages);
    // Saved after trimming, so that a repeat matches what was sent. An empty result is saved as
    // well and replaces the older one.
    lastStatus_ = messages;
  }
  std::vector<std::uint8_t> data;
  for (const StatusMessage& m : messages) {
    Put16(data, kRootDevice);
    data.push_back(m.type);
    Put16(data, m.id);
    // The cast keeps the bits of a negative value: -1 goes out as ff ff.
    Put16(data, static_cast<std::uint16_t>(m.value1));
    Put16(data, static_cast<std::uint16_t>(m.value2));
  }
  return Ack(std::move(data));
}

Reply RdmResponder::GetQueuedMessage(const Message& m) {
  if (m.data.size() != 1) return Nack(kFormatError);
  const std::uint8_t type = m.data[0];
  // kStatusNone is refused here, unlike in GetStatusMessages, where it gets an empty ACK.
  if (type < kStatusGetLastMessage || type > kStatusError) return Nack(kDataOutOfRange);
  // Nothing is ever queued, so the answer is a STATUS_MESSAGES response (Respond names it so).
  return StatusReply(type);
}

Reply RdmResponder::GetStatusMessages(const Message& m) {
  if (m.data.size() != 1) return Nack(kFormatError);
  if (m.data[0] > kStatusError) return Nack(kDataOutOfRange);
  return StatusReply(m.data[0]);
}

Reply RdmResponder::GetStatusIdDescription(const Message& m) {
  if (m.data.size() != 2) return Nack(kFormatError);
  const std::uint16_t id = Get16(m.data);
  for (const StatusDescription& d : description_.statusDescriptions) {
    // The first matching ID wins, and a "%d" in the text is sent as it stands for the controller
    // to fill in.
    if (d.id == id) return Text(d.text);
  }
  return Nack(kDataOutOfRange);
}

// ---------------------------------------------------------------------------------------------
// Product information

Reply RdmResponder::GetSupportedParameters(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  std::vector<std::uint8_t> data;
  // Drawn from the same table that Respond searches, so a new row with listed set is announced
  // without further work.
  for (const Parameter& p : kParameters) {
    if (p.listed) Put16(data, p.pid);
  }
  return Ack(std::move(data));
}

// The fields have no tags, so their order and widths are the format: 19 bytes in all. Do not
// reorder the calls.
Reply RdmResponder::GetDeviceInfo(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  std::vector<std::uint8_t> data;
  Put16(data, kRdmProtocolVersion);
  Put16(data, description_.modelId);
  Put16(data, description_.productCategory);
  Put32(data, description_.softwareVersion);
  Put16(data, Footprint());
  data.push_back(device_.Personality());
  // One byte on the wire, so the description must hold no more than 255 personalities for the
  // count to be right.
  data.push_back(static_cast<std::uint8_t>(description_.personalities.size()));
  Put16(data, device_.StartAddress());
  Put16(data, 0);     // sub-devices
  data.push_back(0);  // sensors
  return Ack(std::move(data));
}

Reply RdmResponder::GetProductDetails(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  std::vector<std::uint8_t> data;
  Put16(data, description_.productDetail);
  return Ack(std::move(data));
}

Reply RdmResponder::GetModelDescription(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  return Text(description_.modelDescription);
}

Reply RdmResponder::GetManufacturerLabel(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  return Text(description_.manufacturerLabel);
}

Reply RdmResponder::GetSoftwareVersionLabel(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  return Text(description_.softwareVersionLabel);
}

// The player has no boot loader of its own: the boot software is the program.
Reply RdmResponder::GetBootSoftwareVersionId(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  std::vector<std::uint8_t> data;
  Put32(data, description_.softwareVersion);
  return Ack(std::move(data));
}

Reply RdmResponder::GetBootSoftwareVersionLabel(const Message& m) {
  return GetSoftwareVersionLabel(m);
}

Reply RdmResponder::GetLanguageCapabilities(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  return Ack({kLanguage[0], kLanguage[1]});
}

// The one language offered is also the current one, so both replies are the same two bytes.
Reply RdmResponder::GetLanguage(const Message& m) {
  return GetLanguageCapabilities(m);
}

// Accepts just the language already in use, which leaves nothing to store.
Reply RdmResponder::SetLanguage(const Message& m) {
  if (m.data.size() != 2) return Nack(kFormatError);
  if (m.data[0] != kLanguage[0] || m.data[1] != kLanguage[1]) return Nack(kDataOutOfRange);
  return Ack();
}

// ---------------------------------------------------------------------------------------------
// Label

Reply RdmResponder::GetDeviceLabel(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  return Text(device_.Label());
}

Reply RdmResponder::SetDeviceLabel(const Message& m) {
  // An empty label passes and clears the name.
  if (m.data.size() > kMaxLabel) return Nack(kFormatError);
  // The label ends up in the settings file and in node replies: no control characters, and
  // nothing after a NUL, which some controllers pad with.
  std::string label;
  // "A", tab, "B", NUL, NUL becomes "A B". Bytes from 0x80 up are kept, so UTF-8 labels survive.
  for (std::uint8_t c : m.data) {
    if (c == 0) break;
    label.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
  }
  // The value itself was fine, so a failure to keep it is reported as a hardware fault, as in the
  // other setters.
  return device_.SetLabel(label) ? Ack() : Nack(kHardwareFault);
}

// ---------------------------------------------------------------------------------------------
// DMX: personality, start address, slots

Reply RdmResponder::GetPersonality(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  return Ack({device_.Personality(), static_cast<std::uint8_t>(description_.personalities.size())});
}

Reply RdmResponder::SetPersonality(const Message& m) {
  if (m.data.size() != 1) return Nack(kFormatError);
  const std::uint8_t n = m.data[0];
  if (n < 1 || n > description_.personalities.size()) return Nack(kDataOutOfRange);
  // The footprint must still end by slot 512 from the start address it has.
  const int last = device_.StartAddress() + description_.personalities[n - 1].footprint - 1;
  // With start address 505 a footprint of 8 ends at 512 and is accepted; from 506 it would end at
  // 513 and is refused. The address is not moved to make room: the controller must lower it first.
  if (last > 512) return Nack(kDataOutOfRange);
  return device_.SetPersonality(n) ? Ack() : Nack(kHardwareFault);
}

Reply RdmResponder::GetPersonalityDescription(const Message& m) {
  if (m.data.size() != 1) return Nack(kFormatError);
  const std::uint8_t n = m.data[0];
  if (n < 1 || n > description_.personalities.size()) return Nack(kDataOutOfRange);
  const Personality& p = description_.personalities[n - 1];
  // The reply is the number asked for, the footprint and then the text, which has no length or NUL
  // of its own because the end of the data ends it.
  std::vector<std::uint8_t> data{n};
  Put16(data, p.footprint);
  const std::string text = Fit(p.description);
  data.insert(data.end(), text.begin(), text.end());
  return Ack(std::move(data));
}

Reply RdmResponder::GetStartAddress(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  std::vector<std::uint8_t> data;
  Put16(data, device_.StartAddress());
  return Ack(std::move(data));
}

Reply RdmResponder::SetStartAddress(const Message& m) {
  if (m.data.size() != 2) return Nack(kFormatError);
  const std::uint16_t address = Get16(m.data);
  // The counterpart of the check in SetPersonality, made with the current footprint: for 8 slots
  // the highest address is 505. The sum is done in int, so an address near 65535 cannot wrap round
  // and pass.
  if (address < 1 || address + Footprint() - 1 > 512) return Nack(kDataOutOfRange);
  return device_.SetStartAddress(address) ? Ack() : Nack(kHardwareFault);
}

Reply RdmResponder::GetSlotInfo(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  std::vector<std::uint8_t> data;
  // Bounded by both, since the table may be longer than the current personality uses, or shorter
  // than its footprint claims.
  const std::size_t n = std::min<std::size_t>(Footprint(), description_.slotTable.size());
  // Five bytes a slot, so 46 slots (230 bytes) fit in one message's parameter data.
  for (std::size_t i = 0; i < n; ++i) {
    Put16(data, static_cast<std::uint16_t>(i));
    data.push_back(0x00);  // a primary slot
    Put16(data, description_.slotTable[i].labelId);
  }
  return Ack(std::move(data));
}

Reply RdmResponder::GetSlotDescription(const Message& m) {
  if (m.data.size() != 2) return Nack(kFormatError);
  const std::uint16_t offset = Get16(m.data);
  // Offsets count from 0 within the footprint, not from the start address: with 8 slots, 7 is the
  // last one answered.
  if (offset >= std::min<std::size_t>(Footprint(), description_.slotTable.size())) {
    return Nack(kDataOutOfRange);
  }
  std::vector<std::uint8_t> data;
  Put16(data, offset);
  const std::string text = Fit(description_.slotTable[offset].description);
  data.insert(data.end(), text.begin(), text.end());
  return Ack(std::move(data));
}

Reply RdmResponder::GetDefaultSlotValue(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  std::vector<std::uint8_t> data;
  const std::size_t n = std::min<std::size_t>(Footprint(), description_.slotTable.size());
  // Three bytes a slot, so 77 slots fill the 231 bytes exactly.
  for (std::size_t i = 0; i < n; ++i) {
    Put16(data, static_cast<std::uint16_t>(i));
    data.push_back(description_.slotTable[i].defaultValue);
  }
  return Ack(std::move(data));
}

// ---------------------------------------------------------------------------------------------
// Identify

Reply RdmResponder::GetIdentify(const Message& m) {
  if (!m.data.empty()) return Nack(kFormatError);
  return Ack({static_cast<std::uint8_t>(device_.Identifying() ? 1 : 0)});
}

Reply RdmResponder::SetIdentify(const Message& m) {
  if (m.data.size() != 1) return Nack(kFormatError);
  if (m.data[0] > 1) return Nack(kDataOutOfRange);
  // SetIdentify reports no failure, so the ACK follows without a check.
  device_.SetIdentify(m.data[0] == 1);
  return Ack();
}

}  // namespace kt::rdm
