/*
 * Serves the state probe, the system report and the disk cleanup, and holds the helper that runs
 * one command as root for other quick commands. A handler validates its arguments, finds the
 * server by id and awaits an operation in quick. The cleanup scan and the cleanup run are separate
 * calls that meet in the cleanup_scans store of the application's services.
 */
#include "app/commands/quick.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/quick/disk_cleanup.hpp"
#include "core/modules/quick/maintenance.hpp"
#include "core/modules/quick/server_state.hpp"

namespace quarn::app {

// Kept alive by the caller: call.
runtime::Task<ipc::CommandReply> quick_root_change(ipc::Call& call, std::string id,
                                                   std::string command,
                                                   std::chrono::seconds limit) {
  // The id, command and limit are taken by value, so the coroutine owns them across the await and
  // a caller may pass temporaries; only the call is borrowed.
  auto server = app_state_server_by_id(app_state(call), id);
  if (!server) co_return std::unexpected(server.error());
  auto changing =
      quick::root_change(session_pool(call), std::move(*server), std::move(command), limit);
  auto changed = co_await std::move(changing);
  co_return ipc::reply_of(changed);
}

runtime::Task<ipc::CommandReply> quick_state(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto reading = quick::read_server_state(session_pool(call), std::move(*server));
  auto report = co_await std::move(reading);
  if (!report) co_return std::unexpected(report.error());
  ipc::Json reply = ipc::Json::object();
  reply["state"] = quick::to_json(report->state);
  reply["canSudo"] = report->can_sudo;
  // The note key is written even when there is no note, as null, so the reply has the same three
  // keys each time.
  reply["note"] = report->note ? ipc::Json(*report->note) : ipc::Json(nullptr);
  co_return reply;
}

runtime::Task<ipc::CommandReply> quick_report(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto saving = quick::save_system_report(session_pool(call), std::move(*server), *path);
  auto saved = co_await std::move(saving);
  co_return ipc::reply_of(saved);
}

runtime::Task<ipc::CommandReply> quick_cleanup_scan(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto days = args.u32("tmpDays");
  if (!days) co_return std::unexpected(days.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The scan gets the shared store as well as the tmpDays value; quick_cleanup_run passes the same
  // store, so it has to belong to the services and not to this call.
  auto scanning = quick::scan_for_cleanup(session_pool(call), std::move(*server),
                                          call.app.services.quick.cleanup_scans, *days);
  auto scan = co_await std::move(scanning);
  if (!scan) co_return std::unexpected(scan.error());
  co_return quick::to_json(*scan);
}

runtime::Task<ipc::CommandReply> quick_cleanup_run(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto selection = args.record<quick::CleanupSelection>("selection", [](const json::Document& v) {
    return quick::cleanup_selection_from_json(v);
  });
  if (!selection) co_return std::unexpected(selection.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The task starter is bound to the id while the server itself is moved in. The reply is made
  // from what start_cleanup yields, be it a task or an error.
  auto starting = quick::start_cleanup(session_pool(call), std::move(*server),
                                       call.app.services.quick.cleanup_scans,
                                       task_starter(call.app, *id), std::move(*selection));
  auto task = co_await std::move(starting);
  co_return ipc::reply_of(task);
}

}  // namespace quarn::app
