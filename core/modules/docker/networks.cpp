/*
 * Reads the network listing and builds the command lines for creating and removing a network. The
 * script prints one JSON record per network, the reader turns these into summaries, and records of
 * the second engine's shape take a separate path on the way. Creation checks its input and returns
 * either a command line or a message for the user; removal only quotes its argument.
 */
#include "core/modules/docker/networks.hpp"

#include <algorithm>

#include "core/modules/docker/checks.hpp"
#include "core/modules/docker/engine_json.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::docker {

// A failed listing exits with 1, so it cannot pass for an empty one. With no ids the inspect call
// is skipped, as it needs at least one argument. The last $ids is unquoted on purpose: the shell
// splits it into one argument per id.
std::string_view network_list_script() {
  return "ids=$(docker network ls -q) || exit 1\n"
         "[ -z \"$ids\" ] || docker network inspect --format '{{json .}}' $ids";
}

namespace {

// Dropping empty text keeps entries without a readable subnet or name from leaving blank elements
// in the list.
void add_nonempty(std::vector<std::string>& list, std::string text) {
  if (!text.empty()) list.push_back(std::move(text));
}

// Podman 4.3 prints its own network records, with lower-case keys and its subnets at the top.
std::optional<NetworkSummary> podman_network(const json::Value& o) {
  NetworkSummary n;
  n.id = json_text(o, "id");
  if (n.id.empty()) return std::nullopt;
  n.name = json_text(o, "name");
  n.driver = json_text(o, "driver");
  // The scope is fixed here and not read from the record.
  n.scope = "local";
  if (const auto* subnets = member(o, "subnets"); subnets != nullptr && subnets->is_array())
    for (const auto& s : *subnets)
      if (s.is_object()) add_nonempty(n.subnets, json_text(s, "subnet"));
  const json::Value* internal = member(o, "internal");
  n.is_internal = internal != nullptr && internal->is_boolean() && internal->get<bool>();
  // In this record shape a single name, "podman", counts as built in, in place of the three names
  // tested for Docker.
  n.is_builtin = n.name == "podman";
  return n;
}

}  // namespace

std::optional<NetworkSummary> network_from_json(const json::Value& o) {
  NetworkSummary n;
  n.id = json_text(o, "Id");
  if (n.id.empty()) {
    // Both keys must be present before the record is tried in the other shape; an object that
    // merely lacks "Id" is rejected.
    if (member(o, "subnets") != nullptr && member(o, "network_interface") != nullptr)
      return podman_network(o);
    return std::nullopt;
  }
  n.name = json_text(o, "Name");
  if (const auto* ipam = member(o, "IPAM"); ipam != nullptr && ipam->is_object())
    if (const auto* config = member(*ipam, "Config"); config != nullptr && config->is_array())
      for (const auto& c : *config)
        if (c.is_object()) add_nonempty(n.subnets, json_text(c, "Subnet"));
  if (const auto* containers = member(o, "Containers"); containers != nullptr && containers->is_object())
    for (const auto& [key, c] : containers->items())
      if (c.is_object()) add_nonempty(n.containers, json_text(c, "Name"));
  // The members arrive in the order of their object keys, not of their names, so they are sorted
  // to give a steady order.
  std::sort(n.containers.begin(), n.containers.end());
  n.driver = json_text(o, "Driver");
  n.scope = json_text(o, "Scope");
  const json::Value* internal = member(o, "Internal");
  // Only a JSON true counts; a missing key or the string "true" reads as false.
  n.is_internal = internal != nullptr && internal->is_boolean() && internal->get<bool>();
  n.is_builtin = n.name == "bridge" || n.name == "host" || n.name == "none";
  return n;
}

std::vector<NetworkSummary> read_network_listing(std::string_view output) {
  std::vector<NetworkSummary> list;
  // A record without a usable id is skipped and does not fail the whole listing.
  for (const auto& o : parse_json_lines(output))
    if (auto n = network_from_json(o)) list.push_back(std::move(*n));
  std::stable_sort(list.begin(), list.end(),
                   [](const NetworkSummary& a, const NetworkSummary& b) { return a.name < b.name; });
  return list;
}

bool is_cidr_form(std::string_view subnet) {
  const std::size_t slash = subnet.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  for (char c : subnet.substr(0, slash)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '.' && c != ':') return false;
  }
  std::string_view prefix = subnet.substr(slash + 1);
  // The limit of three characters includes a leading plus, so "+16" passes and "+128" does not. It
  // also caps the number built below at 999, so the sum cannot overflow.
  if (prefix.empty() || prefix.size() > 3) return false;
  if (prefix.front() == '+') prefix.remove_prefix(1);
  // Reached with nothing left when the prefix was a lone "+".
  if (prefix.empty()) return false;
  unsigned value = 0;
  for (char c : prefix) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 255;
}

std::expected<std::string, std::string> network_create_command(std::string_view name,
                                                               std::string_view driver,
                                                               std::string_view subnet) {
  // Name and subnet are trimmed before the checks, and the trimmed forms go into the command. The
  // driver is not trimmed and must match one of the four names exactly.
  name = text::trim_unicode(name);
  subnet = text::trim_unicode(subnet);
  if (!is_valid_object_name(name))
    return std::unexpected(
        std::string("Network names may only contain letters, digits, '_', '.' and '-'."));
  if (driver != "bridge" && driver != "overlay" && driver != "macvlan" && driver != "ipvlan")
    return std::unexpected(std::string("Choose a network driver."));
  // An empty subnet is valid: the option is left out and the engine picks the range.
  if (!subnet.empty() && !is_cidr_form(subnet))
    return std::unexpected(
        std::string("The subnet must be in CIDR form, for example 172.28.0.0/16."));
  // The values are quoted even after their checks, so the line stays well formed should a check be
  // loosened.
  std::string line = "docker network create --driver " + text::shell_single_quote(driver);
  if (!subnet.empty()) line += " --subnet " + text::shell_single_quote(subnet);
  line += " " + text::shell_single_quote(name);
  return line;
}

std::string network_remove_command(std::string_view network) {
  return "docker network rm " + text::shell_single_quote(network);
}

json::Document to_json(const std::vector<NetworkSummary>& networks) {
  json::Document out = json::Document::array();
  for (const auto& n : networks) {
    json::Document o = json::Document::object();
    o["id"] = n.id;
    o["name"] = n.name;
    o["driver"] = n.driver;
    o["scope"] = n.scope;
    o["subnets"] = n.subnets;
    o["isInternal"] = n.is_internal;
    o["containers"] = n.containers;
    o["isBuiltin"] = n.is_builtin;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace quarn::docker
