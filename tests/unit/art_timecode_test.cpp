// ArtTimeCode: its layout, the checks a receiver makes, and time codes to times and back at each
// of the four rates, drop frame's skipped labels among them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "input/ArtTimeCode.h"

namespace kt::artnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ArtTimeCode, LayoutAndChecks) {
  const TimeCode t{12, 34, 56, 7, TimeCodeType::Ebu, 3};
  const Bytes b = BuildArtTimeCode(t);
  const Bytes expected = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97,
                          0,   14,  0,   3,   12,  34,  56,  7, 1};
  EXPECT_EQ(b, expected);
  ASSERT_TRUE(ParseArtTimeCode(b));
  EXPECT_EQ(*ParseArtTimeCode(b), t);

  struct Bad {
    const char* why;
    std::size_t at;
    std::uint8_t value;
  };
  const Bad bad[] = {
      {"ID", 0, 'a'},        {"OpCode", 9, 0x50},   {"type 4", 18, 4},  {"frame 25 at EBU", 14, 25},
      {"second 60", 15, 60}, {"minute 60", 16, 60}, {"hour 24", 17, 24}};
  for (const Bad& c : bad) {
    Bytes broken = b;
    broken[c.at] = c.value;
    EXPECT_FALSE(ParseArtTimeCode(broken)) << c.why;
  }
  EXPECT_FALSE(ParseArtTimeCode(Bytes(b.begin(), b.end() - 1))) << "short";
  Bytes film = b;
  film[18] = 0;
  film[14] = 23;
  EXPECT_TRUE(ParseArtTimeCode(film)) << "frame 23 at 24 fps";
}

TEST(ArtTimeCode, TimesAndBack) {
  struct Case {
    TimeCode code;
    std::int64_t ms;
  };
  using T = TimeCodeType;
  const Case cases[] = {
      {{0, 0, 0, 0, T::Ebu, 0}, 0},
      {{1, 0, 0, 0, T::Ebu, 0}, 40},
      {{24, 59, 59, 23, T::Ebu, 0}, 86'399'960},
      {{2, 0, 0, 0, T::Film, 0}, 84},  // 83.3 rounded up: the frame of that time is frame 2
      {{29, 1, 0, 0, T::Smpte, 0}, 1967},
      // Drop frame: 00:00:59;29 is followed by 00:01:00;02; the tenth minute keeps ;00.
      {{29, 59, 0, 0, T::DropFrame, 0}, 60027},
      {{2, 0, 1, 0, T::DropFrame, 0}, 60060},
      {{0, 0, 10, 0, T::DropFrame, 0}, 600'000},
      {{0, 0, 0, 1, T::DropFrame, 0}, 3'599'997},  // drop frame is 3.6 ms short an hour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.code.hours) << ":" << int(c.code.minutes) << ":" << int(c.code.seconds)
                 << ":" << int(c.code.frames) << " type " << int(c.code.type));
    EXPECT_EQ(TimeCodeToMs(c.code), c.ms);
    EXPECT_EQ(TimeCodeFromMs(c.ms, c.code.type), c.code);
  }
  // Every frame of a day's first hour comes back as itself, at every rate.
  for (T type : {T::Film, T::Ebu, T::DropFrame, T::Smpte}) {
    std::int64_t last = -1;
    for (std::int64_t ms = 0; ms < 3'600'000; ms += 7) {
      const TimeCode code = TimeCodeFromMs(ms, type);
      const std::int64_t at = TimeCodeToMs(code);
      ASSERT_LE(at, ms) << "type " << int(type) << " at " << ms;
      ASSERT_EQ(TimeCodeFromMs(at, type), code) << "type " << int(type) << " at " << ms;
      ASSERT_GE(at, last);
      last = at;
    }
  }
  EXPECT_EQ(TimeCodeFromMs(86'400'000 + 40, T::Ebu).frames, 1) << "wraps at 24 hours";
}

TEST(ArtTimeCode, TypeForFrameRate) {
  using T = TimeCodeType;
  const std::pair<double, T> cases[] = {
      {24, T::Film},         {23.976, T::Film}, {25, T::Ebu},   {50, T::Ebu}, {29.97, T::DropFrame},
      {59.94, T::DropFrame}, {30, T::Smpte},    {60, T::Smpte}, {0, T::Ebu}};
  for (const auto& [fps, type] : cases) EXPECT_EQ(TypeForFrameRate(fps), type) << fps;
}

}  // namespace
}  // namespace kt::artnet
