// Units and crontabs that name a runtime's install folder: finding, rewriting, restarting.
#include "app/commands/files.hpp"
#include "app/commands/library_state.hpp"
#include "app/commands/runtimes.hpp"
#include "core/modules/runtimes/on_server.hpp"

namespace quarn::app {

// Searches the server for references to oldPath and changes nothing. What it finds is returned as
// JSON, from which a caller can choose what to pass to rt_refs_rewrite.
runtime::Task<ipc::CommandReply> rt_refs_find(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto old_path = args.text("oldPath");
  if (!old_path) co_return std::unexpected(old_path.error());
  auto finding = runtimes::find_runtime_refs(
      session_pool(call), app_state_server_by_id(app_state(call), *id), std::move(*old_path));
  auto refs = co_await std::move(finding);
  if (!refs) co_return std::unexpected(refs.error());
  co_return runtimes::to_json(*refs);
}

// Replaces oldPath by newPath in the files and in the crontabs of the users listed in the call. It
// does no search of its own, so a reference the caller leaves out of both lists is not passed on
// for rewriting.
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
  // Old path comes before new path and files before cron users. Each pair is read the same way, so
  // a swap here could go unnoticed by the compiler and would reverse or misdirect the rewrite.
  auto rewriting = runtimes::rewrite_runtime_refs(
      session_pool(call), app_state_server_by_id(app_state(call), *id), std::move(*old_path),
      std::move(*new_path), std::move(*files), std::move(*users));
  auto result = co_await std::move(rewriting);
  if (!result) co_return std::unexpected(result.error());
  co_return runtimes::to_json(*result);
}

// Restarts a single unit, so several rewritten units take one call each. The reply is the text
// that restart_runtime_unit returns.
runtime::Task<ipc::CommandReply> rt_restart_unit(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto unit = args.text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto restarting = runtimes::restart_runtime_unit(
      session_pool(call), app_state_server_by_id(app_state(call), *id), std::move(*unit));
  auto said = co_await std::move(restarting);
  if (!said) co_return std::unexpected(said.error());
  co_return *said;
}

}  // namespace quarn::app
