// Units and crontabs that name a runtime's install folder: finding, rewriting, restarting.
#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "app/commands/runtimes.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/runtimes/frame.hpp"
#include "core/modules/runtimes/refs.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

runtime::Task<ipc::CommandReply> rt_refs_find(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto old_path = args.text("oldPath");
  if (!old_path) co_return std::unexpected(old_path.error());
  auto command = runtimes::refs_find_command(*old_path);
  if (!command) co_return std::unexpected(command.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server), *command, 30s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  const std::string text = ssh::lossy_utf8_text(out.stdout_text);
  if (text.find("END|ok") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return runtimes::to_json(runtimes::parse_refs_find(text));
}

runtime::Task<ipc::CommandReply> rt_refs_rewrite(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto old_path = args.text("oldPath");
  if (!old_path) co_return std::unexpected(old_path.error());
  auto new_path = args.text("newPath");
  if (!new_path) co_return std::unexpected(new_path.error());
  auto files = text_list_arg(args, "files");
  if (!files) co_return std::unexpected(files.error());
  auto users = text_list_arg(args, "cronUsers");
  if (!users) co_return std::unexpected(users.error());
  auto command = runtimes::refs_rewrite_command(*old_path, *new_path, *files, *users);
  if (!command) co_return std::unexpected(command.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server), *command, 60s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  const auto result = runtimes::parse_refs_rewrite(ssh::lossy_utf8_text(out.stdout_text));
  if (result.changed.empty() && result.failed.empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return runtimes::to_json(result);
}

runtime::Task<ipc::CommandReply> rt_restart_unit(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto unit = args.text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto command = runtimes::restart_unit_command(*unit);
  if (!command) co_return std::unexpected(command.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto running = quick::quick_run(session_pool(call), std::move(*server), *command, 60s, true);
  const ssh::ExecOutput out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(runtimes::runtimes_error_text(out));
  std::string text = ssh::lossy_utf8_text(out.stdout_text);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) co_return std::string();
  co_return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace quarn::app
