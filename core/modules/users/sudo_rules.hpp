#pragma once
// Sudo rule files that the application writes (/etc/sudoers.d/quarn-<name>), and the listing of
// every sudoers file of a server with a readable sentence per line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::users {

std::string sudoers_file_path(std::string_view account);
// The account name fits a sudoers rule without quoting.
bool sudoers_name_is_safe(std::string_view account);
std::string sudoers_rule_line(std::string_view account);
// Reads the rule on standard input, checks it with visudo alone and with the whole
// configuration, and puts the earlier file back when the second check fails.
std::string sudoers_install_script(std::string_view path);
std::string sudoers_remove_script(std::string_view path);
// Nothing when the path names a rule file this application wrote, else the refusal.
std::optional<std::string> check_removable_rule_path(std::string_view path);

struct SudoersLine {
  std::string raw;
  std::string readable;
  std::string kind;
};

struct SudoersFile {
  std::string path;
  std::string name;
  std::string mode;
  std::string owner;
  std::vector<SudoersLine> rules;
  bool ignored_by_sudo = false;
  bool managed_by_quarn = false;
};

struct SudoersListing {
  std::vector<SudoersFile> files;
  std::string check;
  bool complete = false;
};

std::string build_sudoers_listing_script();
SudoersListing list_sudoers(std::string_view output);
SudoersLine classify_sudoers_line(std::string_view trimmed);

json::Document to_json(const SudoersListing& listing);

}  // namespace quarn::users
