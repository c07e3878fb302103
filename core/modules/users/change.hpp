#pragma once
// One typed change to an account, a group or a login session, as the users page sends it, and
// the plan of remote commands that carries it out after the checks against the server's
// current directory.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/users/overview.hpp"

namespace quarn::users {

namespace change {
struct SetFullName { std::string user, full_name; };
struct SetShell { std::string user, shell; };
struct SetPassword { std::string user, password; };
struct AddToGroup { std::string user, group; };
struct RemoveFromGroup { std::string user, group; };
struct MakeAdmin { std::string user; };
struct RemoveAdmin { std::string user; };
struct KeyOnly { std::string user; bool on = false; };
struct Account { std::string user; bool enabled = false; };
struct AddKeys { std::string user, pasted; };
struct RemoveKey { std::string user, raw; std::uint32_t key_count = 0; };
struct Delete { std::string user; bool remove_home = false, kill_processes = false; };
struct CreateGroup { std::string name; };
struct DeleteGroup { std::string name; };
struct EndSession { std::string session_id, tty; std::optional<std::int64_t> leader; };
struct AddNopasswd { std::string user; };
struct RemoveNopasswd { std::string path; };
}  // namespace change

using Change = std::variant<change::SetFullName, change::SetShell, change::SetPassword,
                            change::AddToGroup, change::RemoveFromGroup, change::MakeAdmin,
                            change::RemoveAdmin, change::KeyOnly, change::Account,
                            change::AddKeys, change::RemoveKey, change::Delete,
                            change::CreateGroup, change::DeleteGroup, change::EndSession,
                            change::AddNopasswd, change::RemoveNopasswd>;

// Reads the object tagged by "kind" (or the array form: the kind, then the fields in order).
std::expected<Change, std::string> change_from_json(const json::Document& value);

struct ChangePlan {
  std::vector<std::string> commands;
  std::string message;
  std::optional<std::string> stdin_text;
  std::optional<std::string> marker;
};

// Checks the change against the directory and the own login name ("" switches the own-account
// guards off) and gives its commands, or the first refusal. Runs nothing.
std::expected<ChangePlan, std::string> build_change_plan(const Change& change,
                                                         const UserDirectory& directory,
                                                         std::string_view own_login);

// The answer of an AddKeys change from the collected output of its command.
std::string keys_added_sentence(std::string_view output, std::string_view user);

// The variants that write or remove sudo rule files, after which the session's cached
// privilege level is stale.
bool changes_sudo_rules(const Change& change);

std::expected<UserAccount, std::string> find_account(const std::vector<UserAccount>& users,
                                                     std::string_view name);
const UserAccount* account_by_name(const std::vector<UserAccount>& users, std::string_view name);
bool has_other_admin_source(const UserAccount& account, std::string_view group);

std::string usermod_comment_script(std::string_view full_name, std::string_view user);
std::string usermod_shell_script(std::string_view shell, std::string_view user);
std::string group_add_member_script(std::string_view user, std::string_view group);
std::string group_remove_member_script(std::string_view user, std::string_view group);
std::string password_lock_script(std::string_view user);
std::string password_unlock_script(std::string_view user);
std::string account_expire_script(std::string_view user);
std::string account_unexpire_script(std::string_view user);
std::string group_create_script(std::string_view group);
std::string group_delete_script(std::string_view group);
// Prints how many processes the user runs (every kind of server: read from /proc); prints
// nothing for a user that does not exist.
std::string process_count_script(std::string_view user);
// With kill_processes, the user's processes are ended first, waiting up to about 10 s for them
// to go.
std::string user_delete_script(std::string_view user, bool remove_home, bool kill_processes);
std::vector<std::string> group_removal_scripts(std::string_view user,
                                               const std::vector<std::string>& groups);
std::string key_removal_script(std::string_view user);
std::string end_session_script(std::string_view session_id, std::string_view tty,
                               std::optional<std::int64_t> leader);

inline constexpr std::string_view kChpasswdCommand =
    R"(PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"; export PATH; chpasswd)";

}  // namespace quarn::users
