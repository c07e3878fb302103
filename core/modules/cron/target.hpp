#pragma once
// Which crontab a command works on: the login's own, another user's, or a system crontab file.
#include <expected>
#include <string>

#include "core/json/value.hpp"

namespace quarn::cron {

struct Target {
  enum Kind { mine, user, file };
  Kind kind = mine;
  std::string value;  // the user name or the path; empty for mine

  bool system() const { return kind == file; }
};

std::expected<Target, std::string> target_from_json(const json::Document& value);
json::Document target_to_json(const Target& target);

}  // namespace quarn::cron
