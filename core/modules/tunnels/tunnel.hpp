#pragma once
// A saved port tunnel: its record, its JSON forms (compact in answers, pretty in "tunnels.json"),
// the one-line description shown in the activity log, and the checks an edit must pass.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::tunnels {

enum class TunnelKind { Local, Remote, SOCKS };

// Read by the record readers: one of the three texts (or {"Local": null} and alike).
std::expected<void, std::string> decode(const json::Document& value, TunnelKind& out);
// "Local", "Remote", "SOCKS".
std::string_view tunnel_kind_text(TunnelKind kind);

struct Tunnel {
  std::string id;
  std::string name;
  std::string server_id;
  TunnelKind kind = TunnelKind::Local;
  std::uint16_t local_port = 0;
  std::string target_host;
  std::uint16_t target_port = 0;
  std::uint16_t remote_port = 0;
  bool auto_start = false;

  bool operator==(const Tunnel&) const = default;
};

// An object with all nine keys (other keys are skipped), or the same nine values as an array in
// record order.
std::expected<Tunnel, std::string> tunnel_from_json(const json::Document& value);
// Keys in record order.
json::Document tunnel_to_json(const Tunnel& tunnel);

// The whole list from the file's text; none when any part of it does not read (bad syntax, a bad
// record, anything after the array). Empty or blank text is an empty list.
std::optional<std::vector<Tunnel>> tunnels_from_text(std::string_view text);
// The file's layout; an empty list is "[]".
std::string tunnels_to_text(const std::vector<Tunnel>& tunnels);

// "localhost:{} → {}:{}", "server:{} → {}:{}" or "SOCKS5 localhost:{}".
std::string forward_label(const Tunnel& tunnel);

// The first failing check of an edited tunnel's own fields (name, host, ports), as its sentence.
std::optional<std::string> tunnel_field_problem(const Tunnel& tunnel);

}  // namespace quarn::tunnels
