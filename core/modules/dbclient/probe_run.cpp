/*
 * Sends the probe script over an SSH session and hands its output to the parser. Both public
 * functions start with the same run: one returns the findings, the other goes on to pick a package
 * and its install command. Nothing is installed here; the command is only returned.
 */
#include "core/modules/dbclient/probe_run.hpp"

#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::dbclient {

namespace {

// The shared pointer is taken by value, so the coroutine's frame keeps the session alive while the
// run uses the reference to it.
runtime::Task<ssh::ExecOutput> run_probe(std::shared_ptr<ssh::Session> session) {
  auto run = ssh::ssh_exec_collect(*session, std::string(db_client_probe_script), std::nullopt,
                                   std::chrono::seconds(25), false, ssh::kScriptOutputBound);
  auto output = co_await std::move(run);
  co_return output;
}

}  // namespace

runtime::Task<std::expected<DbClientProbeInfo, std::string>> probe_db_client(
    std::shared_ptr<ssh::Session> session) {
  auto probing = run_probe(std::move(session));
  const auto output = co_await std::move(probing);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return parse_db_client_probe(output.stdout_text);
}

runtime::Task<std::expected<ClientInstall, std::string>> plan_client_install(
    std::shared_ptr<ssh::Session> session, DbEngine engine) {
  auto probing = run_probe(std::move(session));
  const auto output = co_await std::move(probing);
  const auto info = parse_db_client_probe(output.stdout_text);
  const auto package = db_client_package(info, engine);
  if (!package)
    co_return std::unexpected(std::string("No supported package manager was found on this server."));
  // A package exists only if a package manager was found, so dereferencing package_manager is
  // valid here.
  co_return ClientInstall{*package, client_install_command(*info.package_manager, *package)};
}

}  // namespace quarn::dbclient
