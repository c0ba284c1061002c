// Who may control the player: the allow list's reading and matching.
#include <gtest/gtest.h>

#include "input/SourceFilter.h"

namespace kt {
namespace {

constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | b << 16 | c << 8 | d;
}

TEST(SourceFilter, ReadsAddressesAndNetworksAndRefusesAnythingElse) {
  struct Case {
    const char* text;
    bool readable;
    const char* canonical;
  };
  const Case cases[] = {
      {"", true, ""},
      {" , ;", true, ""},
      {"192.168.1.20", true, "192.168.1.20"},
      {"10.0.0.0/8", true, "10.0.0.0/8"},
      {"10.1.2.3/16;192.168.1.20\t2.3.4.5/32", true, "10.1.0.0/16, 192.168.1.20, 2.3.4.5"},
      {"0.0.0.0/0", true, "0.0.0.0/0"},
      {"10.0.0.300", false, ""},
      {"10.0.0", false, ""},
      {"10.0.0.1.2", false, ""},
      {"10.0.0.0/33", false, ""},
      {"10.0.0.0/", false, ""},
      {"10.0.0.0/8/8", false, ""},
      {"-1.0.0.0", false, ""},
      {"0x0a.0.0.1", false, ""},
      {"host.example", false, ""},
      {"10.0.0.1, nonsense", false, ""},  // one bad entry spoils the list
      {"1111.0.0.1", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto f = SourceFilter::Parse(c.text);
    ASSERT_EQ(f.has_value(), c.readable);
    if (f) {
      EXPECT_EQ(f->ToString(), c.canonical);
    }
  }
}

TEST(SourceFilter, MatchesAddressesInsideTheListedNetworksOnly) {
  const auto f = SourceFilter::Parse("10.0.0.0/8, 192.168.1.20");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Allows(Ip(10, 255, 0, 1)));
  EXPECT_FALSE(f->Allows(Ip(11, 0, 0, 1)));
  EXPECT_TRUE(f->Allows(Ip(192, 168, 1, 20)));
  EXPECT_FALSE(f->Allows(Ip(192, 168, 1, 21)));
  EXPECT_FALSE(f->Allows(0));  // a sender the socket could not name
  EXPECT_TRUE(SourceFilter::Parse("")->Allows(Ip(1, 2, 3, 4)));
  EXPECT_TRUE(SourceFilter::Parse("0.0.0.0/0")->Allows(Ip(1, 2, 3, 4)));
  EXPECT_FALSE(SourceFilter::Nobody().Allows(Ip(1, 2, 3, 4)));
  EXPECT_FALSE(SourceFilter::Nobody().AllowsEveryone());
}

}  // namespace
}  // namespace kt
