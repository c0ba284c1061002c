#pragma once

// ANSI E1.20 (RDM) messages: UIDs, the message layout with its checksum, and the codes a
// responder answers with. No Qt and no sockets, so that fuzzers and tests share it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kt::rdm {

inline constexpr std::uint8_t kStartCode = 0xcc;
inline constexpr std::uint8_t kSubStartCode = 0x01;
inline constexpr std::size_t kHeaderSize = 24;  // start code to parameter data length
inline constexpr std::size_t kMaxParameterData = 231;
inline constexpr std::uint32_t kAllDevices = 0xffffffff;
inline constexpr std::uint16_t kAllManufacturers = 0xffff;
inline constexpr std::uint16_t kRootDevice = 0x0000;
inline constexpr std::uint16_t kAllSubDevices = 0xffff;

struct Uid {
  std::uint16_t manufacturer = 0;
  std::uint32_t device = 0;

  bool operator==(const Uid&) const = default;
  // All devices, or all devices of one manufacturer.
  bool IsBroadcast() const { return device == kAllDevices; }
  // Whether a message to this UID reaches `device`.
  bool Reaches(const Uid& target) const {
    if (*this == target) return true;
    return IsBroadcast() &&
           (manufacturer == kAllManufacturers || manufacturer == target.manufacturer);
  }
  // "7ff0:12345678", as OLA writes them.
  std::string ToString() const;
};

enum CommandClass : std::uint8_t {
  kDiscovery = 0x10,
  kDiscoveryResponse = 0x11,
  kGet = 0x20,
  kGetResponse = 0x21,
  kSet = 0x30,
  kSetResponse = 0x31,
};

enum ResponseType : std::uint8_t {
  kAck = 0x00,
  kAckTimer = 0x01,
  kNackReason = 0x02,
  kAckOverflow = 0x03,
};

enum NackReason : std::uint16_t {
  kUnknownPid = 0x0000,
  kFormatError = 0x0001,
  kHardwareFault = 0x0002,
  kWriteProtect = 0x0004,
  kUnsupportedCommandClass = 0x0005,
  kDataOutOfRange = 0x0006,
  kSubDeviceOutOfRange = 0x0009,
};

// Parameter IDs.
namespace pid {
inline constexpr std::uint16_t kDiscUniqueBranch = 0x0001;
inline constexpr std::uint16_t kDiscMute = 0x0002;
inline constexpr std::uint16_t kDiscUnMute = 0x0003;
inline constexpr std::uint16_t kQueuedMessage = 0x0020;
inline constexpr std::uint16_t kStatusMessages = 0x0030;
inline constexpr std::uint16_t kStatusIdDescription = 0x0031;
inline constexpr std::uint16_t kSupportedParameters = 0x0050;
inline constexpr std::uint16_t kParameterDescription = 0x0051;
inline constexpr std::uint16_t kDeviceInfo = 0x0060;
inline constexpr std::uint16_t kProductDetailIdList = 0x0070;
inline constexpr std::uint16_t kDeviceModelDescription = 0x0080;
inline constexpr std::uint16_t kManufacturerLabel = 0x0081;
inline constexpr std::uint16_t kDeviceLabel = 0x0082;
inline constexpr std::uint16_t kLanguageCapabilities = 0x00a0;
inline constexpr std::uint16_t kLanguage = 0x00b0;
inline constexpr std::uint16_t kSoftwareVersionLabel = 0x00c0;
inline constexpr std::uint16_t kBootSoftwareVersionId = 0x00c1;
inline constexpr std::uint16_t kBootSoftwareVersionLabel = 0x00c2;
inline constexpr std::uint16_t kDmxPersonality = 0x00e0;
inline constexpr std::uint16_t kDmxPersonalityDescription = 0x00e1;
inline constexpr std::uint16_t kDmxStartAddress = 0x00f0;
inline constexpr std::uint16_t kSlotInfo = 0x0120;
inline constexpr std::uint16_t kSlotDescription = 0x0121;
inline constexpr std::uint16_t kDefaultSlotValue = 0x0122;
inline constexpr std::uint16_t kIdentifyDevice = 0x1000;
}  // namespace pid

enum StatusType : std::uint8_t {
  kStatusNone = 0x00,
  kStatusGetLastMessage = 0x01,
  kStatusAdvisory = 0x02,
  kStatusWarning = 0x03,
  kStatusError = 0x04,
};

inline constexpr std::uint16_t kProductCategoryAvVideo = 0x0902;
inline constexpr std::uint16_t kProductDetailVideo = 0x0200;
// Slot label IDs.
inline constexpr std::uint16_t kSlotIntensity = 0x0001;
inline constexpr std::uint16_t kSlotHue = 0x0216;
inline constexpr std::uint16_t kSlotStrobe = 0x0404;
inline constexpr std::uint16_t kSlotFixtureControl = 0x0502;
inline constexpr std::uint16_t kSlotUndefined = 0xffff;

struct Message {
  Uid destination;
  Uid source;
  std::uint8_t transaction = 0;
  std::uint8_t portOrResponseType = 0;  // port ID in a request, response type in a response
  std::uint8_t messageCount = 0;
  std::uint16_t subDevice = 0;
  std::uint8_t commandClass = 0;
  std::uint16_t pid = 0;
  std::vector<std::uint8_t> data;  // at most 231 bytes
};

// The additive checksum of E1.20: the sum of the bytes, modulo 2^16.
std::uint16_t Checksum(std::span<const std::uint8_t> bytes);

// A message from its start code: checks start codes, message length against the parameter data
// length and the size, and the checksum. Bytes after the checksum are ignored.
std::optional<Message> ParseMessage(std::span<const std::uint8_t> bytes);

// The message with its start code and checksum; parameter data past 231 bytes is cut.
std::vector<std::uint8_t> BuildMessage(const Message& message);

}  // namespace kt::rdm
