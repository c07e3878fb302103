#pragma once
// Whole databases between the desktop and a server: a local SQL file run against a database,
// and a dump of a database saved as a local file. Files travel over SFTP through a private work
// folder under /tmp on the server, removed again on every path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/modules/dbclient/backend/invocation.hpp"
#include "core/modules/dbclient/connection.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::dbclient {

using runtime::Task;

inline constexpr std::string_view work_dir_prefix = "/tmp/quarn-db.";

// A folder made by mktemp under umask 077, so that only the login user can enter it.
Task<std::expected<std::string, std::string>> make_remote_work_dir(std::shared_ptr<ssh::Session> session);
// Removes only a path under the work folder prefix; as root when the login could not.
Task<void> remove_remote_work_dir(std::shared_ptr<ssh::Session> session, std::string path);

struct ImportReply {
  bool ok = false;
  std::vector<std::string> lines;  // at most 3001
};

CliInvocation import_invocation(const DbTarget& target, const std::string& database, std::string_view remote_file);
CliInvocation dump_invocation(const DbTarget& target, const std::string& database, std::string_view dump_file);
// What the client printed, as the reply's lines: the last 3000 at most.
ImportReply import_reply(const ssh::ExecOutput& output, bool as_root);

// A file that fails to run is a reply with ok false, not a failure.
Task<std::expected<ImportReply, std::string>> import_sql_file(DbTarget target, std::string database,
                                                              std::filesystem::path local_file);
// The size of the saved file. The dump is downloaded into a folder beside `local_file` and renamed
// over it, so that a dump that cannot be saved leaves an existing file as it was.
Task<std::expected<std::uintmax_t, std::string>> dump_database(DbTarget target, std::string database,
                                                               std::filesystem::path local_file);

}  // namespace quarn::dbclient
