/*
 * Answers requests about the processes, services and listening ports of one server. A handler
 * reads its arguments in order and returns the first error, finds the server by id in the app
 * state, passes the session pool and the server to an operation in processes, and awaits it.
 * Results go back as JSON and failures as the error of the reply. Nothing is stored here between
 * calls.
 */
#include "app/commands/processes.hpp"

#include "app/commands/library_state.hpp"
#include "app/state/streams.hpp"
#include "core/modules/processes/operations.hpp"

namespace quarn::app {

// The CPU samples handed over live in the app state, not in this call, so they outlast the reply
// and the same store serves whichever server is asked for.
runtime::Task<ipc::CommandReply> processes_list(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // The server is moved out of its result here, so it must not be read after this statement.
  auto listing = processes::list_processes(session_pool(call), std::move(*server),
                                           app_state(call).process_cpu_samples);
  auto list = co_await std::move(listing);
  if (!list) co_return std::unexpected(list.error());
  co_return processes::to_json(*list);
}

runtime::Task<ipc::CommandReply> process_detail(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto pid = args.i64("pid");
  if (!pid) co_return std::unexpected(pid.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto reading =
      processes::read_process_detail(session_pool(call), std::move(*server), *pid, *user);
  auto detail = co_await std::move(reading);
  if (!detail) co_return std::unexpected(detail.error());
  co_return processes::to_json(*detail);
}

// Reads all six arguments before the server is looked up, so a malformed request fails early. A
// pid alone can come to mean another process once the first has ended; the start ticks, user and
// name travel with it to signal_process.
runtime::Task<ipc::CommandReply> process_signal(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto pid = args.i64("pid");
  if (!pid) co_return std::unexpected(pid.error());
  auto start_ticks = args.text("startTicks");
  if (!start_ticks) co_return std::unexpected(start_ticks.error());
  auto user = args.text("user");
  if (!user) co_return std::unexpected(user.error());
  auto name = args.text("name");
  if (!name) co_return std::unexpected(name.error());
  // The return type is spelled out because the branches return different types, from which a
  // lambda cannot deduce one.
  auto signal = args.record<processes::ProcessSignal>(
      "signal", [](const json::Document& v) -> std::expected<processes::ProcessSignal, std::string> {
        // The type is tested first because get throws on a JSON value that is not a string. A
        // number such as 9 therefore gives an invalid type error and never reaches the parser.
        if (!v.is_string()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) +
                                                   ", expected a string");
        return processes::parse_process_signal(v.get<std::string>());
      });
  if (!signal) co_return std::unexpected(signal.error());
  // The lookup result goes in unchecked, error included, so a failed lookup is not answered here;
  // signal_process receives it, and what it reports comes back through outcome.
  auto signalling =
      processes::signal_process(session_pool(call), app_state_server_by_id(app_state(call), *id),
                                *pid, *start_ticks, *signal, *user, *name);
  auto outcome = co_await std::move(signalling);
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return processes::to_json(*outcome);
}

runtime::Task<ipc::CommandReply> services_list(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto listing = processes::list_services(session_pool(call), std::move(*server));
  auto reply = co_await std::move(listing);
  if (!reply) co_return std::unexpected(reply.error());
  co_return processes::to_json(*reply);
}

runtime::Task<ipc::CommandReply> service_inspect(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto unit = args.text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto inspecting = processes::inspect_service(session_pool(call), std::move(*server), *unit);
  auto report = co_await std::move(inspecting);
  if (!report) co_return std::unexpected(report.error());
  // The reply is assembled by hand with two keys; both values are moved out of the report, which
  // is not used afterwards.
  ipc::Json reply = ipc::Json::object();
  reply["status"] = std::move(report->status);
  reply["logs"] = std::move(report->logs);
  co_return reply;
}

runtime::Task<ipc::CommandReply> service_action(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto unit = args.text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto action = args.record<processes::ServiceAction>(
      "action", [](const json::Document& v) -> std::expected<processes::ServiceAction, std::string> {
        if (!v.is_string()) return std::unexpected("invalid type: " + ipc::unexpected_json(v) +
                                                   ", expected a string");
        return processes::parse_service_action(v.get<std::string>());
      });
  if (!action) co_return std::unexpected(action.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto acting = processes::act_on_service(session_pool(call), std::move(*server), *unit, *action);
  auto outcome = co_await std::move(acting);
  if (!outcome) co_return std::unexpected(outcome.error());
  // Failure has two levels: outcome can hold an error, or it can hold a result whose ok is false.
  // In the second case the message becomes the error, as a JSON string, so a successful reply
  // means that ok was true.
  if (!outcome->ok) co_return std::unexpected(ipc::Json(std::move(outcome->message)));
  co_return processes::to_json(*outcome);
}

runtime::Task<ipc::CommandReply> service_follow(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) co_return std::unexpected(id.error());
  auto unit = args.text("unit");
  if (!unit) co_return std::unexpected(unit.error());
  auto channel = args.channel("onEvent");
  if (!channel) co_return std::unexpected(channel.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  // This command does not use the channel itself; it binds it with the id into the starter and
  // answers with the value follow_service yields. The id stays valid after the server is moved,
  // being a separate variable.
  auto starting = processes::follow_service(session_pool(call), std::move(*server),
                                            stream_starter(call.app, *id, *channel), *unit);
  auto stream = co_await std::move(starting);
  if (!stream) co_return std::unexpected(stream.error());
  co_return *stream;
}

runtime::Task<ipc::CommandReply> ports_list(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto listing = processes::list_ports(session_pool(call), std::move(*server));
  auto reply = co_await std::move(listing);
  if (!reply) co_return std::unexpected(reply.error());
  co_return processes::to_json(*reply);
}

runtime::Task<ipc::CommandReply> install_ss(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto installing = processes::install_ss(session_pool(call), std::move(*server));
  auto installed = co_await std::move(installing);
  if (!installed) co_return std::unexpected(installed.error());
  // Success carries no data, so the reply is JSON null.
  co_return nullptr;
}

}  // namespace quarn::app
