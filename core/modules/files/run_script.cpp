/*
 * Awaits one script run on the session manager and turns any exit code but 0 into an error, so
 * callers get output only from a script that succeeded; the text-only form goes through the
 * whole-output form and shares that rule.
 */
#include "core/modules/files/run_script.hpp"

#include "core/ssh/script_text.hpp"

namespace quarn::files {

// Kept alive by the caller: sessions, which is held by reference across the wait.
runtime::Task<std::expected<std::string, std::string>> run_files_script(
    ssh::SessionManager& sessions, store::Server server, std::string script, bool sudo,
    std::chrono::seconds limit, std::optional<std::string> stdin_bytes) {
  auto run = run_files_script_output(sessions, std::move(server), std::move(script), sudo, limit,
                                     std::move(stdin_bytes));
  auto out = co_await std::move(run);
  if (!out) co_return std::unexpected(std::move(out.error()));
  co_return std::move(out->stdout_text);
}

runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_files_script_output(
    ssh::SessionManager& sessions, store::Server server, std::string script, bool sudo,
    std::chrono::seconds limit, std::optional<std::string> stdin_bytes) {
  auto run = ssh::session_manager_run(sessions, std::move(server), std::move(script),
                                      std::move(stdin_bytes), limit, sudo);
  ssh::ExecOutput out = co_await std::move(run);
  // A save script that ends with exit 9 because the file changed becomes an error here, even if it
  // printed something.
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return std::move(out);
}

}  // namespace quarn::files
