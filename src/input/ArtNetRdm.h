#pragma once

// Art-Net 4's RDM packets: ArtTodRequest, ArtTodControl and ArtRdm in, ArtTodData and ArtRdm out.
// Wire formats only; the responder (RdmResponder.h) answers what they carry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "input/Rdm.h"

namespace kt::artnet {

inline constexpr std::uint16_t kOpTodRequest = 0x8000;
inline constexpr std::uint16_t kOpTodData = 0x8100;
inline constexpr std::uint16_t kOpTodControl = 0x8200;
inline constexpr std::uint16_t kOpRdm = 0x8300;

inline constexpr std::size_t kRdmHeaderSize = 24;  // every RDM packet's fixed part
inline constexpr std::size_t kTodRequestMaxAddresses = 32;
inline constexpr std::size_t kTodDataMaxUids = 200;
inline constexpr std::uint8_t kRdmVersionStandard = 0x01;

// ArtTodRequest Command and ArtTodData CommandResponse.
inline constexpr std::uint8_t kTodFull = 0x00;
inline constexpr std::uint8_t kTodNak = 0xff;
// ArtTodControl Command.
inline constexpr std::uint8_t kAtcNone = 0x00;
inline constexpr std::uint8_t kAtcFlush = 0x01;
inline constexpr std::uint8_t kAtcEnd = 0x02;
inline constexpr std::uint8_t kAtcIncOn = 0x03;
inline constexpr std::uint8_t kAtcIncOff = 0x04;
// ArtRdm Command.
inline constexpr std::uint8_t kArProcess = 0x00;

struct TodRequest {
  std::uint8_t net = 0;
  std::uint8_t command = kTodFull;
  std::vector<std::uint8_t> addresses;  // the low bytes of the Port-Addresses asked for

  // Whether it asks for the table of this Port-Address.
  bool Asks(std::uint16_t portAddress) const;
};

struct TodControl {
  std::uint8_t net = 0;
  std::uint8_t command = kAtcNone;
  std::uint8_t address = 0;

  std::uint16_t PortAddress() const {
    return static_cast<std::uint16_t>((net & 0x7f) << 8 | address);
  }
};

struct ArtRdm {
  std::uint8_t rdmVersion = kRdmVersionStandard;
  std::uint8_t net = 0;
  std::uint8_t command = kArProcess;
  std::uint8_t address = 0;
  // The RDM message. Art-Net leaves out its start code; a sender that keeps it is understood.
  std::span<const std::uint8_t> message;

  std::uint16_t PortAddress() const {
    return static_cast<std::uint16_t>((net & 0x7f) << 8 | address);
  }
  bool HasStartCode() const { return !message.empty() && message[0] == rdm::kStartCode; }
  // The message from its start code, as the RDM codec reads it.
  std::vector<std::uint8_t> WithStartCode() const;
};

// Each checks ID, OpCode and the 24-byte fixed part; an ArtTodRequest's AdCount is cut to the
// addresses the datagram holds, and to 32.
std::optional<TodRequest> ParseTodRequest(std::span<const std::uint8_t> datagram);
std::optional<TodControl> ParseTodControl(std::span<const std::uint8_t> datagram);
std::optional<ArtRdm> ParseArtRdm(std::span<const std::uint8_t> datagram);

// ArtTodData for one port (BindIndex 1, port 1) listing `uids` (at most 200: block 0 only).
std::vector<std::uint8_t> BuildTodData(std::uint16_t portAddress, std::span<const rdm::Uid> uids,
                                       std::uint8_t commandResponse = kTodFull);
// ArtRdm carrying `message` as given (with or without its start code).
std::vector<std::uint8_t> BuildArtRdm(std::uint16_t portAddress,
                                      std::span<const std::uint8_t> message);
// For tests and tools.
std::vector<std::uint8_t> BuildTodRequest(std::uint8_t net,
                                          std::span<const std::uint8_t> addresses);
std::vector<std::uint8_t> BuildTodControl(std::uint16_t portAddress, std::uint8_t command);

// What a controller reads from an ArtTodData.
struct TodData {
  std::uint16_t portAddress = 0;
  std::uint8_t commandResponse = kTodFull;
  std::uint16_t uidTotal = 0;
  std::vector<rdm::Uid> uids;
};
std::optional<TodData> ParseTodData(std::span<const std::uint8_t> datagram);

}  // namespace kt::artnet
