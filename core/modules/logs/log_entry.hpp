#pragma once
// Log sources and entries: the choices a read or follow takes, the remote command of each, the
// reader of one output line into an entry (journal JSON or plain text) and the entries' JSON.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::logs {

struct Source {
  bool journal = true;
  std::optional<std::string> unit;  // journal: one unit, or the whole journal
  std::string path;                 // file
};

enum class Severity { all, warnings, errors };
enum class Since { quarter, hour, day, boot };
enum class LogLevel { error, warning, notice, info, debug };

struct LogEntry {
  std::optional<std::int64_t> time;  // milliseconds since the epoch
  LogLevel level = LogLevel::info;
  std::string source;
  std::string message;
};

std::string_view log_level_text(LogLevel level);

// Decoders of the IPC arguments; the message names what was expected.
std::expected<Source, std::string> source_from_json(const json::Value& value);
std::expected<Severity, std::string> parse_severity(std::string_view text);
std::expected<Since, std::string> parse_since(std::string_view text);

std::string build_log_command(const Source& source, Severity severity, Since since, bool follow);

// One entry of an output line, or none (an empty line, or one the severity filter drops).
std::optional<LogEntry> parse_log_line(std::string_view line, bool journal, Severity severity);

// The entries as a JSON array, and its compact text.
json::Document log_entries_json(std::span<const LogEntry> entries);
std::string serialize_log_entries(std::span<const LogEntry> entries);
json::Document to_json(const LogEntry& entry);

struct LogSources {
  bool has_journal = false;
  std::vector<std::string> units;
  std::vector<std::string> files;
};
json::Document to_json(const LogSources& sources);
std::string_view log_sources_script();
LogSources parse_log_sources(std::string_view output);

}  // namespace quarn::logs
