/*
 * Judges whether an address lies in a network, whether a port is in a port specification, and
 * whether a rule lets a TCP port in. Addresses are turned into raw bytes by inet_pton, so
 * different spellings of one IPv6 address compare as equal, and the number of bytes tells the
 * family. Nothing here keeps state or throws on malformed text it rejects; the answer is then
 * false or none.
 */
#include "core/modules/firewall/address_spec.hpp"

#include <arpa/inet.h>

#include <string>

#include "core/modules/firewall/text_parts.hpp"

namespace quarn::firewall {

std::optional<std::vector<std::uint8_t>> ip_address_bytes(std::string_view text) {
  const std::string address(text);
  if (address.find('\0') != std::string::npos) return std::nullopt;
  unsigned char v4[4];
  if (inet_pton(AF_INET, address.c_str(), v4) == 1) return std::vector<std::uint8_t>(v4, v4 + 4);
  unsigned char v6[16];
  if (inet_pton(AF_INET6, address.c_str(), v6) == 1)
    return std::vector<std::uint8_t>(v6, v6 + 16);
  return std::nullopt;
}

bool is_ipv6_address(std::string_view text) {
  // Without a "/" the find gives npos, and the whole text is taken.
  const std::string_view head = text.substr(0, text.find('/'));
  if (head.find(':') == std::string_view::npos) return false;
  const std::string address(head);
  if (address.find('\0') != std::string::npos) return false;
  unsigned char v6[16];
  return inet_pton(AF_INET6, address.c_str(), v6) == 1;
}

bool address_spec_contains(std::string_view spec, std::string_view address) {
  if (spec == "any") return true;
  const size_t slash = spec.find('/');
  const std::string_view network = spec.substr(0, slash);
  auto net = ip_address_bytes(network);
  auto addr = ip_address_bytes(address);
  // An IPv4 network has 4 bytes and an IPv6 address 16, so the families never match each other.
  if (!net || !addr || net->size() != addr->size()) return false;
  const std::int64_t bits = static_cast<std::int64_t>(net->size()) * 8;
  // Without a "/" all bits count, so only the very same address matches.
  std::int64_t prefix = bits;
  if (slash != std::string_view::npos) {
    std::string_view length = spec.substr(slash + 1);
    length = length.substr(0, length.find('/'));
    bool negative = false;
    if (length.starts_with('+') || length.starts_with('-')) {
      negative = length.front() == '-';
      length.remove_prefix(1);
    }
    if (length.empty() || length.starts_with('+')) return false;
    auto value = parse_unsigned(length, 1000);
    if (!value) return false;
    prefix = negative ? -static_cast<std::int64_t>(*value) : static_cast<std::int64_t>(*value);
    if (prefix < 0 || prefix > bits) return false;
  }
  for (std::int64_t i = 0; i < prefix; i += 8) {
    const std::int64_t left = prefix - i;
    const auto byte = static_cast<size_t>(i / 8);
    const std::uint8_t mask =
        left >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - static_cast<int>(left)));
    if (((*net)[byte] & mask) != ((*addr)[byte] & mask)) return false;
  }
  return true;
}

bool port_spec_covers(std::string_view spec, std::uint32_t port) {
  if (spec == "any") return true;
  size_t start = 0;
  // Splits at commas, then each item at colons: one number must equal the port, two are a range
  // with both ends included. In "22,8000:8100" port 8050 fails the first item and matches the
  // second.
  while (start <= spec.size()) {
    size_t end = spec.find(',', start);
    if (end == std::string_view::npos) end = spec.size();
    const std::string_view item = spec.substr(start, end - start);
    std::vector<std::uint64_t> numbers;
    size_t piece_start = 0;
    while (piece_start <= item.size()) {
      size_t piece_end = item.find(':', piece_start);
      if (piece_end == std::string_view::npos) piece_end = item.size();
      if (auto n = parse_unsigned(item.substr(piece_start, piece_end - piece_start), 4294967295ULL))
        numbers.push_back(*n);
      piece_start = piece_end + 1;
    }
    if (numbers.size() == 1 && numbers[0] == port) return true;
    if (numbers.size() == 2 && numbers[0] <= port && port <= numbers[1]) return true;
    start = end + 1;
  }
  return false;
}

bool rule_opens_tcp_port(const FirewallRule& rule, std::uint32_t port) {
  return rule.direction == RuleDirection::in && (rule.proto == "tcp" || rule.proto == "any") &&
         port_spec_covers(rule.to_ports, port);
}

}  // namespace quarn::firewall
