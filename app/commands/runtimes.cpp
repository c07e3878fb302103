#include "app/commands/runtimes.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/runtimes/available.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/modules/runtimes/npm_globals.hpp"
#include "core/modules/runtimes/nvm.hpp"
#include "core/modules/runtimes/php_overview.hpp"
#include "core/modules/runtimes/scan.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

runtime::Task<ipc::CommandReply> rt_scan(ipc::Call& call) {
  using namespace asio::experimental::awaitable_operators;
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto& sessions = session_pool(call);
  auto probing = quick::quick_run(sessions, *server, runtimes::runtime_scan_command(), 45s, false);
  auto asking = quick::quick_session(sessions, *server);
  auto both = std::move(probing) && std::move(asking);
  auto [out, can_sudo] = co_await std::move(both);
  auto scan = runtimes::parse_runtime_scan(ssh::lossy_utf8_text(out.stdout_text));
  if (out.exit_code != 0 || !scan.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  std::string machine = scan.host.machine;
  for (char& c : machine)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  scan.arch = runtimes::vendor_arch_names(machine, scan.host.musl, scan.host.avx2);
  scan.can_sudo = can_sudo;
  co_return runtimes::to_json(scan);
}

runtime::Task<ipc::CommandReply> rt_available(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto kind = runtime_kind_arg(args);
  if (!kind) co_return std::unexpected(kind.error());
  auto arch = args.optional_text("arch");
  if (!arch) co_return std::unexpected(arch.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server),
                                  runtimes::available_command(*kind), 60s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0)
    co_return std::unexpected(text::fill("Could not fetch the {} release list on the server: {}",
                                         runtimes::kind_display_name(*kind),
                                         ssh::exec_output_error_text(out)));
  auto available =
      runtimes::parse_available(*kind, ssh::lossy_utf8_text(out.stdout_text), *arch);
  if (!available) co_return std::unexpected(available.error());
  co_return runtimes::to_json(*available);
}

runtime::Task<ipc::CommandReply> rt_php_overview(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server),
                                  runtimes::php_overview_command(), 45s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  auto overview = runtimes::php_overview_parse(ssh::lossy_utf8_text(out.stdout_text));
  if (out.exit_code != 0 || !overview.complete)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return runtimes::to_json(overview);
}

runtime::Task<ipc::CommandReply> rt_npm_globals(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto bin_dir = args.text("binDir");
  if (!bin_dir) co_return std::unexpected(bin_dir.error());
  if (auto refused = runtimes::check_bin_dir(*bin_dir)) co_return std::unexpected(*refused);
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server),
                                  runtimes::npm_globals_command(*bin_dir), 40s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  const std::string text = ssh::lossy_utf8_text(out.stdout_text);
  co_return text.empty() ? ssh::exec_output_error_text(out) : text;
}

runtime::Task<ipc::CommandReply> rt_nvm_install(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  auto make_default = args.boolean("makeDefault");
  if (!make_default) co_return std::unexpected(make_default.error());
  auto title = args.optional_text("title");
  if (!title) co_return std::unexpected(title.error());
  if (auto refused = runtimes::check_nvm_version(*version)) co_return std::unexpected(*refused);
  auto starting =
      start_task_reply(call.app, *id, title->value_or("nvm install " + *version), "Runtime install",
                       runtimes::nvm_install_command(*version, *make_default), false);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> rt_nvm_install_self(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto command = runtimes::nvm_install_self_command(runtimes::nvm_install_script_url(),
                                                    runtimes::nvm_install_script_sha256());
  if (!command) co_return std::unexpected(command.error());
  auto starting = start_task_reply(
      call.app, *id, text::fill("Install nvm {} for {}", runtimes::NVM_VERSION, server->username),
      "Runtime install", std::move(*command), false);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> rt_nvm_uninstall(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  if (auto refused = runtimes::check_nvm_version(*version)) co_return std::unexpected(*refused);
  auto starting = start_task_reply(call.app, *id, "nvm uninstall " + *version, "Runtime removal",
                                   runtimes::nvm_uninstall_command(*version), false);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> rt_nvm_set_default(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto version = args.text("version");
  if (!version) co_return std::unexpected(version.error());
  if (auto refused = runtimes::check_nvm_version(*version)) co_return std::unexpected(*refused);
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server),
                                  runtimes::nvm_set_default_command(*version), 30s, false);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(runtimes::runtimes_error_text(out));
  co_return nullptr;
}

}  // namespace quarn::app
