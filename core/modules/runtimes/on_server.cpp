/*
 * Coroutines that turn one request into a command line, run it through the session manager and
 * turn its output into a value or an error text. Where an argument needs checking, the check or
 * the command builder comes first, then the server lookup is unwrapped, then the command runs.
 * What counts as success differs by operation: the exit status, a completeness mark in the output,
 * both, or just what the output holds. No state is kept between calls.
 */
#include "core/modules/runtimes/on_server.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>

#include "core/modules/runtimes/frame.hpp"
#include "core/modules/runtimes/npm_globals.hpp"
#include "core/modules/runtimes/nvm.hpp"
#include "core/ssh/login_privilege.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/text/fill.hpp"

namespace quarn::runtimes {

using namespace std::chrono_literals;

runtime::Task<std::expected<RuntimeScan, std::string>> scan_runtimes(ssh::SessionManager& sessions,
                                                                     store::Server server) {
  using namespace asio::experimental::awaitable_operators;
  // An asio awaitable does not start until it is awaited, so this only prepares the scan. The
  // server is passed without a move because the privilege probe below needs it too.
  auto probing =
      ssh::session_manager_run(sessions, server, runtime_scan_command(), std::nullopt, 45s, false,
                               ssh::kScriptOutputBound);
  auto asking = ssh::session_manager_can_sudo(sessions, server);
  auto both = std::move(probing) && std::move(asking);
  // The && waits for both operands and yields their results in operand order, so the scan's output
  // must stay on the left to land in `out`.
  auto [out, sudo] = co_await std::move(both);
  // A probe that gave no answer counts as no sudo; it does not fail the scan.
  const bool can_sudo = sudo.value_or(false);
  auto scan = parse_runtime_scan(ssh::lossy_utf8_text(out.stdout_text));
  // Both signs are needed: output that stops early would otherwise pass for a server with fewer
  // runtimes than it has.
  if (out.exit_code != 0 || !scan.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  std::string machine = scan.host.machine;
  // Only A to Z change, whatever the locale, and only in this copy: "AARCH64" becomes "aarch64",
  // while scan.host.machine keeps the reported spelling.
  for (char& c : machine)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The architecture names depend on the machine, the C library and AVX2 together, so they are
  // worked out after the whole scan is parsed.
  scan.arch = vendor_arch_names(machine, scan.host.musl, scan.host.avx2);
  scan.can_sudo = can_sudo;
  co_return scan;
}

// The architecture goes to the parser and not into the command, so the server runs the same
// command for a kind whatever `arch` holds. Success rests on the exit status alone, and a failure
// names the kind, as in "Could not fetch the Go release list on the server: ...".
runtime::Task<std::expected<AvailableVersions, std::string>> available_releases(
    ssh::SessionManager& sessions, store::Server server, RuntimeKind kind,
    std::optional<std::string> arch) {
  auto running = ssh::session_manager_run(sessions, std::move(server), available_command(kind),
                                          std::nullopt, 60s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0)
    co_return std::unexpected(text::fill("Could not fetch the {} release list on the server: {}",
                                         kind_display_name(kind),
                                         ssh::exec_output_error_text(out)));
  co_return parse_available(kind, ssh::lossy_utf8_text(out.stdout_text), arch);
}

runtime::Task<std::expected<PhpOverview, std::string>> read_php_overview(
    ssh::SessionManager& sessions, store::Server server) {
  auto running = ssh::session_manager_run(sessions, std::move(server), php_overview_command(),
                                          std::nullopt, 45s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  auto overview = php_overview_parse(ssh::lossy_utf8_text(out.stdout_text));
  // The parsed overview is handed on only when the run ended with 0 and the parser saw it
  // complete; a partial one becomes an error.
  if (out.exit_code != 0 || !overview.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return overview;
}

runtime::Task<std::expected<std::string, std::string>> list_npm_globals(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string bin_dir) {
  // check_bin_dir answers with a text when it refuses, so here a value means failure, the reverse
  // of the std::expected checks elsewhere.
  if (auto refused = check_bin_dir(bin_dir)) co_return std::unexpected(*refused);
  if (!found) co_return std::unexpected(found.error());
  auto running = ssh::session_manager_run(sessions, std::move(*found), npm_globals_command(bin_dir),
                                          std::nullopt, 40s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  std::string text = ssh::lossy_utf8_text(out.stdout_text);
  // The exit status is left out on purpose of the result: npm ls can end non-zero over a
  // dependency problem and still print a usable listing. Only a refused folder or a missing server
  // comes back as an error.
  if (text.empty()) co_return ssh::exec_output_error_text(out);
  co_return text;
}

runtime::Task<std::expected<void, std::string>> set_nvm_default(ssh::SessionManager& sessions,
                                                                store::ServerLookup found,
                                                                std::string version) {
  if (auto refused = check_nvm_version(version)) co_return std::unexpected(*refused);
  if (!found) co_return std::unexpected(found.error());
  auto running = ssh::session_manager_run(
      sessions, std::move(*found), nvm_set_default_command(version), std::nullopt, 30s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  // runtimes_error_text takes the last non-blank line, which suits a script that ends with its own
  // sentence.
  if (out.exit_code != 0) co_return std::unexpected(runtimes_error_text(out));
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<std::string, std::string>> set_runtime_default(
    ssh::SessionManager& sessions, store::ServerLookup found, RuntimeKind kind, std::string path,
    std::string bin_dir, std::string version) {
  // The builder checks all the arguments and picks the link or unlink script, so `*command` may be
  // read only after the test below. The answer is then built from the version and what the script
  // printed.
  auto command = set_default_command(kind, path, bin_dir, version);
  if (!command) co_return std::unexpected(command.error());
  if (!found) co_return std::unexpected(found.error());
  auto running =
      ssh::session_manager_run(sessions, std::move(*found), *command, std::nullopt, 30s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(runtimes_error_text(out));
  co_return set_default_answer(kind, version, ssh::lossy_utf8_text(out.stdout_text));
}

runtime::Task<std::expected<std::vector<RuntimeRef>, std::string>> find_runtime_refs(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string old_path) {
  auto command = refs_find_command(old_path);
  if (!command) co_return std::unexpected(command.error());
  if (!found) co_return std::unexpected(found.error());
  auto running =
      ssh::session_manager_run(sessions, std::move(*found), *command, std::nullopt, 30s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  const std::string text = ssh::lossy_utf8_text(out.stdout_text);
  // The end record decides here, not the exit status. It tells an empty list, meaning nothing
  // names the old folder, from a search that broke off.
  if (!ran_to_end(text))
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return parse_refs_find(text);
}

runtime::Task<std::expected<RefsRewriteResult, std::string>> rewrite_runtime_refs(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string old_path,
    std::string new_path, std::vector<std::string> files, std::vector<std::string> cron_users) {
  auto command = refs_rewrite_command(old_path, new_path, files, cron_users);
  if (!command) co_return std::unexpected(command.error());
  if (!found) co_return std::unexpected(found.error());
  auto running =
      ssh::session_manager_run(sessions, std::move(*found), *command, std::nullopt, 60s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  auto result = parse_refs_rewrite(ssh::lossy_utf8_text(out.stdout_text));
  // The result is judged by its records alone. Two files changed and one failed is still a result,
  // so the caller can show both lists; a run that reports neither a change nor a failure is an
  // error.
  if (result.changed.empty() && result.failed.empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return result;
}

runtime::Task<std::expected<std::string, std::string>> restart_runtime_unit(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string unit) {
  auto command = restart_unit_command(unit);
  if (!command) co_return std::unexpected(command.error());
  if (!found) co_return std::unexpected(found.error());
  auto running =
      ssh::session_manager_run(sessions, std::move(*found), *command, std::nullopt, 60s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(runtimes_error_text(out));
  std::string text = ssh::lossy_utf8_text(out.stdout_text);
  const auto first = text.find_first_not_of(" \t\r\n");
  // A restart that prints nothing is a success with an empty answer. Leaving here also keeps npos
  // out of substr, which would throw.
  if (first == std::string::npos) co_return std::string();
  // The last position is inclusive, hence the + 1: for " active\n" first is 1 and the last is 6,
  // which gives 6 characters.
  co_return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace quarn::runtimes
