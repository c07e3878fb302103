/*
 * Reads a server's state and saves its report, each by asking first whether the login can act as
 * root and then running one script with that answer. The state is judged by its parsed text, the
 * report by not being blank. A state run as root that falls short is repeated as the plain login.
 */
#include "core/modules/quick/server_state.hpp"

#include <chrono>

#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/report.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

using namespace std::chrono_literals;

runtime::Task<std::expected<StateReport, std::string>> read_server_state(
    ssh::SessionManager& sessions, store::Server server) {
  auto asking = quick_session(sessions, server);
  const bool privileged = co_await std::move(asking);
  auto first = quick_run(sessions, server, std::string(kQuickStateScript), 40s, privileged);
  auto out = co_await std::move(first);
  std::optional<std::string> note;
  // A run as root that fails or stops short is read again as the login: most values need no root.
  if (privileged && (out.exit_code != 0 || out.stdout_text.find("END|1") == std::string::npos)) {
    // Taken before the second run replaces the output that explains the failure.
    note = administrator_note(ssh::exec_output_error_text(out));
    auto second = quick_run(sessions, server, std::string(kQuickStateScript), 40s, false);
    out = co_await std::move(second);
  }
  auto state = parse_quick_state(out.stdout_text);
  // The parsed text decides here, not the exit status.
  if (!state.complete) co_return std::unexpected(ssh::exec_output_error_text(out));
  // The flag still tells what the login can do, even when the values came from the second run.
  co_return StateReport{std::move(state), privileged, std::move(note)};
}

runtime::Task<std::expected<void, std::string>> save_system_report(ssh::SessionManager& sessions,
                                                                   store::Server server,
                                                                   std::filesystem::path path) {
  auto asking = quick_session(sessions, server);
  const bool privileged = co_await std::move(asking);
  auto running = quick_run(sessions, server, std::string(kQuickReportScript), 60s, privileged);
  const auto out = co_await std::move(running);
  // A non-zero exit with some text still gives a report worth saving.
  if (trim(out.stdout_text).empty()) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return write_report_file(path, out.stdout_text);
}

}  // namespace quarn::quick
