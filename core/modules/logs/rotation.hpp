#pragma once
// How a server rotates its logs and what they take: the survey script and its reader, and the
// maintenance jobs started as tasks.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::logs {

struct RotationRule {
  std::string file;
  std::vector<std::string> paths;
  std::string frequency;
  std::string rotate;
  bool compress = false;
  std::string maxsize;
};

struct BigLogFile {
  std::string path;
  double bytes = 0;
};

struct RotationOverview {
  bool has_logrotate = false;
  std::vector<RotationRule> rules;
  std::vector<std::string> files;
  std::vector<BigLogFile> big_files;
  double var_log_bytes = 0;
  std::string journal_usage;
  std::string last_run;
};

json::Document to_json(const RotationOverview& overview);

std::string rotation_survey_script();
// None when no output line is exactly "END|1" (the survey did not finish).
std::optional<RotationOverview> parse_rotation_survey(std::string_view output);

struct LogTask {
  std::string title;
  std::string command;
};
// The job of a log task: "rotate", "vacuum" (with a size such as 500M) or "install".
std::expected<LogTask, std::string> log_task(std::string_view action,
                                             const std::optional<std::string>& size);
std::expected<std::string, std::string> journal_vacuum_command(std::string_view size);

}  // namespace quarn::logs
