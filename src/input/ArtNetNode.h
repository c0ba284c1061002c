#pragma once

// The Art-Net 4 node duties: ArtPoll in, ArtPollReply out, ArtAddress in. Wire formats and the
// programming rules only; sockets, timers and settings belong to the caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kt::artnet {

inline constexpr std::uint16_t kOpPoll = 0x2000;
inline constexpr std::uint16_t kOpPollReply = 0x2100;
inline constexpr std::uint16_t kOpAddress = 0x6000;
inline constexpr std::uint16_t kProtocolVersion = 14;

inline constexpr std::size_t kPollMinSize = 14;       // ID, OpCode, ProtVer, Flags, DiagPriority
inline constexpr std::size_t kPollTargetedSize = 18;  // ... and the target range
inline constexpr std::size_t kPollFullSize = 22;      // ... and the poller's ESTA and OEM codes
inline constexpr std::size_t kPollReplySize = 239;
inline constexpr std::size_t kPollReplyMinSize = 207;  // what older nodes send: up to the MAC
inline constexpr std::size_t kAddressSize = 107;

inline constexpr std::size_t kShortNameField = 18;  // 17 characters and a NUL
inline constexpr std::size_t kLongNameField = 64;
inline constexpr std::size_t kNodeReportField = 64;

// An unregistered product: the OEM list's OemUnknown and no ESTA manufacturer code (the ESTA
// prototype range may not ship in a product).
inline constexpr std::uint16_t kOemUnknown = 0x00ff;
inline constexpr std::uint16_t kEstaNone = 0x0000;
inline constexpr std::uint8_t kStyleMedia = 0x02;
inline constexpr std::uint8_t kPortOutputDmx = 0x80;  // outputs DMX512 taken from the network

// ArtPoll Flags.
inline constexpr std::uint8_t kPollReplyOnChange = 0x02;
inline constexpr std::uint8_t kPollDiagnostics = 0x04;
inline constexpr std::uint8_t kPollDiagnosticsUnicast = 0x08;
inline constexpr std::uint8_t kPollTargeted = 0x20;

// NodeReport codes (the document's Table 3) that a player has use for.
inline constexpr std::uint16_t kRcDebug = 0x0000;
inline constexpr std::uint16_t kRcPowerOk = 0x0001;
inline constexpr std::uint16_t kRcParseFail = 0x0004;
inline constexpr std::uint16_t kRcUdpFail = 0x0005;
inline constexpr std::uint16_t kRcShNameOk = 0x0006;
inline constexpr std::uint16_t kRcLoNameOk = 0x0007;
inline constexpr std::uint16_t kRcConfigErr = 0x000c;
inline constexpr std::uint16_t kRcUserFail = 0x000f;

inline constexpr std::uint16_t kMaxPortAddress = 0x7fff;

// A 15-bit Port-Address: Net (7 bits), Sub-Net (4), Universe (4).
struct PortAddressParts {
  std::uint8_t net = 0;
  std::uint8_t subNet = 0;
  std::uint8_t universe = 0;
  bool operator==(const PortAddressParts&) const = default;
};

constexpr std::uint16_t ComposePortAddress(std::uint8_t net, std::uint8_t subNet,
                                           std::uint8_t universe) {
  return static_cast<std::uint16_t>((net & 0x7f) << 8 | (subNet & 0x0f) << 4 | (universe & 0x0f));
}
constexpr std::uint16_t ComposePortAddress(PortAddressParts p) {
  return ComposePortAddress(p.net, p.subNet, p.universe);
}
constexpr PortAddressParts DecomposePortAddress(std::uint16_t portAddress) {
  return {static_cast<std::uint8_t>(portAddress >> 8 & 0x7f),
          static_cast<std::uint8_t>(portAddress >> 4 & 0x0f),
          static_cast<std::uint8_t>(portAddress & 0x0f)};
}

struct ArtPoll {
  std::uint16_t protocolVersion = 0;
  std::uint8_t flags = 0;
  std::uint8_t diagPriority = 0;
  // Fields a short (older) poll leaves out read as zero, as the document says.
  std::uint16_t targetTop = 0;
  std::uint16_t targetBottom = 0;
  std::uint16_t estaManufacturer = 0;
  std::uint16_t oem = 0;

  bool ReplyOnChange() const { return (flags & kPollReplyOnChange) != 0; }
  bool Targeted() const { return (flags & kPollTargeted) != 0; }
};

// Checks ID, OpCode and the minimum size of 14 bytes; longer polls carry more fields.
std::optional<ArtPoll> ParseArtPoll(std::span<const std::uint8_t> datagram);

// Whether a node listening on portAddress answers: always, unless the poll is targeted and the
// Port-Address lies outside TargetPortAddressBottom..Top (inclusive).
bool WantsReply(const ArtPoll& poll, std::uint16_t portAddress);

// For the sender tool and tests.
std::vector<std::uint8_t> BuildArtPoll(std::uint8_t flags = kPollReplyOnChange,
                                       std::uint16_t targetTop = 0, std::uint16_t targetBottom = 0);

enum class Indicators : std::uint8_t { Unknown = 0, Locate = 1, Mute = 2, Normal = 3 };
// Who set the Port-Address last: the player's own settings count as its front panel.
enum class AddressAuthority : std::uint8_t { Unknown = 0, FrontPanel = 1, Network = 2 };

