#pragma once
// The network listing, and the checks and command lines of creating and removing a network.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::docker {

struct NetworkSummary {
  std::string id, name, driver, scope;
  std::vector<std::string> subnets;
  bool is_internal = false;
  std::vector<std::string> containers;
  bool is_builtin = false;
};

// Every network inspected at once, one JSON line each.
std::string_view network_list_script();

// None for an object without "Id".
std::optional<NetworkSummary> network_from_json(const json::Value& object);
// Sorted by name (byte order, stable).
std::vector<NetworkSummary> read_network_listing(std::string_view output);

// Slash, and an address part of hex digits, "." and ":" before it; a prefix of 0 to 255 after.
bool is_cidr_form(std::string_view subnet);

// The creation line after the checks (name, driver, subnet, in that order), or the first
// check's message.
std::expected<std::string, std::string> network_create_command(std::string_view name,
                                                               std::string_view driver,
                                                               std::string_view subnet);
std::string network_remove_command(std::string_view network);

json::Document to_json(const std::vector<NetworkSummary>& networks);

}  // namespace quarn::docker
