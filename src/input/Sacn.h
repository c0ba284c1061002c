#pragma once

// E1.31 (sACN) data packets: the checks a receiver makes, and a builder for tools and tests.
// No sockets here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kt::sacn {

inline constexpr std::uint16_t kPort = 5568;  // ACN_SDT_MULTICAST_PORT
inline constexpr std::uint16_t kMinUniverse = 1;
inline constexpr std::uint16_t kMaxUniverse = 63999;
inline constexpr std::uint8_t kMaxPriority = 200;
inline constexpr std::uint8_t kDefaultPriority = 100;
inline constexpr std::size_t kMaxSlots = 512;
inline constexpr std::size_t kHeaderSize = 125;  // up to the START code
inline constexpr std::size_t kMinPacketSize = kHeaderSize + 1;
inline constexpr std::size_t kMaxPacketSize = kHeaderSize + 1 + kMaxSlots;
inline constexpr std::size_t kSourceNameField = 64;

inline constexpr std::uint32_t kVectorRootData = 0x00000004;
inline constexpr std::uint32_t kVectorRootExtended = 0x00000008;
inline constexpr std::uint32_t kVectorFramingData = 0x00000002;
inline constexpr std::uint8_t kVectorDmpSetProperty = 0x02;
inline constexpr std::uint8_t kAddressDataType = 0xa1;

inline constexpr std::uint8_t kOptionPreview = 0x80;
inline constexpr std::uint8_t kOptionTerminated = 0x40;
inline constexpr std::uint8_t kOptionForceSync = 0x20;

using Cid = std::array<std::uint8_t, 16>;

struct SacnPacket {
  Cid cid{};
  std::string_view sourceName;  // up to its NUL, at most 63 bytes; views the datagram
  std::uint8_t priority = kDefaultPriority;
  std::uint16_t syncAddress = 0;
  std::uint8_t sequence = 0;
  bool preview = false;
  bool terminated = false;
  bool forceSync = false;
  std::uint16_t universe = kMinUniverse;
  std::uint8_t startCode = 0;
  std::span<const std::uint8_t> values;  // after the START code; views the datagram
};

// Why a datagram is not an E1.31 data packet, by the field that failed, in the order checked.
enum class SacnError {
  None,
  TooShort,          // shorter than the layers and a START code
  PreambleSize,      // root layer: not 0x0010
  PostambleSize,     // root layer: not 0x0000
  PacketIdentifier,  // root layer: not "ASC-E1.17\0\0\0"
  RootFlagsLength,   // flags not 0x7, or the length is not the rest of the datagram
  NotData,           // root vector VECTOR_ROOT_E131_EXTENDED: synchronization, discovery
  RootVector,        // any other root vector
  FramingFlagsLength,
  FramingVector,  // not VECTOR_E131_DATA_PACKET
  Priority,       // above 200
  Universe,       // outside 1..63999
  DmpFlagsLength,
  DmpVector,             // not VECTOR_DMP_SET_PROPERTY
  AddressDataType,       // not 0xa1
  FirstPropertyAddress,  // not 0x0000
  AddressIncrement,      // not 0x0001
  PropertyValueCount,    // not 1..513, or not what the DMP length holds
};

std::optional<SacnPacket> ParseSacn(std::span<const std::uint8_t> datagram,
                                    SacnError* error = nullptr);

// A data packet from the header fields of `packet` and its values (at most 512 taken; the source
// name is cut to 63 bytes).
std::vector<std::uint8_t> BuildSacn(const SacnPacket& packet);

// E1.31 synchronization packets: the root layer of a data packet with the extended vector, and a
// framing layer of the sequence and the synchronization address.
inline constexpr std::uint32_t kVectorFramingSync = 0x00000001;
inline constexpr std::size_t kSyncPacketSize = 49;

struct SyncPacket {
  Cid cid{};
  std::uint8_t sequence = 0;
  std::uint16_t syncAddress = 0;
};

std::optional<SyncPacket> ParseSacnSync(std::span<const std::uint8_t> datagram);
std::vector<std::uint8_t> BuildSacnSync(const SyncPacket& packet);

// The IPv4 multicast group of a universe, 239.255.hi.lo, in host order.
constexpr std::uint32_t MulticastGroup(std::uint16_t universe) {
  return 0xefff0000u | universe;
}

}  // namespace kt::sacn
