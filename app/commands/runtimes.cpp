/*
 * Handles requests about language runtimes on a server: scans and listings that wait for an
 * answer, and changes made through nvm. Installing and removing build a shell command and pass it
 * to start_task_reply, whose reply is returned as is, while setting the default version is awaited
 * directly. The readers call an operation in runtimes with the session pool and answer with its
 * result.
 */
#include "app/commands/runtimes.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/modules/runtimes/nvm.hpp"
#include "core/modules/runtimes/on_server.hpp"
#include "core/text/fill.hpp"

namespace quarn::app {

runtime::Task<ipc::CommandReply> rt_scan(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto scanning = runtimes::scan_runtimes(session_pool(call), std::move(*server));
  auto scan = co_await std::move(scanning);
  if (!scan) co_return std::unexpected(scan.error());
  co_return runtimes::to_json(*scan);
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
  // A missing arch is not an error: the outer result fails only for a bad argument, and otherwise
  // holds an optional that may be empty, which is passed on as it is.
  auto listing =
      runtimes::available_releases(session_pool(call), std::move(*server), *kind, *arch);
  auto available = co_await std::move(listing);
  if (!available) co_return std::unexpected(available.error());
  co_return runtimes::to_json(*available);
}

runtime::Task<ipc::CommandReply> rt_php_overview(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto reading = runtimes::read_php_overview(session_pool(call), std::move(*server));
  auto overview = co_await std::move(reading);
  if (!overview) co_return std::unexpected(overview.error());
  co_return runtimes::to_json(*overview);
}

runtime::Task<ipc::CommandReply> rt_npm_globals(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto bin_dir = args.text("binDir");
  if (!bin_dir) co_return std::unexpected(bin_dir.error());
  // The lookup result is passed on with any error inside, so an unknown id is reported through
  // text.
  auto listing = runtimes::list_npm_globals(
      session_pool(call), app_state_server_by_id(app_state(call), *id), std::move(*bin_dir));
  auto text = co_await std::move(listing);
  if (!text) co_return std::unexpected(text.error());
  // The reply is the text as received, not parsed into a structure here.
  co_return *text;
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
  // This check works the other way round from the ones above: a value means refusal and holds the
  // message. It must come before the command is built, since the version becomes part of it.
  if (auto refused = runtimes::check_nvm_version(*version)) co_return std::unexpected(*refused);
  // Without a title from the page the task is named after the version, so "20" gives "nvm install
  // 20".
  auto starting =
      start_task_reply(call.app, *id, title->value_or("nvm install " + *version), "Runtime install",
                       runtimes::nvm_install_command(*version, *make_default), false);
  co_return co_await std::move(starting);
}

runtime::Task<ipc::CommandReply> rt_nvm_install_self(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  // The task is started by id, but the server is still looked up here: its username goes into the
  // title, and an unknown id ends the command before anything is built.
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The builder takes the script's address and its SHA-256 and can fail, so its result is checked
  // before the command is moved into the task.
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
  // A refused version stops here, before it enters the uninstall command and the title.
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
  // No task is started for this change: the handler waits for the outcome itself and answers null
  // on success.
  auto switching = runtimes::set_nvm_default(
      session_pool(call), app_state_server_by_id(app_state(call), *id), std::move(*version));
  auto switched = co_await std::move(switching);
  if (!switched) co_return std::unexpected(switched.error());
  co_return nullptr;
}

}  // namespace quarn::app
