#pragma once
// A new account as the create form sends it, and the one script that creates it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::users {

struct NewUser {
  std::string name;
  std::string full_name;
  std::string shell;
  bool create_home = false;
  std::optional<std::string> password;
  std::string keys;
  bool admin = false;
  std::vector<std::string> groups;
};

std::expected<NewUser, std::string> new_user_from_json(const json::Document& value);

std::string build_create_user_script(std::string_view name, std::string_view full_name,
                                     std::string_view shell, bool create_home,
                                     const std::vector<std::string>& groups);

struct CreatePlan {
  std::string script;
  std::vector<std::string> key_lines;
  std::vector<std::string> groups;
};

// Checks the record against the server's accounts, groups and admin groups and gives what to
// run, or the first refusal. Runs nothing.
std::expected<CreatePlan, std::string> plan_create_user(const NewUser& user,
                                                        const std::vector<std::string>& existing,
                                                        const std::vector<std::string>& groups,
                                                        const std::vector<std::string>& admin_groups);

}  // namespace quarn::users
