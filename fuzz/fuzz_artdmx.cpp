// ArtDmx parsing and the footprint walk. Input: eight bytes of start channel (little-endian
// int64), then the datagram.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "input/ArtDmx.h"
#include "input/DatagramScreen.h"
#include "show/Footprint.h"

namespace {

using kt::Slot;
using kt::artnet::ArtDmx;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_artdmx: invariant broken: %s\n", what);
  std::abort();
}

// What the parser must accept, worked out from the wire format on its own.
bool Acceptable(std::span<const std::uint8_t> d, std::uint16_t* universe, std::uint16_t* length) {
  static const char kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};
  if (d.size() < 20 || std::memcmp(d.data(), kId, 8) != 0) return false;
  if (d[8] != 0x00 || d[9] != 0x50) return false;
  *universe = static_cast<std::uint16_t>(d[15] << 8 | d[14]);
  *length = static_cast<std::uint16_t>(d[16] << 8 | d[17]);
  return *length <= 512;
}

// Walks from `start` and checks every slot acted on against the datagram. The channel of slot n
// is worked out in 128 bits so that the check itself cannot overflow.
void CheckWalk(const ArtDmx& p, std::span<const std::uint8_t> d, std::int64_t start) {
  int acted = 0;
  int lastSlot = 0;
  kt::WalkFootprint(p.Frame(), start, [&](Slot slot, std::uint8_t value) {
    const int n = static_cast<int>(slot);
    Check(n >= 1 && n <= kt::kFootprintChannels, "slot number in 1..8");
    Check(n > lastSlot, "slots in increasing order");
    lastSlot = n;
    const __int128 c = static_cast<__int128>(start) + n - 1;
    Check(c >= 1 && c <= p.length, "1 <= channel <= Length");
    Check(17 + c < static_cast<__int128>(d.size()), "17 + channel inside the datagram");
    Check(value == d[static_cast<std::size_t>(17 + c)], "value is the byte at 17 + channel");
    ++acted;
  });
  int carried = 0;
  for (int n = 1; n <= kt::kFootprintChannels; ++n) {
    const __int128 c = static_cast<__int128>(start) + n - 1;
    if (c >= 1 && c <= p.length && 17 + c < static_cast<__int128>(d.size())) ++carried;
  }
  Check(acted <= kt::kFootprintChannels, "at most eight slots");
  Check(acted == carried, "every carried slot acted on");
}

}  // namespace

// The reader's screen: a malformed ArtDmx never passes, ours always does, another universe passes
// only while unsettled, and the counters match what was dropped.
void CheckScreen(std::span<const std::uint8_t> d, const std::optional<ArtDmx>& packet,
                 std::uint16_t ours) {
  const bool dmx = d.size() >= 10 && d[8] == 0x00 && d[9] == 0x50;
  for (const bool settled : {true, false}) {
    kt::ArtNetScreen screen;
    screen.SetUniverse(ours);
    const kt::Verdict v = screen.Judge(d, 1, settled);
    if (d.size() < 10 || (dmx && !packet)) {
      Check(v == kt::Verdict::Drop, "a datagram too short or a malformed ArtDmx is dropped");
    } else if (dmx && (packet->universe == ours || !settled)) {
      Check(v == kt::Verdict::Pass, "our ArtDmx, or any while unsettled, is handed on");
    } else if (dmx) {
      Check(v == kt::Verdict::Note && screen.OtherFrames() == 1,
            "another universe's first ArtDmx notes its sender and is counted");
      Check(screen.Judge(d, 1, settled) == kt::Verdict::Drop && screen.OtherFrames() == 2,
            "the same sender again is dropped and counted");
    } else {
      Check(v != kt::Verdict::Drop && v != kt::Verdict::Note, "node packets are handed on");
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::int64_t start;
  std::memcpy(&start, data, sizeof start);
  const std::span<const std::uint8_t> datagram(data + 8, size - 8);

  const std::optional<ArtDmx> packet = kt::artnet::ParseArtDmx(datagram);
  std::uint16_t universe = 0;
  std::uint16_t length = 0;
  const bool acceptable = Acceptable(datagram, &universe, &length);
  Check(packet.has_value() == acceptable, "accepted exactly the well-formed packets");
  CheckScreen(datagram, packet, static_cast<std::uint16_t>(start));
  if (!packet) return 0;
  Check(packet->universe == universe, "universe is Net * 256 + SubUni");
  Check(packet->length == length, "Length is big-endian");
  Check(packet->datagram.data() == datagram.data() && packet->datagram.size() == datagram.size(),
        "the packet views the whole datagram");

  // The walk takes 64 bits, so the whole range, extremes included.
  CheckWalk(*packet, datagram, start);
  // The program's channel is a 32-bit integer from the settings file, widened as it is passed:
  // the low 32 bits (a hexadecimal text is read as a 32-bit pattern), and the value saturated so
  // that the extremes come up often.
  const int low = static_cast<int>(static_cast<std::uint32_t>(start));
  CheckWalk(*packet, datagram, low);
  const int saturated = static_cast<int>(std::clamp<std::int64_t>(
      start, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  CheckWalk(*packet, datagram, saturated);
  return 0;
}
