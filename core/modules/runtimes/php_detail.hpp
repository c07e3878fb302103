#pragma once
// One installed PHP line in detail: its SAPIs, its loadable modules with the package that ships
// each and where they are enabled, the modules compiled in, its installed packages and the
// packages apt offers for it; read by one unprivileged script.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::runtimes {

struct PhpModuleInfo {
  std::string name;
  std::string package;
  bool cli = false;
  bool fpm = false;
};

struct PhpDetail {
  std::string line;
  std::vector<std::string> sapis;
  std::vector<PhpModuleInfo> modules;
  std::vector<std::string> builtin;
  std::vector<std::string> installed;
  std::vector<std::pair<std::string, std::string>> packages;
  bool complete = false;
};

extern const std::string_view kPhpDetailScript;
// "sh -c '...'" for a line that passed PHP_LINE_PATTERN.
std::string php_detail_command(std::string_view line);
PhpDetail php_detail_parse(std::string_view line, std::string_view stdout_text);
json::Document to_json(const PhpDetail& detail);

}  // namespace quarn::runtimes
