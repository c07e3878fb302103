#include "app/commands/quick.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/tasks.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/quick/cleanup.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/maintenance.hpp"
#include "core/modules/quick/report.hpp"
#include "core/modules/quick/state.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::app {

using namespace std::chrono_literals;

// Kept alive by the caller: call.
runtime::Task<std::expected<store::Server, std::string>> quick_server(ipc::Call& call,
                                                                      std::string id,
                                                                      bool needs_root) {
  auto server = app_state_server_by_id(app_state(call), id);
  if (!server) co_return std::unexpected(server.error());
  if (needs_root) {
    auto refusing = quick::quick_session_root(session_pool(call), *server);
    if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  }
  co_return *server;
}

// Kept alive by the caller: call.
runtime::Task<ipc::CommandReply> quick_root_run(ipc::Call& call, store::Server server,
                                                std::string command, std::chrono::seconds limit) {
  auto running = quick::quick_run(session_pool(call), std::move(server), std::move(command), limit,
                                  true);
  const auto out = co_await std::move(running);
  if (out.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(out));
  co_return nullptr;
}

// Kept alive by the caller: call.
runtime::Task<ipc::CommandReply> quick_root_change(ipc::Call& call, std::string id,
                                                   std::string command,
                                                   std::chrono::seconds limit) {
  auto server = app_state_server_by_id(app_state(call), id);
  if (!server) co_return std::unexpected(server.error());
  auto changing =
      quick::root_change(session_pool(call), std::move(*server), std::move(command), limit);
  auto changed = co_await std::move(changing);
  if (!changed) co_return std::unexpected(changed.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> quick_state(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto& sessions = session_pool(call);
  auto asking = quick::quick_session(sessions, *server);
  const bool privileged = co_await std::move(asking);
  auto first = quick::quick_run(sessions, *server, std::string(quick::kQuickStateScript), 40s,
                                privileged);
  auto out = co_await std::move(first);
  ipc::Json note = nullptr;
  if (privileged &&
      (out.exit_code != 0 || out.stdout_text.find("END|1") == std::string::npos)) {
    note = quick::administrator_note(ssh::exec_output_error_text(out));
    auto second = quick::quick_run(sessions, *server, std::string(quick::kQuickStateScript), 40s,
                                   false);
    out = co_await std::move(second);
  }
  const auto state = quick::parse_quick_state(out.stdout_text);
  if (!state.complete) co_return std::unexpected(ssh::exec_output_error_text(out));
  ipc::Json reply = ipc::Json::object();
  reply["state"] = quick::to_json(state);
  reply["canSudo"] = privileged;
  reply["note"] = std::move(note);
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
  auto& sessions = session_pool(call);
  auto asking = quick::quick_session(sessions, *server);
  const bool privileged = co_await std::move(asking);
  auto running = quick::quick_run(sessions, *server, std::string(quick::kQuickReportScript), 60s,
                                  privileged);
  const auto out = co_await std::move(running);
  if (quick::trim(out.stdout_text).empty())
    co_return std::unexpected(ssh::exec_output_error_text(out));
  if (auto written = quick::write_report_file(*path, out.stdout_text); !written)
    co_return std::unexpected(written.error());
  co_return nullptr;
}

runtime::Task<ipc::CommandReply> quick_cleanup_scan(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto days = args.u32("tmpDays");
  if (!days) co_return std::unexpected(days.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto& sessions = session_pool(call);
  auto asking = quick::quick_session(sessions, *server);
  const bool privileged = co_await std::move(asking);
  auto running = quick::quick_run(sessions, *server, quick::cleanup_scan_script(*days), 120s,
                                  privileged);
  const auto out = co_await std::move(running);
  if (out.exit_code != 0 || out.stdout_text.find("END|1") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  auto scan = quick::parse_cleanup_scan(out.stdout_text, *days);
  auto& quick_state = call.app.services.quick;
  {
    std::lock_guard lock(quick_state.scans_mutex);
    quick_state.cleanup_scans.insert_or_assign(*id, scan);
  }
  co_return quick::to_json(scan);
}

runtime::Task<ipc::CommandReply> quick_cleanup_run(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto selection = args.record<quick::CleanupSelection>("selection", [](const json::Document& v) {
    return quick::cleanup_selection_from_json(v);
  });
  if (!selection) co_return std::unexpected(selection.error());
  auto finding = quick_server(call, *id, true);
  auto server = co_await std::move(finding);
  if (!server) co_return std::unexpected(server.error());
  std::optional<quick::CleanupScan> scan;
  {
    auto& quick_state = call.app.services.quick;
    std::lock_guard lock(quick_state.scans_mutex);
    if (auto found = quick_state.cleanup_scans.find(*id); found != quick_state.cleanup_scans.end())
      scan = found->second;
  }
  if (!scan) co_return std::unexpected("Scan the server first.");
  auto script = quick::cleanup_script(*selection, *scan);
  if (!script) co_return std::unexpected(script.error());
  auto starting = start_task_reply(call.app, *id, "Disk cleanup", "Cleanup", std::move(*script),
                                   true);
  co_return co_await std::move(starting);
}

}  // namespace quarn::app
