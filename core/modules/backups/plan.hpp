#pragma once
// A backup plan as the server keeps it (/etc/quarn/backups/<id>.json), the status its last run
// leaves behind, their rules, and the names the plan's files take on the server.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::backups {

enum class BackupKind { folder, mysql, postgresql };
enum class BackupFrequency { hourly, daily, weekly };

struct Plan {
  std::string id;
  std::string name;
  BackupKind kind = BackupKind::folder;
  std::string target;
  BackupFrequency frequency = BackupFrequency::daily;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t weekday = 0;
  std::uint32_t keep = 1;
  std::string remote;
};

struct Status {
  std::string status;
  double started = 0;
  double finished = 0;
  double size = 0;
  std::string file;
  std::string error;
};

std::string_view kind_text(BackupKind kind);
std::string_view frequency_text(BackupFrequency frequency);

// All ten keys are required; unknown keys are ignored.
std::expected<Plan, std::string> plan_from_json(const json::Document& value);
json::Document plan_to_json(const Plan& plan);
std::expected<Status, std::string> status_from_json(const json::Document& value);
json::Document status_to_json(const Status& status);

// The message of the first rule the plan breaks, or none.
std::optional<std::string> validate_plan(const Plan& plan);

// "^[a-z0-9-]{1,36}$": ids that paths and crontab markers may carry unquoted.
bool is_valid_item_id(std::string_view id);

// The words of a database target, split at Unicode white space.
std::vector<std::string> target_words(std::string_view target);

// Eight lower-case hexadecimal digits from a random version 4 UUID.
std::string new_plan_id();

// The five cron time fields of the plan.
std::string plan_schedule(const Plan& plan);

// The file-name stem of the plan's archives.
std::string plan_slug(std::string_view name);

std::string plan_record_path(std::string_view id);
std::string plan_script_path(std::string_view id);
std::string plan_folder(std::string_view id);
std::string plan_cron_marker(std::string_view id);

}  // namespace quarn::backups
