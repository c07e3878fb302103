#pragma once
// References to a runtime's install folder in systemd units, their drop-ins, the system crontab
// files and the users' crontabs: finding them, rewriting them to another folder with a backup of
// each, and restarting a unit that should pick the new path up.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::runtimes {

struct RuntimeRef {
  bool is_cron = false;
  std::string target;
  std::string title;
  std::vector<std::string> lines;
};

struct RefsRewriteResult {
  std::vector<std::pair<std::string, std::string>> changed;
  std::vector<std::pair<std::string, std::string>> failed;
  bool reloaded = false;
  std::vector<std::pair<std::string, std::string>> units;
};

// An ERE that finds the path as a whole path or path prefix; group 1 is what follows it.
std::string path_reference_pattern(std::string_view path);

std::expected<std::string, std::string> refs_find_command(std::string_view old_path);
std::vector<RuntimeRef> parse_refs_find(std::string_view stdout_text);
json::Document to_json(const std::vector<RuntimeRef>& refs);

std::expected<std::string, std::string> refs_rewrite_command(std::string_view old_path,
                                                             std::string_view new_path,
                                                             const std::vector<std::string>& files,
                                                             const std::vector<std::string>& users);
RefsRewriteResult parse_refs_rewrite(std::string_view stdout_text);
json::Document to_json(const RefsRewriteResult& result);

std::expected<std::string, std::string> restart_unit_command(std::string_view unit);

}  // namespace quarn::runtimes
