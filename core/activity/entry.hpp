#pragma once
// One record of the activity log and its JSON form, as "activity.json" and the page read it.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/fields.hpp"
#include "core/json/value.hpp"

namespace quarn::activity {

enum class ActivityKind { task, success, info, warning, error, alert };

// "task", "success", "info", "warning", "error", "alert".
std::string_view activity_kind_text(ActivityKind kind);
// One of the six words; any other value is refused with the JSON layer's message.
json::Status decode(const json::Document& value, ActivityKind& out);

struct Entry {
  std::string id;    // random version-4 UUID, lower case
  std::string date;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
  std::string server;
  std::string title;
  std::string detail;
  std::optional<std::string> command;
  ActivityKind kind = ActivityKind::info;
};

// Keys id, date, server, title, detail, command (only when there is one), kind.
json::Document entry_to_json(const Entry& entry);
json::Document entries_to_json(std::span<const Entry> entries);

// A JSON array of entries: keys in any order, unknown keys ignored, every key but `command`
// required. Anything else fails the whole text.
std::expected<std::vector<Entry>, std::string> entries_from_text(std::string_view text);

}  // namespace quarn::activity
