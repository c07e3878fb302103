#pragma once
// Alert rules (one per kind), their file, the evaluation of one pass over the watched servers,
// and the texts of fired and resolved alerts.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/fleet/history.hpp"
#include "core/store/alert_kind.hpp"

namespace quarn::fleet {

using store::AlertKind;

inline constexpr std::array<AlertKind, 5> alert_kinds{
    AlertKind::Cpu, AlertKind::Memory, AlertKind::Disk, AlertKind::FailedUnits,
    AlertKind::Unreachable};

struct Rule {
  AlertKind kind = AlertKind::Cpu;
  double threshold = 0;
  std::uint32_t minutes = 0;
  bool enabled = true;
};

struct FiringAlert {
  std::string id;
  AlertKind kind = AlertKind::Cpu;
  std::string server_id;
  std::string server_name;
  double since = 0;
  std::string message;
};

// A fired alert with the rule values its summary is written from.
struct FiredAlert {
  FiringAlert alert;
  double threshold = 0;
  std::uint32_t minutes = 0;
};

// One watched server in a pass.
struct AlertInput {
  std::string server_id;
  std::string server_name;
  std::optional<std::string> failure;
  std::optional<HistoryPoint> latest;
  double load1 = 0;
  double mem_total = 0;
  double disk_total = 0;
  std::uint32_t failed_units = 0;
};

// The alert fields of the fleet state.
struct AlertBook {
  std::optional<std::vector<Rule>> rules;
  std::vector<FiringAlert> firing;
  std::map<std::string, double> first_seen;
  std::map<std::string, double> snoozed_until;
};

struct AlertPass {
  std::vector<FiredAlert> fired;
  std::vector<FiringAlert> resolved;
};

std::vector<Rule> default_alert_rules();
// The defaults with, per kind, the first given rule of that kind; `clamp` applies the save rule.
std::vector<Rule> merge_alert_rules(const std::vector<Rule>& given, bool clamp);

// "alert-rules.json": an array of rules (objects or four-value arrays); none when unreadable.
std::optional<std::vector<Rule>> parse_alert_rules_file(std::string_view text);
// Compact, five objects in kind order.
std::string alert_rules_file_text(const std::vector<Rule>& rules);

std::expected<void, std::string> decode(const json::Document& value, Rule& out);
json::Document rule_json(const Rule& rule);
json::Document firing_alert_json(const FiringAlert& alert);
json::Document firing_list_json(const std::vector<FiringAlert>& firing);

// One evaluation pass at time `now` over the inputs in library order.
AlertPass evaluate_alert_pass(AlertBook& book, const std::vector<Rule>& rules,
                              const std::vector<AlertInput>& inputs, double now);

// Snoozes an alert id for an hour and takes it out of the firing list.
void snooze_alert(AlertBook& book, const std::string& id, double now);

// Sizes in 1024 steps with the labels B, KB, MB, GB, TB ("7.7 GB", "1023 B").
std::string format_size_binary(double bytes);
// "CPU above 90% for 5 min", "Server unreachable for 2 min", "A systemd service failed".
std::string alert_summary(AlertKind kind, double threshold, std::uint32_t minutes);
// "CPU", "Memory", "Root disk", "A systemd service failed", "Server unreachable".
std::string alert_short_label(AlertKind kind);
// "59 s", "1 min", "2 h 3 min" for the time since `since`.
std::string format_elapsed(double since, double now);

}  // namespace quarn::fleet
