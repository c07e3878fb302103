/*
 * Reads a server's facts, live metrics and services through the session pool and returns them as
 * JSON. Metrics also leave a trace: the latest reading is written into the saved server, and CPU
 * samples are kept in the application state between calls.
 */
#include "app/commands/overview.hpp"

#include "app/commands/library_state.hpp"
#include "core/modules/overview/flows.hpp"
#include "core/modules/overview/overview.hpp"

#include <algorithm>

namespace quarn::app {

namespace {

// Joins two failures in one result: a bad "id" argument and an id that no saved server has.
std::expected<store::Server, std::string> server_arg(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  return app_state_server_by_id(app_state(call), *id);
}

ipc::CommandReply document_reply(std::expected<json::Document, std::string> reply) {
  if (!reply) return std::unexpected(reply.error());
  return std::move(*reply);
}

void store_live_metrics(AppState& state, const std::string& id,
                        const overview::OverviewMetrics& metrics) {
  state.change_servers([&](std::vector<store::Server>& library) {
    auto found = std::ranges::find(library, id, &store::Server::id);
    // The server may have been deleted while its metrics were being read; the reading is then
    // dropped and no entry is added.
    if (found == library.end()) return;
    auto& stored = found->metrics;
    // A reading without a CPU percentage keeps the last stored one, while the other fields are
    // always overwritten.
    if (metrics.cpu_percent) stored.cpu_usage_percent = *metrics.cpu_percent;
    stored.cpu_cores = metrics.cores;
    // Decimal gigabytes: 8,000,000,000 gives 8.0, and 8 GiB (8,589,934,592) gives about 8.59.
    stored.memory_used_gb = metrics.mem_used / 1e9;
    stored.memory_total_gb = metrics.mem_total / 1e9;
    stored.uptime_string = overview::format_duration_short(metrics.uptime);
  });
}

}  // namespace

runtime::Task<ipc::CommandReply> overview_info(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  auto reading = overview::read_overview_info(session_pool(call), std::move(*server));
  auto reply = co_await std::move(reading);
  co_return document_reply(std::move(reply));
}

runtime::Task<ipc::CommandReply> overview_metrics(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  // Copied first, because the server is moved into the reading and the id is needed again
  // afterwards.
  const std::string id = server->id;
  AppState& state = app_state(call);
  auto reading = overview::read_overview_metrics(
      session_pool(call), std::move(*server),
      overview::CpuCounters{state.cpu_samples_mutex, state.cpu_samples});
  auto metrics = co_await std::move(reading);
  if (!metrics) co_return std::unexpected(metrics.error());
  // Runs only after a successful reading, so a failed one leaves the stored metrics as they were.
  store_live_metrics(state, id, *metrics);
  ipc::Json reply = overview::overview_metrics_json(*metrics);
  co_return reply;
}

runtime::Task<ipc::CommandReply> overview_services(ipc::Call& call) {
  auto server = server_arg(call);
  if (!server) co_return std::unexpected(server.error());
  auto reading = overview::read_overview_services(session_pool(call), std::move(*server));
  auto reply = co_await std::move(reading);
  co_return document_reply(std::move(reply));
}

}  // namespace quarn::app
