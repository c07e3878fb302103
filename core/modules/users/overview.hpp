#pragma once
// The users overview: one script that collects every account and group of a server with their
// login, password, key, admin and process facts, and the parser of its sections.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::users {

enum class PasswordState { set, locked, none, empty, unknown };

std::string_view password_state_text(PasswordState state);

struct UserAccount {
  std::string name;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string gecos;
  std::string full_name;
  std::string home;
  std::string shell;
  bool can_log_in = true;
  std::string primary_group;
  std::vector<std::string> groups;
  PasswordState password = PasswordState::unknown;
  std::string passwd_status;
  bool account_disabled = false;
  std::uint32_t key_count = 0;
  std::string last_login;
  std::string last_login_from;
  bool never_logged_in = false;
  bool is_admin = false;
  std::vector<std::string> admin_via;
  std::vector<std::string> admin_groups;
  std::vector<std::string> sudo_rules;
  bool limited_sudo = false;
  bool nopasswd = false;
  std::uint32_t process_count = 0;
  bool is_system = false;
};

struct UserGroup {
  std::string name;
  std::uint32_t gid = 0;
  std::vector<std::string> members;
  std::vector<std::string> primary_of;
  bool is_system = false;
};

struct UserDirectory {
  std::vector<UserAccount> users;
  std::vector<UserGroup> groups;
  std::uint32_t uid_min = 1000;
  std::uint32_t gid_min = 1000;
  std::vector<std::string> admin_groups;
  std::vector<std::string> shells;
  bool complete = false;
};

struct LastLoginEntry {
  std::string last_login;
  std::string from;
  bool never = false;
};

std::string users_overview_script();

UserDirectory parse_users_overview(std::string_view output);
// Same, with today's day number for when the output carries none (tests pin it).
UserDirectory parse_users_overview(std::string_view output, std::int64_t fallback_today);

std::map<std::string, LastLoginEntry> parse_lastlog(const std::string* section);

// The rule runs every command: a run-as list, optional tags and the single command ALL.
bool sudo_rule_grants_all(std::string_view rule);

std::vector<std::string> user_all_groups(const UserAccount& account);

json::Document to_json(const UserAccount& account);
json::Document to_json(const UserGroup& group);
json::Document to_json(const UserDirectory& directory);

}  // namespace quarn::users
