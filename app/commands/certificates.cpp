#include "app/commands/certificates.hpp"

#include "app/commands/library_state.hpp"
#include "app/commands/webservers.hpp"
#include "app/state/app_state.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/certificates/certificates.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

namespace {

using std::chrono::seconds;

const std::string invalid_name = "Invalid certificate name.";

}  // namespace

runtime::Task<ipc::CommandReply> certs_load(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // Through sudo whenever the login can become root; without, the files it can read.
  auto run = run_web_script(app_state(call), *id, std::string(certificates::cert_list_script()), std::nullopt,
                            seconds(40));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  const auto list = certificates::parse_certificate_list(output->stdout_text);
  if (!list.complete) co_return std::unexpected(ssh::exec_output_error_text(*output));
  co_return certificates::certificate_list_to_json(list);
}

runtime::Task<ipc::CommandReply> certs_renew(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = call.args().optional_text("name");
  if (!name) co_return std::unexpected(name.error());
  if (*name && !certificates::is_valid_cert_name(**name)) co_return std::unexpected(invalid_name);
  const std::string title = *name ? text::fill("Renew certificate {}", **name) : std::string("Renew all certificates");
  auto start =
      start_task_reply(call.app, *id, title, "SSL", certificates::renew_command(*name), true);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> certs_delete(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = call.args().text("name");
  if (!name) co_return std::unexpected(name.error());
  if (!certificates::is_valid_cert_name(*name)) co_return std::unexpected(invalid_name);
  auto start = start_task_reply(call.app, *id, text::fill("Delete certificate {}", *name), "SSL",
                                certificates::delete_command(*name), true);
  co_return co_await std::move(start);
}

runtime::Task<ipc::CommandReply> certs_usage(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto name = call.args().text("name");
  if (!name) co_return std::unexpected(name.error());
  if (!certificates::is_valid_cert_name(*name)) co_return std::unexpected(invalid_name);
  AppState& state = app_state(call);
  auto server = app_state_server_by_id(state, *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = ssh::session_manager_run(*state.sessions, std::move(*server), certificates::cert_usage_script(*name),
                                      std::nullopt, seconds(30), true);
  const ssh::ExecOutput output = co_await std::move(run);
  if (output.stdout_text.find("END|1") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(output));
  co_return certificates::certificate_uses_to_json(certificates::parse_certificate_uses(output.stdout_text));
}

}  // namespace quarn::app
