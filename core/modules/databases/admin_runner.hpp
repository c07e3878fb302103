#pragma once
// Running SQL or a mongosh program as an engine's administrator: the command line and standard
// input of each client, and the reading of what it answered. Passwords travel on standard input
// only, never on a command line.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"
#include "core/modules/databases/detection.hpp"
#include "core/modules/databases/engine.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::databases {

struct AdminInvocation {
  std::string command;
  std::string stdin_text;
  std::chrono::seconds limit{30};
  bool sudo = false;
};

struct SignIn {
  std::string user;
  std::string password;
};

struct DbAdminOutput {
  std::string stdout_text;
  json::Document value;  // MongoDB runs only: the value after "@@QUARN_OK "
};

AdminInvocation mysql_admin_invocation(const DbEngineRecord& record, const std::optional<SignIn>& sign_in,
                                       std::string_view script, const std::optional<std::string>& database,
                                       std::chrono::seconds limit, bool force);
AdminInvocation psql_admin_invocation(const DbEngineRecord& record, const std::optional<SignIn>& sign_in,
                                      std::string_view script, const std::optional<std::string>& database,
                                      std::chrono::seconds limit);
// The inner command run by a root shell as the postgres system user (runuser, else su), from /.
std::string as_postgres_user(std::string_view inner);
// The body is one function body; its lines are trimmed and joined with spaces.
std::string mongosh_program(const std::optional<SignIn>& sign_in, std::string_view body);
AdminInvocation mongosh_admin_invocation(const DbEngineRecord& record, const std::optional<SignIn>& sign_in,
                                         std::string_view body, std::chrono::seconds limit);

// Success (the output, with the JSON value for MongoDB) or the failure's message.
std::expected<DbAdminOutput, std::string> read_admin_outcome(DbServerEngine engine,
                                                             const ssh::ExecOutput& output);
// The engine refused the credentials the run used.
bool is_authentication_failure(DbServerEngine engine, std::string_view message);

}  // namespace quarn::databases
