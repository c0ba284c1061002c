// Faults the packet fuzzers (fuzz_artnet_node, fuzz_sacn) found, kept as plain cases.

#include <gtest/gtest.h>

#include <string>

#include "input/ArtNetNode.h"

namespace kt::artnet {
namespace {

// A report text of stray UTF-8 continuation bytes, too long for the field, was cut back past its
// start and took the space after "[count]" with it.
TEST(PacketFuzzRegressions, ReportTextThatIsNotUtf8KeepsTheReportForm) {
  const std::string report = FormatNodeReport(0x0060, 29696, std::string(80, '\xb6'));
  EXPECT_EQ(report.substr(0, 13), "#0060 [9696] ");
  EXPECT_LE(report.size(), 63u);
}

}  // namespace
}  // namespace kt::artnet
