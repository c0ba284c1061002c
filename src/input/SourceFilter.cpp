#include "input/SourceFilter.h"

namespace kt {
namespace {

std::uint32_t Mask(int prefix) {
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

// A decimal number of 1 to 3 digits no greater than max.
std::optional<int> ParseSmall(std::string_view t, int max) {
  if (t.empty() || t.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

}  // namespace

bool Ipv4Network::Contains(std::uint32_t ip) const {
  return (ip & Mask(prefix)) == address;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::uint32_t ip = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto v = ParseSmall(last ? text : text.substr(0, dot), 255);
    if (!v) return std::nullopt;
    ip = ip << 8 | static_cast<std::uint32_t>(*v);
    if (!last) text.remove_prefix(dot + 1);
  }
  return ip;
}

std::optional<Ipv4Network> ParseIpv4Network(std::string_view text) {
  int prefix = 32;
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const auto p = ParseSmall(text.substr(slash + 1), 32);
    if (!p) return std::nullopt;
    prefix = *p;
    text = text.substr(0, slash);
  }
  const auto ip = ParseIpv4(text);
  if (!ip) return std::nullopt;
  return Ipv4Network{*ip & Mask(prefix), prefix};
}

std::optional<SourceFilter> SourceFilter::Parse(std::string_view text) {
  SourceFilter f;
  const auto separator = [](char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    if (end > i) {
      const auto n = ParseIpv4Network(text.substr(i, end - i));
      if (!n) return std::nullopt;
      f.networks_.push_back(*n);
    }
    i = end;
  }
  return f;
}

SourceFilter SourceFilter::Nobody() {
  SourceFilter f;
  f.nobody_ = true;
  return f;
}

bool SourceFilter::Allows(std::uint32_t ip) const {
  if (nobody_) return false;
  if (networks_.empty()) return true;
  for (const Ipv4Network& n : networks_) {
    if (n.Contains(ip)) return true;
  }
  return false;
}

std::string SourceFilter::ToString() const {
  std::string out;
  for (const Ipv4Network& n : networks_) {
    if (!out.empty()) out += ", ";
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += std::to_string(n.address >> shift & 0xff);
      if (shift) out += '.';
    }
    if (n.prefix != 32) out += '/' + std::to_string(n.prefix);
  }
  return out;
}

}  // namespace kt
