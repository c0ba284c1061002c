#pragma once

// Which IPv4 senders may control the player. No Qt: the fuzzers use it alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Ipv4Network {
  std::uint32_t address = 0;  // host byte order, host bits cleared
  int prefix = 32;            // 0 to 32

  bool Contains(std::uint32_t ip) const;
};

// Parses a dotted IPv4 address ("192.168.1.20"): four decimal parts of 0 to 255, nothing else.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
// "192.168.1.20" or "10.0.0.0/8". Host bits under the prefix are cleared.
std::optional<Ipv4Network> ParseIpv4Network(std::string_view text);

// An allow list of addresses and networks. Empty allows everyone.
class SourceFilter {
 public:
  // Entries separated by commas, semicolons or blanks. Returns nothing when any entry is not an
  // address or network, so that a typing error never opens the player to everyone.
  static std::optional<SourceFilter> Parse(std::string_view text);

  bool AllowsEveryone() const { return !nobody_ && networks_.empty(); }
  bool Allows(std::uint32_t ip) const;
  // The entries in their canonical form, comma-separated.
  std::string ToString() const;

  // Denies everyone: for a stored list that cannot be read.
  static SourceFilter Nobody();

 private:
  std::vector<Ipv4Network> networks_;
  bool nobody_ = false;
};

}  // namespace kt
