#pragma once
// The users feature's work on a server: running its scripts on the pooled session, loading the
// directory with the own login, applying a change and creating an account.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "core/modules/users/change.hpp"
#include "core/modules/users/create_user.hpp"
#include "core/modules/users/identity.hpp"
#include "core/modules/users/overview.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::users {

runtime::Task<ssh::ExecOutput> users_run_script(ssh::SessionManager& sessions, store::Server server,
                                                std::string command, std::chrono::seconds limit,
                                                std::optional<std::string> stdin_bytes, bool sudo);

using LoadedDirectory = std::pair<UserDirectory, LoginIdentity>;

// The overview (as root) and the identity probe (as the login), run together.
runtime::Task<std::expected<LoadedDirectory, std::string>> load_users_directory(
    ssh::SessionManager& sessions, store::Server server);

// Checks the change against a fresh directory, runs its commands and answers its sentence.
runtime::Task<std::expected<std::string, std::string>> apply_user_change(
    ssh::SessionManager& sessions, store::Server server, Change change);

// Creates the account; the later steps' failures come back as warnings.
runtime::Task<std::expected<std::vector<std::string>, std::string>> create_user(
    ssh::SessionManager& sessions, store::Server server, NewUser user);

}  // namespace quarn::users
