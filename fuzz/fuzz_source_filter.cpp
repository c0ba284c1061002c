// The allow list reader. Input: any text. A list that reads must print in a form that reads back
// to the same list, and both must agree on every address tried.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "input/SourceFilter.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_source_filter: invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto filter = kt::SourceFilter::Parse(text);
  if (!filter) return 0;
  const std::string canonical = filter->ToString();
  const auto again = kt::SourceFilter::Parse(canonical);
  Check(again.has_value(), "the canonical form reads back");
  Check(again->ToString() == canonical, "the canonical form is stable");
  Check(filter->AllowsEveryone() == canonical.empty(), "empty means everyone");
  // Addresses from the input itself and a few fixed ones.
  std::uint32_t probes[8] = {0, 0xffffffffu, 0x0a000001u, 0xc0a80114u, 0x7f000001u};
  for (std::size_t i = 0; i < 3 && 4 * (i + 1) <= size; ++i) {
    std::memcpy(&probes[5 + i], data + 4 * i, 4);
  }
  for (std::uint32_t ip : probes) {
    Check(filter->Allows(ip) == again->Allows(ip), "the canonical form allows the same senders");
  }
  return 0;
}
