#include "app/commands/overview.hpp"

#include "app/commands/library_state.hpp"
#include "core/modules/overview/overview.hpp"
#include "core/ssh/script_text.hpp"

#include <algorithm>

namespace quarn::app {

namespace {

// Runs a fixed overview script on the server's session (connecting it when needed). A failed
// connection comes back as an output without "END|1" that carries the connection's message.
// Kept alive by the caller: call, script.
runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_overview_script(
    ipc::Call& call, std::string_view script, std::chrono::seconds limit) {
  auto id = call.args().text("id");
  if (!id) co_return std::unexpected(id.error());
  auto server = app_state_server_by_id(app_state(call), *id);
  if (!server) co_return std::unexpected(server.error());
  auto run = ssh::session_manager_run(session_pool(call), std::move(*server), std::string(script),
                                      std::nullopt, limit, false);
  ssh::ExecOutput output = co_await std::move(run);
  co_return output;
}

bool complete(const ssh::ExecOutput& output) {
  return output.stdout_text.find("END|1") != std::string::npos;
}

void store_live_metrics(AppState& state, const std::string& id,
                        const overview::OverviewMetrics& metrics) {
  state.change_servers([&](std::vector<store::Server>& library) {
    auto found = std::ranges::find(library, id, &store::Server::id);
    if (found == library.end()) return;
    auto& stored = found->metrics;
    if (metrics.cpu_percent) stored.cpu_usage_percent = *metrics.cpu_percent;
    stored.cpu_cores = metrics.cores;
    stored.memory_used_gb = metrics.mem_used / 1e9;
    stored.memory_total_gb = metrics.mem_total / 1e9;
    stored.uptime_string = overview::format_duration_short(metrics.uptime);
  });
}

}  // namespace

runtime::Task<ipc::CommandReply> overview_info(ipc::Call& call) {
  auto run = run_overview_script(call, overview::overview_info_script(), std::chrono::seconds(20));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  if (!complete(*output)) co_return std::unexpected(ssh::exec_output_error_text(*output));
  // Built in named variables: g++ 12 destroys temporaries of a co_return expression twice.
  const auto info = overview::parse_overview_info(output->stdout_text);
  ipc::Json reply = overview::overview_info_json(info);
  co_return reply;
}

runtime::Task<ipc::CommandReply> overview_metrics(ipc::Call& call) {
  auto run =
      run_overview_script(call, overview::overview_metrics_script(), std::chrono::seconds(15));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  if (output->exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(*output));
  const std::string id = call.arguments.value("id", "");
  AppState& state = app_state(call);
  overview::OverviewMetrics metrics;
  {
    std::lock_guard guard(state.cpu_samples_mutex);
    auto& counters = state.cpu_samples[id];
    if (complete(*output)) metrics = overview::parse_overview_metrics(output->stdout_text, counters);
  }
  if (!complete(*output))
    co_return std::unexpected(std::string("The server returned incomplete metrics."));
  store_live_metrics(state, id, metrics);
  ipc::Json reply = overview::overview_metrics_json(metrics);
  co_return reply;
}

runtime::Task<ipc::CommandReply> overview_services(ipc::Call& call) {
  auto run =
      run_overview_script(call, overview::overview_services_script(), std::chrono::seconds(20));
  auto output = co_await std::move(run);
  if (!output) co_return std::unexpected(output.error());
  if (!complete(*output)) co_return std::unexpected(ssh::exec_output_error_text(*output));
  const auto services = overview::parse_overview_services(output->stdout_text);
  ipc::Json reply = overview::overview_services_json(services);
  co_return reply;
}

}  // namespace quarn::app
