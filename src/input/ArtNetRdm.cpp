/*
 * Translates between RDM-related Art-Net datagrams and plain structs. Each parser first passes
 * HasHeader, whose minimum size makes the fixed offsets readable, then limits any announced count
 * to the bytes present. The builders, in turn, start from a zeroed Header and fill in only what
 * their packet needs. A Port-Address travels in two pieces, the 7-bit net in byte 21 and the low
 * byte in byte 23, except in a TodRequest, where byte 23 counts the low bytes that follow.
 */
#include "input/ArtNetRdm.h"

#include <algorithm>
#include <cstring>

#include "input/ArtNetNode.h"

namespace kt::artnet {
namespace {

constexpr std::uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

// The size test must stay first, since it guards the reads after it; minSize must be at least 10
// to cover the OpCode. The OpCode has its low byte first, so 0x8300 arrives as 0x00, 0x83.
bool HasHeader(std::span<const std::uint8_t> d, std::uint16_t opcode, std::size_t minSize) {
  return d.size() >= minSize && std::memcmp(d.data(), kId, sizeof kId) == 0 &&
         d[8] == (opcode & 0xff) && d[9] == (opcode >> 8);
}

// Needs a size of at least 12 for the version byte. Whatever a builder does not set afterwards
// goes out as zero.
std::vector<std::uint8_t> Header(std::uint16_t opcode, std::size_t size) {
  std::vector<std::uint8_t> out(size, 0);
  std::memcpy(out.data(), kId, sizeof kId);
  out[8] = opcode & 0xff;
  out[9] = opcode >> 8;
  out[11] = kProtocolVersion;
  return out;
}

}  // namespace

// Port-Address 0x1234 matches when net is 0x12 and the list contains 0x34. An empty list matches
// nothing.
bool TodRequest::Asks(std::uint16_t portAddress) const {
  if ((net & 0x7f) != (portAddress >> 8 & 0x7f)) return false;
  return std::find(addresses.begin(), addresses.end(), portAddress & 0xff) != addresses.end();
}

// Returns a copy that no longer depends on the datagram. The start code is added only if the
// message does not already begin with it, so an empty message becomes the start code alone.
std::vector<std::uint8_t> ArtRdm::WithStartCode() const {
  std::vector<std::uint8_t> out;
  out.reserve(message.size() + 1);
  if (!HasStartCode()) out.push_back(rdm::kStartCode);
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

std::optional<TodRequest> ParseTodRequest(std::span<const std::uint8_t> d) {
  if (!HasHeader(d, kOpTodRequest, kRdmHeaderSize)) return std::nullopt;
  TodRequest r;
  r.net = d[21];
  r.command = d[22];
  // The subtraction cannot wrap, because HasHeader has ensured 24 bytes. A count of 40 in a
  // 34-byte datagram gives 10 addresses.
  const std::size_t count =
      std::min({std::size_t{d[23]}, kTodRequestMaxAddresses, d.size() - kRdmHeaderSize});
  r.addresses.assign(d.begin() + kRdmHeaderSize,
                     d.begin() + static_cast<std::ptrdiff_t>(kRdmHeaderSize + count));
  return r;
}

std::optional<TodControl> ParseTodControl(std::span<const std::uint8_t> d) {
  if (!HasHeader(d, kOpTodControl, kRdmHeaderSize)) return std::nullopt;
  return TodControl{d[21], d[22], d[23]};
}

std::optional<ArtRdm> ParseArtRdm(std::span<const std::uint8_t> d) {
  if (!HasHeader(d, kOpRdm, kRdmHeaderSize)) return std::nullopt;
  ArtRdm r;
  r.rdmVersion = d[12];
  r.net = d[21];
  r.command = d[22];
  r.address = d[23];
  // A view into the caller's buffer, which must stay alive and unchanged while the ArtRdm is used.
  r.message = d.subspan(kRdmHeaderSize);
  return r;
}

std::vector<std::uint8_t> BuildTodData(std::uint16_t portAddress, std::span<const rdm::Uid> uids,
                                       std::uint8_t commandResponse) {
  // With 250 UIDs, the total in bytes 24 and 25 still says 250, while byte 27 says 200 and only
  // the first 200 are written.
  const std::size_t count = std::min(uids.size(), kTodDataMaxUids);
  std::vector<std::uint8_t> out = Header(kOpTodData, 28 + 6 * count);
  out[12] = kRdmVersionStandard;
  out[13] = 1;  // Port
  out[20] = 1;  // BindIndex: the root
  out[21] = static_cast<std::uint8_t>(portAddress >> 8 & 0x7f);
  out[22] = commandResponse;
  out[23] = static_cast<std::uint8_t>(portAddress);
  out[24] = static_cast<std::uint8_t>(uids.size() >> 8);
  out[25] = static_cast<std::uint8_t>(uids.size());
  out[26] = 0;  // BlockCount
  out[27] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each UID takes six bytes, high byte first: two of manufacturer, then four of device.
    std::uint8_t* o = out.data() + 28 + 6 * i;
    o[0] = static_cast<std::uint8_t>(uids[i].manufacturer >> 8);
    o[1] = static_cast<std::uint8_t>(uids[i].manufacturer);
    for (int b = 0; b < 4; ++b)
      o[2 + b] = static_cast<std::uint8_t>(uids[i].device >> (24 - 8 * b));
  }
  return out;
}

std::vector<std::uint8_t> BuildArtRdm(std::uint16_t portAddress,
                                      std::span<const std::uint8_t> message) {
  std::vector<std::uint8_t> out = Header(kOpRdm, kRdmHeaderSize);
  out[12] = kRdmVersionStandard;
  out[21] = static_cast<std::uint8_t>(portAddress >> 8 & 0x7f);
  out[22] = kArProcess;
  out[23] = static_cast<std::uint8_t>(portAddress);
  // Appending may reallocate the vector, so the header fields are set by index and no pointer into
  // it is held.
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

std::vector<std::uint8_t> BuildTodRequest(std::uint8_t net,
                                          std::span<const std::uint8_t> addresses) {
  const std::size_t count = std::min(addresses.size(), kTodRequestMaxAddresses);
  std::vector<std::uint8_t> out = Header(kOpTodRequest, kRdmHeaderSize + count);
  out[21] = net;
  out[22] = kTodFull;
  out[23] = static_cast<std::uint8_t>(count);
  std::copy_n(addresses.begin(), count, out.begin() + kRdmHeaderSize);
  return out;
}

std::vector<std::uint8_t> BuildTodControl(std::uint16_t portAddress, std::uint8_t command) {
  std::vector<std::uint8_t> out = Header(kOpTodControl, kRdmHeaderSize);
  out[21] = static_cast<std::uint8_t>(portAddress >> 8 & 0x7f);
  out[22] = command;
  out[23] = static_cast<std::uint8_t>(portAddress);
  return out;
}

std::optional<TodData> ParseTodData(std::span<const std::uint8_t> d) {
  if (!HasHeader(d, kOpTodData, 28)) return std::nullopt;
  TodData t;
  t.portAddress = static_cast<std::uint16_t>((d[21] & 0x7f) << 8 | d[23]);
  t.commandResponse = d[22];
  t.uidTotal = static_cast<std::uint16_t>(d[24] << 8 | d[25]);
  // Only whole UIDs count: 45 bytes leave 17 after the fixed part, enough for two. The list can
  // therefore be shorter than uidTotal.
  const std::size_t count = std::min<std::size_t>(d[27], (d.size() - 28) / 6);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = d.data() + 28 + 6 * i;
    t.uids.push_back(
        {static_cast<std::uint16_t>(p[0] << 8 | p[1]),
         std::uint32_t{p[2]} << 24 | std::uint32_t{p[3]} << 16 | std::uint32_t{p[4]} << 8 | p[5]});
  }
  return t;
}

}  // namespace kt::artnet
