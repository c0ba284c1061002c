#pragma once

// An RDM responder for one root device: each parameter a row of a table with its GET and SET
// handlers. What the device is comes in a fixed description; what it holds now (label, start
// address, personality, identify, status) comes through RdmDevice, so that the responder is
// tested without sockets and the program keeps its state where it always did.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "input/Rdm.h"

namespace kt::rdm {

struct Personality {
  std::string description;  // at most 32 bytes on the wire
  std::uint16_t footprint = 0;
};

// One slot of the footprint; a personality of n slots uses the first n.
struct SlotDefinition {
  std::uint16_t labelId = kSlotUndefined;
  std::string description;
  std::uint8_t defaultValue = 0;
};

// A condition an operator should know of remotely, as a status message.
struct StatusMessage {
  StatusType type = kStatusAdvisory;
  std::uint16_t id = 0;
  std::int16_t value1 = 0;
  std::int16_t value2 = 0;
  bool operator==(const StatusMessage&) const = default;
};

// The text of a manufacturer's status message ID; "%d" stands for a data value.
struct StatusDescription {
  std::uint16_t id = 0;
  std::string text;
};

struct DeviceDescription {
  Uid uid;
  std::uint16_t modelId = 0;
  std::uint16_t productCategory = kProductCategoryAvVideo;
  std::uint16_t productDetail = kProductDetailVideo;
  std::string modelDescription;
  std::string manufacturerLabel;
  std::uint32_t softwareVersion = 0;
  std::string softwareVersionLabel;
  std::vector<Personality> personalities;
  std::vector<SlotDefinition> slotTable;  // not "slots": a Qt keyword
  std::vector<StatusDescription> statusDescriptions;
};

// The device's state as the program keeps it. Setters are called with values already checked
// against the description; they return false when the value could not be kept (settings file).
class RdmDevice {
 public:
  virtual ~RdmDevice() = default;
  virtual std::string Label() const = 0;
  virtual bool SetLabel(const std::string& label) = 0;
  virtual std::uint16_t StartAddress() const = 0;
  virtual bool SetStartAddress(std::uint16_t address) = 0;
  virtual std::uint8_t Personality() const = 0;  // 1-based
  virtual bool SetPersonality(std::uint8_t personality) = 0;
  virtual bool Identifying() const = 0;
  virtual void SetIdentify(bool on) = 0;
  virtual std::vector<StatusMessage> StatusMessages() const = 0;
};

class RdmResponder {
 public:
  RdmResponder(DeviceDescription description, RdmDevice& device);

  const Uid& DeviceUid() const { return description_.uid; }
  void SetUid(const Uid& uid) { description_.uid = uid; }
  const DeviceDescription& Description() const { return description_; }

  // A request as it came, from its start code. The response to send back, with its start code
  // and checksum; nothing for messages not for us, broadcasts, discovery branches, and requests
  // that do not parse (the controller times out, as on a DMX line).
  std::optional<std::vector<std::uint8_t>> Handle(std::span<const std::uint8_t> request);
  // The same on a parsed request: the response message.
  std::optional<Message> Respond(const Message& request);

  bool Muted() const { return muted_; }

  // A handler's answer: ACK with parameter data, or a NACK reason.
  struct Reply {
    std::uint8_t type = kAck;
    std::vector<std::uint8_t> data;
  };
  struct Parameter {
    std::uint16_t pid;
    Reply (RdmResponder::*get)(const Message&);
    Reply (RdmResponder::*set)(const Message&);
    bool listed;  // in SUPPORTED_PARAMETERS; those every responder has are not
  };
  // The PIDs answered, in table order.
  std::vector<std::uint16_t> Pids() const;

 private:
  std::uint16_t Footprint() const;
  Reply Mute(const Message&);
  Reply UnMute(const Message&);
  Reply GetQueuedMessage(const Message&);
  Reply GetStatusMessages(const Message&);
  Reply GetStatusIdDescription(const Message&);
  Reply GetSupportedParameters(const Message&);
  Reply GetDeviceInfo(const Message&);
  Reply GetProductDetails(const Message&);
  Reply GetModelDescription(const Message&);
  Reply GetManufacturerLabel(const Message&);
  Reply GetDeviceLabel(const Message&);
  Reply SetDeviceLabel(const Message&);
  Reply GetLanguageCapabilities(const Message&);
  Reply GetLanguage(const Message&);
  Reply SetLanguage(const Message&);
  Reply GetSoftwareVersionLabel(const Message&);
  Reply GetBootSoftwareVersionId(const Message&);
  Reply GetBootSoftwareVersionLabel(const Message&);
  Reply GetPersonality(const Message&);
  Reply SetPersonality(const Message&);
  Reply GetPersonalityDescription(const Message&);
  Reply GetStartAddress(const Message&);
  Reply SetStartAddress(const Message&);
  Reply GetSlotInfo(const Message&);
  Reply GetSlotDescription(const Message&);
  Reply GetDefaultSlotValue(const Message&);
  Reply GetIdentify(const Message&);
  Reply SetIdentify(const Message&);
  Reply StatusReply(std::uint8_t type);

  static const Parameter kParameters[];

  DeviceDescription description_;
  RdmDevice& device_;
  bool muted_ = false;
  std::vector<StatusMessage> lastStatus_;
};

}  // namespace kt::rdm
