#include "input/Sacn.h"

#include <algorithm>
#include <cstring>

namespace kt::sacn {
namespace {

constexpr std::uint8_t kPacketIdentifier[12] = {'A', 'S', 'C', '-', 'E', '1',
                                                '.', '1', '7', 0,   0,   0};
// Where each layer's Flags and Length field sits; its length counts from there to the end.
constexpr std::size_t kRootLayer = 16;
constexpr std::size_t kFramingLayer = 38;
constexpr std::size_t kDmpLayer = 115;
constexpr std::uint16_t kFlags = 0x7;

std::uint16_t Big16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

std::uint32_t Big32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
         std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

void PutBig16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v);
}

void PutBig32(std::uint8_t* out, std::uint32_t v) {
  PutBig16(out, static_cast<std::uint16_t>(v >> 16));
  PutBig16(out + 2, static_cast<std::uint16_t>(v));
}

// Each PDU's length runs from its Flags and Length field through the last octet of the packet.
bool FlagsLengthFit(std::span<const std::uint8_t> d, std::size_t layer) {
  const std::uint16_t field = Big16(d, layer);
  return field >> 12 == kFlags && (field & 0x0fff) == d.size() - layer;
}

std::optional<SacnPacket> Fail(SacnError* error, SacnError why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<SacnPacket> ParseSacn(std::span<const std::uint8_t> d, SacnError* error) {
  using E = SacnError;
  if (d.size() < kMinPacketSize) return Fail(error, E::TooShort);
  // Root layer.
  if (Big16(d, 0) != 0x0010) return Fail(error, E::PreambleSize);
  if (Big16(d, 2) != 0x0000) return Fail(error, E::PostambleSize);
  if (std::memcmp(d.data() + 4, kPacketIdentifier, sizeof kPacketIdentifier) != 0) {
    return Fail(error, E::PacketIdentifier);
  }
  if (!FlagsLengthFit(d, kRootLayer)) return Fail(error, E::RootFlagsLength);
  const std::uint32_t rootVector = Big32(d, 18);
  if (rootVector == kVectorRootExtended) return Fail(error, E::NotData);
  if (rootVector != kVectorRootData) return Fail(error, E::RootVector);
  // Framing layer.
  if (!FlagsLengthFit(d, kFramingLayer)) return Fail(error, E::FramingFlagsLength);
  if (Big32(d, 40) != kVectorFramingData) return Fail(error, E::FramingVector);
  SacnPacket p;
  std::copy_n(d.begin() + 22, p.cid.size(), p.cid.begin());
  // The name should end in a NUL; one that fills the field is cut so that it would.
  const auto name = d.subspan(44, kSourceNameField - 1);
  const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
  p.sourceName = std::string_view(reinterpret_cast<const char*>(name.data()),
                                  static_cast<std::size_t>(end - name.begin()));
  // Only 0 to 200 is ever sent: anything above is not a priority a desk chose.
  p.priority = d[108];
  if (p.priority > kMaxPriority) return Fail(error, E::Priority);
  p.syncAddress = Big16(d, 109);
  p.sequence = d[111];
  // The reserved low bits of Options are ignored, as receivers must.
  const std::uint8_t options = d[112];
  p.preview = (options & kOptionPreview) != 0;
  p.terminated = (options & kOptionTerminated) != 0;
  p.forceSync = (options & kOptionForceSync) != 0;
  // Universe 0 and 64000 up are reserved (64214 carries discovery, never data).
  p.universe = Big16(d, 113);
  if (p.universe < kMinUniverse || p.universe > kMaxUniverse) return Fail(error, E::Universe);
  // DMP layer.
  if (!FlagsLengthFit(d, kDmpLayer)) return Fail(error, E::DmpFlagsLength);
  if (d[117] != kVectorDmpSetProperty) return Fail(error, E::DmpVector);
  if (d[118] != kAddressDataType) return Fail(error, E::AddressDataType);
  if (Big16(d, 119) != 0x0000) return Fail(error, E::FirstPropertyAddress);
  if (Big16(d, 121) != 0x0001) return Fail(error, E::AddressIncrement);
  // The count includes the START code; with the lengths above it must reach the last octet.
  const std::uint16_t count = Big16(d, 123);
  if (count < 1 || count > kMaxSlots + 1 || count != d.size() - kHeaderSize) {
    return Fail(error, E::PropertyValueCount);
  }
  p.startCode = d[kHeaderSize];
  p.values = d.subspan(kHeaderSize + 1);
  if (error) *error = E::None;
  return p;
}

std::vector<std::uint8_t> BuildSacn(const SacnPacket& p) {
  const std::size_t values = std::min(p.values.size(), kMaxSlots);
  const std::size_t size = kMinPacketSize + values;
  std::vector<std::uint8_t> out(size, 0);
  std::uint8_t* o = out.data();
  PutBig16(o, 0x0010);
  std::memcpy(o + 4, kPacketIdentifier, sizeof kPacketIdentifier);
  PutBig16(o + kRootLayer, static_cast<std::uint16_t>(kFlags << 12 | (size - kRootLayer)));
  PutBig32(o + 18, kVectorRootData);
  std::copy(p.cid.begin(), p.cid.end(), o + 22);
  PutBig16(o + kFramingLayer, static_cast<std::uint16_t>(kFlags << 12 | (size - kFramingLayer)));
  PutBig32(o + 40, kVectorFramingData);
  // An empty name may have no storage at all, which memcpy must not be given.
  std::copy_n(p.sourceName.begin(), std::min(p.sourceName.size(), kSourceNameField - 1), o + 44);
  o[108] = p.priority;
  PutBig16(o + 109, p.syncAddress);
  o[111] = p.sequence;
  o[112] = static_cast<std::uint8_t>((p.preview ? kOptionPreview : 0) |
                                     (p.terminated ? kOptionTerminated : 0) |
                                     (p.forceSync ? kOptionForceSync : 0));
  PutBig16(o + 113, p.universe);
  PutBig16(o + kDmpLayer, static_cast<std::uint16_t>(kFlags << 12 | (size - kDmpLayer)));
  o[117] = kVectorDmpSetProperty;
  o[118] = kAddressDataType;
  PutBig16(o + 119, 0x0000);
  PutBig16(o + 121, 0x0001);
  PutBig16(o + 123, static_cast<std::uint16_t>(values + 1));
  o[kHeaderSize] = p.startCode;
  std::copy_n(p.values.begin(), values, o + kMinPacketSize);
  return out;
}

std::optional<SyncPacket> ParseSacnSync(std::span<const std::uint8_t> d) {
  if (d.size() < kSyncPacketSize) return std::nullopt;
  if (Big16(d, 0) != 0x0010 || Big16(d, 2) != 0x0000) return std::nullopt;
  if (std::memcmp(d.data() + 4, kPacketIdentifier, sizeof kPacketIdentifier) != 0) {
    return std::nullopt;
  }
  if (!FlagsLengthFit(d, kRootLayer) || Big32(d, 18) != kVectorRootExtended) return std::nullopt;
  if (!FlagsLengthFit(d, kFramingLayer) || Big32(d, 40) != kVectorFramingSync) return std::nullopt;
  SyncPacket p;
  std::copy_n(d.begin() + 22, p.cid.size(), p.cid.begin());
  p.sequence = d[44];
  p.syncAddress = Big16(d, 45);
  // A synchronization address is a universe number.
  if (p.syncAddress < kMinUniverse || p.syncAddress > kMaxUniverse) return std::nullopt;
  return p;
}

std::vector<std::uint8_t> BuildSacnSync(const SyncPacket& p) {
  std::vector<std::uint8_t> out(kSyncPacketSize, 0);
  std::uint8_t* o = out.data();
  PutBig16(o, 0x0010);
  std::memcpy(o + 4, kPacketIdentifier, sizeof kPacketIdentifier);
  PutBig16(o + kRootLayer,
           static_cast<std::uint16_t>(kFlags << 12 | (kSyncPacketSize - kRootLayer)));
  PutBig32(o + 18, kVectorRootExtended);
  std::copy(p.cid.begin(), p.cid.end(), o + 22);
  PutBig16(o + kFramingLayer,
           static_cast<std::uint16_t>(kFlags << 12 | (kSyncPacketSize - kFramingLayer)));
  PutBig32(o + 40, kVectorFramingSync);
  o[44] = p.sequence;
  PutBig16(o + 45, p.syncAddress);
  return out;
}

}  // namespace kt::sacn
