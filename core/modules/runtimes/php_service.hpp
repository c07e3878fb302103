#pragma once
// One PHP line's modules and FPM service: switching a module on or off for every SAPI, the FPM
// unit's state, pools and journal, and the unit's start, stop, reload and boot actions.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::runtimes {

// "Invalid PHP version." / "Invalid module." before anything runs; else the script.
std::expected<std::string, std::string> php_module_script(std::string_view line,
                                                          std::string_view module, bool enable);
// The answer of a switch, or the failure (empty) when the state did not come out as asked.
std::string php_module_answer(std::string_view module, bool enable, int exit_code,
                              std::string_view stdout_text);

struct PhpFpmStatus {
  std::map<std::string, std::string> props;
  std::vector<std::vector<std::string>> pools;
  std::vector<std::string> log;
  bool complete = false;
};

std::string php_fpm_status_script(std::string_view line);
PhpFpmStatus parse_php_fpm_status(std::string_view stdout_text);
json::Document to_json(const PhpFpmStatus& status);

// "Unknown action." unless start, stop, restart, reload, enable or disable.
std::expected<std::string, std::string> php_fpm_action_command(std::string_view line,
                                                               std::string_view action);
// The failure text of an action: the last non-blank line that is not the STATE| line.
std::string php_fpm_action_error(std::string_view stdout_text);

}  // namespace quarn::runtimes
