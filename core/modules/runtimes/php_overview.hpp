#pragma once
// The installed PHP lines of an apt-based server with their package versions, update candidates
// and FPM state, the php alternative, the lines apt offers, and whether the extra PHP archive is
// configured; read by one unprivileged script.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::runtimes {

struct PhpInstalledLine {
  std::string line;
  std::string pkg_version;
  std::string candidate;
  bool has_fpm = false;
  std::string fpm_active;
  std::string fpm_enabled;
  bool update_available = false;
};

struct PhpOverview {
  std::vector<PhpInstalledLine> lines;
  std::string alternative;
  std::vector<std::pair<std::string, std::string>> available_lines;
  bool repo_enabled = false;
  bool complete = false;
};

extern const std::string_view kPhpOverviewScript;
std::string php_overview_command();

// The lines read in order and both lists ordered highest line first.
PhpOverview php_overview_parse(std::string_view stdout_text);

json::Document to_json(const PhpOverview& overview);

}  // namespace quarn::runtimes
