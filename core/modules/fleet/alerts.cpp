/*
 * Decides which alerts start and stop firing across the watched servers, and converts rules and
 * alerts to and from JSON and display text. Rules come from the parser or the defaults, pass
 * through the merge, and are then applied to each server's input by the evaluation pass. The
 * AlertBook carries state between passes: when each condition was first seen, what is firing and
 * what is snoozed. Its entries are tied together by an id made of the kind and the server id, so
 * that id must stay stable from pass to pass.
 */
#include "core/modules/fleet/alerts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"

namespace quarn::fleet {

namespace {

// Truncates instead of rounding, so 99.6 is written as "99" and not "100". Infinity and NaN become
// "0".
std::string whole(double value) {
  if (!std::isfinite(value)) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", std::trunc(value));
  return text;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

json::Status decode_minutes(const json::Document& value, std::uint32_t& out) {
  if (!value.is_number_integer()) return std::unexpected(json::invalid_type(value, "u32"));
  // The sign is checked before the unsigned read, since a negative number read as uint64 would
  // wrap to a huge value.
  const bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
  if (negative || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(json::invalid_value(value, "u32"));
  out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  return {};
}

// Dereferences input.latest, so the caller must have checked that it is set. Unreachable gets an
// empty text here because the evaluation pass takes its message from the failure.
std::string alert_message(AlertKind kind, const AlertInput& input) {
  const HistoryPoint& latest = *input.latest;
  switch (kind) {
    case AlertKind::Cpu:
      return "CPU at " + whole(latest[cpu_slot]) + "% (load " + fixed(input.load1, 2) + ")";
    case AlertKind::Memory:
      return "Memory at " + whole(latest[mem_slot]) + "% of " + format_size_binary(input.mem_total);
    case AlertKind::Disk:
      return "Root filesystem " + whole(latest[disk_slot]) + "% full (" +
             format_size_binary(input.disk_total) + " total)";
    case AlertKind::FailedUnits:
      return std::to_string(input.failed_units) + " failed systemd unit" +
             (input.failed_units == 1 ? "" : "s");
    case AlertKind::Unreachable:
      break;
  }
  return {};
}

// Needs input.latest to be set, like alert_message. Thresholds are inclusive: a reading of exactly
// 90 meets a 90 rule. Failed units ignore the threshold and hold from one unit upwards.
bool metric_holds(AlertKind kind, const Rule& rule, const AlertInput& input) {
  const HistoryPoint& latest = *input.latest;
  switch (kind) {
    case AlertKind::Cpu:
      return latest[cpu_slot] >= rule.threshold;
    case AlertKind::Memory:
      return latest[mem_slot] >= rule.threshold;
    case AlertKind::Disk:
      return latest[disk_slot] >= rule.threshold;
    case AlertKind::FailedUnits:
      return input.failed_units != 0;
    case AlertKind::Unreachable:
      break;
  }
  return false;
}

}  // namespace

std::vector<Rule> default_alert_rules() {
  return {{AlertKind::Cpu, 90, 5, true},
          {AlertKind::Memory, 92, 5, true},
          {AlertKind::Disk, 85, 0, true},
          {AlertKind::FailedUnits, 0, 0, true},
          {AlertKind::Unreachable, 0, 2, true}};
}

// Starting from the defaults keeps one rule per kind in a fixed order, whatever the given list
// leaves out, repeats or reorders.
std::vector<Rule> merge_alert_rules(const std::vector<Rule>& given, bool clamp) {
  auto rules = default_alert_rules();
  for (auto& rule : rules) {
    auto found = std::ranges::find(given, rule.kind, &Rule::kind);
    if (found == given.end()) continue;
    rule = *found;
    if (clamp) {
      // Thresholds end up within 1 to 100 and minutes at no more than 1440, one day. With the
      // constant as first argument, std::max also turns a NaN threshold into 1.
      rule.threshold = std::min(100.0, std::max(1.0, rule.threshold));
      rule.minutes = std::min<std::uint32_t>(rule.minutes, 1440);
    }
  }
  return rules;
}

// Accepts an object, or an array holding kind, threshold, minutes and enabled in that order. The
// fields are built in a local rule, so out is unchanged when decoding fails.
std::expected<void, std::string> decode(const json::Document& value, Rule& out) {
  Rule rule;
  if (value.is_array()) {
    if (value.size() != 4)
      return std::unexpected(json::invalid_value(value, "struct Rule with 4 elements"));
    if (auto done = decode(value[0], rule.kind); !done) return done;
    if (auto done = json::decode(value[1], rule.threshold); !done) return done;
    if (auto done = decode_minutes(value[2], rule.minutes); !done) return done;
    if (auto done = json::decode(value[3], rule.enabled); !done) return done;
    out = rule;
    return {};
  }
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Rule"));
  std::set<std::string> seen;
  for (const auto& [key, member] : value.items()) {
    // Unknown keys are ignored, while a repeated known key is an error and all four must be
    // present.
    if (key != "kind" && key != "threshold" && key != "minutes" && key != "enabled") continue;
    if (!seen.insert(key).second) return std::unexpected(json::duplicate_field(key));
    json::Status done;
    if (key == "kind")
      done = decode(member, rule.kind);
    else if (key == "threshold")
      done = json::decode(member, rule.threshold);
    else if (key == "minutes")
      done = decode_minutes(member, rule.minutes);
    else
      done = json::decode(member, rule.enabled);
    if (!done) return done;
  }
  for (const char* key : {"kind", "threshold", "minutes", "enabled"})
    if (!seen.contains(key)) return std::unexpected(json::missing_field(key));
  out = rule;
  return {};
}

// One undecodable rule rejects the whole list; no partial result is returned.
std::optional<std::vector<Rule>> parse_alert_rules_file(std::string_view text) {
  auto document = json::read_document(text);
  if (!document) return std::nullopt;
  std::vector<Rule> rules;
  if (!json::decode(*document, rules)) return std::nullopt;
  return rules;
}

json::Document rule_json(const Rule& rule) {
  json::Document object = json::Document::object();
  object["kind"] = std::string(store::alert_kind_text(rule.kind));
  object["threshold"] = rule.threshold;
  object["minutes"] = rule.minutes;
  object["enabled"] = rule.enabled;
  return object;
}

std::string alert_rules_file_text(const std::vector<Rule>& rules) {
  json::Document list = json::Document::array();
  for (const auto& rule : rules) list.push_back(rule_json(rule));
  return json::write(list, json::Layout::Compact);
}

json::Document firing_alert_json(const FiringAlert& alert) {
  json::Document object = json::Document::object();
  object["id"] = alert.id;
  object["kind"] = std::string(store::alert_kind_text(alert.kind));
  object["serverId"] = alert.server_id;
  object["serverName"] = alert.server_name;
  object["since"] = alert.since;
  object["message"] = alert.message;
  return object;
}

json::Document firing_list_json(const std::vector<FiringAlert>& firing) {
  json::Document list = json::Document::array();
  for (const auto& alert : firing) list.push_back(firing_alert_json(alert));
  return list;
}

// Conditions that hold are collected in seen, and whatever is missing from it afterwards is
// forgotten or resolved. A disabled rule never enters seen, so its firing alert resolves on the
// next pass.
AlertPass evaluate_alert_pass(AlertBook& book, const std::vector<Rule>& rules,
                              const std::vector<AlertInput>& inputs, double now) {
  AlertPass pass;
  std::set<std::string> seen;
  for (const auto& input : inputs) {
    for (const auto& rule : rules) {
      if (!rule.enabled) continue;
      std::string message;
      if (rule.kind == AlertKind::Unreachable) {
        if (!input.failure) continue;
        message = input.failure->empty() ? "No response over SSH" : *input.failure;
      } else {
        // An unreachable server has no current metrics, so its metric conditions count as not
        // holding and their waiting times start over.
        if (input.failure || !input.latest) continue;
        if (!metric_holds(rule.kind, rule, input)) continue;
        message = alert_message(rule.kind, input);
      }
      std::string id = std::string(store::alert_kind_text(rule.kind)) + "|" + input.server_id;
      // Recorded before the waiting, firing and snooze checks, so an alert held back by one of
      // them still counts as holding.
      seen.insert(id);
      // try_emplace keeps the earlier time if the id is already there, so since marks the start of
      // the unbroken run and not this pass.
      const double since = book.first_seen.try_emplace(id, now).first->second;
      // With a 5 minute rule first seen at 1000, passes before 1300 are held back and the one at
      // 1300 may fire. Zero minutes fires on the first pass.
      if (now - since < static_cast<double>(rule.minutes) * 60) continue;
      // An alert already firing keeps its original message and is not reported as fired again.
      if (std::ranges::find(book.firing, id, &FiringAlert::id) != book.firing.end()) continue;
      // The snooze does not reset first_seen, so if the condition still holds when it ends, the
      // alert fires again with its old start time.
      if (auto snooze = book.snoozed_until.find(id);
          snooze != book.snoozed_until.end() && snooze->second > now)
        continue;
      FiringAlert alert{id, rule.kind, input.server_id, input.server_name, since, message};
      book.firing.push_back(alert);
      pass.fired.push_back({std::move(alert), rule.threshold, rule.minutes});
    }
  }
  // A single pass without the condition drops its start time, so the wait begins anew when it
  // returns.
  std::erase_if(book.first_seen, [&](const auto& entry) { return !seen.contains(entry.first); });
  std::vector<FiringAlert> staying;
  // Both lists keep the firing order; the book then takes over those that stay.
  for (auto& alert : book.firing)
    (seen.contains(alert.id) ? staying : pass.resolved).push_back(std::move(alert));
  book.firing = std::move(staying);
  return pass;
}

void snooze_alert(AlertBook& book, const std::string& id, double now) {
  book.snoozed_until[id] = now + 3600;
  // Removing the alert here means the next pass does not report it as resolved.
  std::erase_if(book.firing, [&](const FiringAlert& alert) { return alert.id == id; });
}

std::string format_size_binary(double bytes) {
  // The negated comparison also sends NaN down this branch, as well as small and negative sizes.
  if (!(bytes >= 1024)) return fixed(bytes, 0) + " B";
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = bytes / 1024;
  std::size_t unit = 0;
  // Stops at TB, so larger sizes just grow in number: 2048 TB is written "2048.0 TB". A size of
  // 1536 bytes skips the loop and gives "1.5 KB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return fixed(value, 1) + " " + units[unit];
}

std::string alert_short_label(AlertKind kind) {
  switch (kind) {
    case AlertKind::Cpu:
      return "CPU";
    case AlertKind::Memory:
      return "Memory";
    case AlertKind::Disk:
      return "Root disk";
    case AlertKind::FailedUnits:
      return "A systemd service failed";
    case AlertKind::Unreachable:
      return "Server unreachable";
  }
  return {};
}

// The threshold appears only for the percentage kinds, and a zero duration drops the "for" part.
std::string alert_summary(AlertKind kind, double threshold, std::uint32_t minutes) {
  const std::string suffix = minutes != 0 ? " for " + std::to_string(minutes) + " min" : "";
  switch (kind) {
    case AlertKind::Cpu:
    case AlertKind::Memory:
    case AlertKind::Disk:
      return alert_short_label(kind) + " above " + whole(threshold) + "%" + suffix;
    case AlertKind::FailedUnits:
    case AlertKind::Unreachable:
      break;
  }
  return alert_short_label(kind) + suffix;
}

std::string format_elapsed(double since, double now) {
  double elapsed = now - since;
  // A clock that moved backwards counts as zero; converting a negative double to an unsigned
  // integer would be undefined.
  if (!std::isfinite(elapsed) || elapsed < 0) elapsed = 0;
  const auto seconds = static_cast<std::uint64_t>(elapsed);
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  // For 7385 seconds this gives 2 hours, and the remaining 185 seconds give 3 minutes.
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace quarn::fleet
