#pragma once
// systemd services: the listing script and its reader, the service actions with their check,
// and the status and journal commands of one unit.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::processes {

struct ServiceInfo {
  std::string unit;
  std::string name;
  std::string load;
  std::string active;
  std::string sub;
  std::string description;
  std::string enabled;
  std::int64_t main_pid = 0;
  std::optional<double> memory;
};

struct ServicesReply {
  bool unsupported = false;
  std::string init;
  std::vector<ServiceInfo> services;
};

json::Document to_json(const ServiceInfo& service);
json::Document to_json(const ServicesReply& reply);

ServiceInfo new_service_info(std::string unit, std::string load, std::string active,
                             std::string sub, std::string description, std::string enabled);

std::string_view service_listing_script();
// None when the output holds neither the not-systemd marker nor the unit section.
std::optional<ServicesReply> parse_service_listing(std::string_view output);

enum class ServiceAction { start, stop, restart, reload, enable, disable };
std::expected<ServiceAction, std::string> parse_service_action(std::string_view text);
std::string_view service_action_verb(ServiceAction action);
std::string_view service_action_word(ServiceAction action);

std::string service_action_command(std::string_view unit, ServiceAction action);
std::string service_state_command(std::string_view unit);
std::string service_status_command(std::string_view unit);
std::string service_journal_command(std::string_view unit, int lines);
std::string service_follow_command(std::string_view unit);

struct ServiceActionOutcome {
  bool ok = false;
  std::string active;
  std::string message;
};
json::Document to_json(const ServiceActionOutcome& outcome);

// What the action's own run printed: the state word of its last "@@STATE" line and the other
// lines, trimmed.
struct ActionOutput {
  std::string state;
  std::string text;
};
ActionOutput read_action_output(std::string_view stdout_text);

// The unit as the user knows it: without a final ".service".
std::string service_display_name(std::string_view unit);

}  // namespace quarn::processes
