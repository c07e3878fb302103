#pragma once
// What the system knows about one server's firewall: the state probe's reading, its rules and
// zones, the path of the desktop's own SSH connection, and the view the Firewall page loads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::firewall {

enum class UfwPolicy { allow, deny, reject, disabled };
enum class RuleAction { allow, deny, reject, limit };
enum class RuleDirection { in, out, fwd };
enum class RuleFamily { v4, v6, both };
enum class FirewallBackend { ufw, firewalld, none };

std::string_view policy_name(UfwPolicy policy);
std::string_view action_name(RuleAction action);
std::string_view direction_name(RuleDirection direction);
std::string_view family_name(RuleFamily family);
std::string_view backend_name(FirewallBackend backend);

struct FirewallRule {
  RuleAction action = RuleAction::allow;
  RuleDirection direction = RuleDirection::in;
  std::string proto = "any";
  std::string to_addr = "any";
  std::string to_ports = "any";
  std::string from_addr = "any";
  std::string from_ports = "any";
  std::optional<std::string> to_app;
  std::optional<std::string> from_app;
  std::optional<std::string> iface_in;
  std::optional<std::string> iface_out;
  std::string logging;
  std::string comment;
  RuleFamily family = RuleFamily::both;
  std::optional<std::uint32_t> number;
  std::string display_to;
  std::string display_from;
  bool exact = false;

  bool operator==(const FirewallRule&) const = default;
};

// Every parser starts from this rule and overwrites what it reads.
inline FirewallRule default_rule() { return FirewallRule{}; }

struct UfwStatus {
  bool active = false;
  UfwPolicy incoming = UfwPolicy::deny;
  UfwPolicy outgoing = UfwPolicy::allow;
  UfwPolicy routed = UfwPolicy::disabled;
  std::string logging = "unknown";
  bool policies_known = false;

  bool operator==(const UfwStatus&) const = default;
};

struct FirewalldZone {
  std::string name;
  bool active = false;
  bool is_default = false;
  std::string target;
  std::vector<std::string> interfaces;
  std::vector<std::string> sources;
  std::vector<std::string> services;
  std::vector<std::string> ports;
  std::vector<std::string> rich_rules;

  bool operator==(const FirewalldZone&) const = default;
};

// One ufw application profile with its port entries as "ufw app info" lists them ("80,443/tcp",
// "6881:6891/udp", or a port list without a protocol for both).
struct AppProfile {
  std::string name;
  std::vector<std::string> ports;

  bool operator==(const AppProfile&) const = default;
};

struct FirewallStatus {
  std::vector<std::string> tools;
  std::vector<std::uint16_t> sshd_ports;
  bool has_ufw = false;
  std::optional<std::string> ufw_error;
  UfwStatus status;
  std::vector<FirewallRule> rules;
  std::vector<std::string> apps;
  std::vector<AppProfile> app_ports;
  bool has_firewalld = false;
  bool firewalld_running = false;
  bool firewalld_enabled = false;
  std::string default_zone;
  std::vector<FirewalldZone> zones;
  // What a reload puts in force; the same as `zones` while firewalld is stopped (then both are
  // read from the saved configuration).
  std::vector<FirewalldZone> permanent_zones;
  std::vector<std::string> firewalld_services;
  std::vector<std::uint16_t> firewalld_ssh_ports{22};
  bool complete = false;
};

// How the desktop's SSH connection reaches the server.
struct SessionPath {
  std::string client_ip;
  std::string server_ip;
  std::uint16_t port = 22;
  std::optional<std::string> iface;

  bool operator==(const SessionPath&) const = default;
};

struct SshVerdict {
  bool allowed = false;
  std::string reason;
};

struct RulePair {
  std::string id;
  FirewallRule primary;
  std::optional<FirewallRule> twin;
  std::string description;
  std::string technical;
  std::string add_command;
  std::string delete_command;
  bool touches_ssh = false;
};

struct FirewallView {
  FirewallStatus snapshot;
  std::optional<SessionPath> session;
  FirewallBackend backend = FirewallBackend::none;
  std::uint16_t ssh_port = 22;
  std::vector<std::uint16_t> ssh_ports;
  SshVerdict verdict;
  bool ssh_open_to_all = false;
  bool http_open = false;
  bool https_open = false;
  std::vector<RulePair> pairs;
  std::optional<std::string> session_zone;
  bool firewalld_ssh_allowed = false;
  // The connection's zone still lets SSH in once the permanent configuration is in force.
  bool firewalld_ssh_permanent = false;
};

json::Document rule_to_json(const FirewallRule& rule);
json::Document zone_to_json(const FirewalldZone& zone);
json::Document status_to_json(const FirewallStatus& status);
json::Document session_to_json(const std::optional<SessionPath>& session);
json::Document verdict_to_json(const SshVerdict& verdict);
json::Document pair_to_json(const RulePair& pair);
json::Document view_to_json(const FirewallView& view);

}  // namespace quarn::firewall
