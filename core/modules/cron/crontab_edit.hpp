#pragma once
// One typed change to a crontab, applied to its text line by line.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::cron {

struct Edit {
  enum Op { set_enabled, remove, duplicate, update, add, set_env, add_env, remove_env, raw };
  Op op = raw;
  std::uint64_t line = 0;
  bool enabled = false;
  std::string expression;
  std::string command;
  std::optional<std::string> user;
  std::optional<std::string> label;
  std::string name;
  std::string value;
  std::string text;
};

std::expected<Edit, std::string> edit_from_json(const json::Document& value);

// The new text; an edit that does not fit its line leaves the lines as they were.
std::string crontab_apply_edit(std::string_view text, bool system, const Edit& edit);

std::optional<std::string> single_line_label(const std::optional<std::string>& label);
std::string format_env_line(std::string_view name, std::string_view value);

// Every carriage return and line feed pair as one line feed.
std::string crlf_to_lf(std::string_view text);

// The lines of an edited text that cron would not understand and that the loaded text did not
// already hold: 1-based line numbers with their text.
std::vector<std::pair<std::size_t, std::string>> crontab_suspect_lines(std::string_view original,
                                                                       std::string_view text,
                                                                       bool system);

}  // namespace quarn::cron
