#pragma once
// A crontab as lines of text. Every query classifies lines on demand, so that edits change whole
// lines and everything else survives byte for byte.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::cron {

// The marker in front of a job line that the application switched off.
inline constexpr std::string_view disabled_marker = "#QUARN-DISABLED ";

struct Crontab {
  std::vector<std::string> lines;
  bool system = false;  // a system crontab file: a user column after the schedule
};

struct JobLine {
  std::string schedule;
  std::string command;
  std::optional<std::string> user;
  bool enabled = true;
};

struct CrontabEnvVar {
  std::size_t line = 0;
  std::string name;
  std::string value;
};

struct CronJob {
  std::size_t line = 0;
  bool enabled = true;
  std::string expression;
  std::optional<std::string> user;
  std::string command;
  std::optional<std::string> label;
  std::optional<std::size_t> label_line;
  std::vector<std::pair<std::string, std::string>> environment;
};

struct Label {
  std::size_t line = 0;
  std::string text;
};

Crontab crontab_parse(std::string_view text, bool system);
std::optional<JobLine> parse_job_line(std::string_view text, bool system);
std::optional<JobLine> crontab_job_at(const Crontab& crontab, std::size_t index);
std::optional<std::pair<std::string, std::string>> parse_env_assignment(std::string_view text);
std::optional<Label> crontab_label_of(const Crontab& crontab, std::size_t index);
bool crontab_is_text_comment(const Crontab& crontab, std::size_t index);
std::vector<std::size_t> crontab_job_lines(const Crontab& crontab, std::size_t index);
std::vector<CrontabEnvVar> crontab_env_vars(const Crontab& crontab);
std::vector<std::size_t> crontab_unknown_lines(const Crontab& crontab);
std::vector<CronJob> crontab_jobs(const Crontab& crontab);

// Line kinds used by the edits and the listings.
bool is_comment_line(std::string_view line);  // first non-blank character "#"
bool is_blank_line(std::string_view line);    // only spaces, tabs and carriage returns
bool is_disabled_job_line(std::string_view line, bool system);
bool contains_letter(std::string_view text);

}  // namespace quarn::cron
