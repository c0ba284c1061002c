// Faults the fuzzers found, kept as plain cases (see fuzz/).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "input/ArtDmx.h"
#include "show/Footprint.h"

namespace kt::artnet {
namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// A start channel near the top of the 64-bit range overflowed start + 7 (caught by the
// undefined-behaviour sanitizer); near either end no slot is carried at all.
TEST(FuzzRegressions, FootprintWalkAtTheEndsOfTheChannelRange) {
  const std::vector<std::uint8_t> channels(kMaxLength, 0x2a);
  const auto bytes = BuildArtDmx(0, channels);
  const auto packet = ParseArtDmx(bytes);
  ASSERT_TRUE(packet);
  struct Case {
    std::int64_t start;
    int slots;
  };
  for (const Case c :
       {Case{kMax64, 0}, Case{kMax64 - 6, 0}, Case{kMax64 - 7, 0}, Case{kMin64, 0},
        Case{kMin64 + 7, 0}, Case{513, 0}, Case{512, 1}, Case{505, 8}, Case{-6, 1}}) {
    int slots = 0;
    WalkFootprint(packet->Frame(), c.start, [&](Slot, std::uint8_t) { ++slots; });
    EXPECT_EQ(slots, c.slots) << "start " << c.start;
  }
}

}  // namespace
}  // namespace kt::artnet