struct NodeState {
  std::uint32_t ipv4 = 0;  // host order: 10.0.0.5 is 0x0a000005
  std::uint16_t portAddress = 0;
  std::string shortName;            // cut to 17 bytes on the wire
  std::string longName;             // cut to 63
  std::string nodeReport;           // the text after "#xxxx [count] "
  std::uint16_t reportCounter = 0;  // shown modulo 10000
  std::uint16_t reportCode = kRcPowerOk;
  std::array<std::uint8_t, 6> mac{};
  bool receivingData = false;       // GoodOutputA bit 7: matching data arrives
  bool sacnSelected = false;        // GoodOutputA bit 0: the port takes sACN, not Art-Net
  bool protocolSwitchable = false;  // Status2 bit 4: AcArtNetSel / AcAcnSel are honoured
  bool rdmSupported = false;        // Status1 bit 1, and RDM enabled on the output port
  std::uint16_t firmwareVersion = 0;
  Indicators indicators = Indicators::Normal;
  AddressAuthority authority = AddressAuthority::FrontPanel;
};

// The "#xxxx [count] text" NodeReport, cut to fit its field with the NUL.
std::string FormatNodeReport(std::uint16_t code, std::uint16_t counter, const std::string& text);

// One output port, BindIndex 1, Style StMedia.
std::array<std::uint8_t, kPollReplySize> BuildArtPollReply(const NodeState& state);

// What a controller or the sender tool reads from a reply.
struct PollReply {
  std::uint32_t ipv4 = 0;
  std::uint16_t firmwareVersion = 0;
  std::uint8_t netSwitch = 0;
  std::uint8_t subSwitch = 0;
  std::uint16_t oem = 0;
  std::uint8_t status1 = 0;
  std::uint16_t estaManufacturer = 0;
  std::string shortName;
  std::string longName;
  std::string nodeReport;
  std::uint8_t numPorts = 0;
  std::array<std::uint8_t, 4> portTypes{};
  std::array<std::uint8_t, 4> goodOutputA{};
  std::array<std::uint8_t, 4> swIn{};
  std::array<std::uint8_t, 4> swOut{};
  std::uint8_t style = 0;
  std::array<std::uint8_t, 6> mac{};
  // Zero where an older node's shorter reply leaves them out.
  std::uint32_t bindIpv4 = 0;
  std::uint8_t bindIndex = 0;
  std::uint8_t status2 = 0;

  // The Port-Address of output port n (0..3).
  std::uint16_t OutputPortAddress(std::size_t n) const {
    return ComposePortAddress(netSwitch, subSwitch, swOut[n & 3]);
  }
};

// Checks ID, OpCode and the minimum size of 207 bytes.
std::optional<PollReply> ParseArtPollReply(std::span<const std::uint8_t> datagram);

// ArtAddress commands, as far as a one-port video player is concerned.
enum class AddressCommand {
  None,          // AcNone
  LedNormal,     // AcLedNormal: indicators back to normal (ends an identify)
  LedMute,       // AcLedMute
  LedLocate,     // AcLedLocate: identify the node
  SelectArtNet,  // AcArtNetSel0: port 0 takes Art-Net
  SelectSacn,    // AcAcnSel0: port 0 takes sACN
  Ignored,       // anything a video player cannot honour (merge, fail-safe, RDM, ports 1-3...)
};

// Net, Sub-Net and port switches: bit 7 programs the low bits, 0x00 resets to the default,
// any other value (0x7f by convention) leaves the setting alone.
inline constexpr std::uint8_t kProgram = 0x80;
inline constexpr std::uint8_t kNoChange = 0x7f;

struct ArtAddress {
  std::uint16_t protocolVersion = 0;
  std::uint8_t netSwitch = kNoChange;
  std::uint8_t bindIndex = 0;
  std::string shortName;  // empty: no change; at most 17 bytes, control characters as spaces
  std::string longName;   // empty: no change; at most 63 bytes
  std::array<std::uint8_t, 4> swIn{kNoChange, kNoChange, kNoChange, kNoChange};
  std::array<std::uint8_t, 4> swOut{kNoChange, kNoChange, kNoChange, kNoChange};
  std::uint8_t subSwitch = kNoChange;
  std::uint8_t acnPriority = 255;  // 255: no change
  std::uint8_t command = 0;
};

// Checks ID, OpCode and the size of 107 bytes.
std::optional<ArtAddress> ParseArtAddress(std::span<const std::uint8_t> datagram);

// For the sender tool and tests.
std::vector<std::uint8_t> BuildArtAddress(const ArtAddress& packet);

// The part of the node an ArtAddress can change.
struct NodeProgramming {
  std::uint16_t portAddress = 0;
  std::string shortName;
  std::string longName;
};

struct AddressResult {
  bool forUs = true;  // BindIndex 0 or 1 (our only one); otherwise nothing was applied
  bool portAddressChanged = false;
  bool shortNameChanged = false;
  bool longNameChanged = false;
  AddressCommand command = AddressCommand::None;

  bool Changed() const { return portAddressChanged || shortNameChanged || longNameChanged; }
};

// Applies names and switches to `current` as the document's programming rules say; a reset
// (0x00) takes the Net, Sub-Net or Universe part of defaultPortAddress.
AddressResult ApplyArtAddress(const ArtAddress& packet, NodeProgramming& current,
                              std::uint16_t defaultPortAddress = 0);

// What an ArtAddress Command byte asks of this player.
AddressCommand ClassifyCommand(std::uint8_t command);

}  // namespace kt::artnet
