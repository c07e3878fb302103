#pragma once
// Configuration changes made the safe way: a dated backup before the change, the engine's own
// test, a reload only when it passed and the service runs, and the change taken back when the
// test failed; the script pieces, and the reading of their marker lines into one result.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::webservers {

inline constexpr std::string_view web_backup_folder = "/var/backups/quarn/webserver";

struct ApplyResult {
  bool transport_ok = false;
  bool test_ok = false;
  std::string reload;
  bool rolled_back = false;
  std::string backup_path;
  std::string output;
  bool succeeded = false;
  std::string summary;
};

// The engine's configuration test command.
std::string engine_test_command(WebEngine engine, PackageFamily family);
// `qn_apply` [ACTION] and `qn_backup` FILE for the engine and its unit.
std::string apply_shell_functions(const EngineService& service);
// Writes standard input, which must be `text_bytes` long, into `path` (a temporary file beside
// the real file, renamed over it), after a backup of the old content, then tests and reloads.
std::string write_and_apply_script(std::string_view path, const EngineService& service, bool rollback,
                                   bool append, std::string_view before_write, std::size_t text_bytes);
std::string change_and_apply_script(const EngineService& service, std::string_view change, std::string_view undo);
// Puts a backup copy back over `path`, then tests and reloads.
std::string restore_and_apply_script(std::string_view path, std::string_view backup, const EngineService& service);

// Whether `backup` is one of `path`'s own copies in the backup folder.
bool is_backup_of(std::string_view path, std::string_view backup);

ApplyResult parse_apply_output(const ssh::ExecOutput& output);
json::Document apply_result_to_json(const ApplyResult& result);

}  // namespace quarn::webservers
