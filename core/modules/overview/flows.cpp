#include "core/modules/overview/flows.hpp"

#include <algorithm>

#include "core/ssh/script_text.hpp"
#include "core/text/record.hpp"

namespace quarn::overview {

namespace {

// Runs a fixed overview script on the server's session (connecting it when needed). A failed
// connection comes back as an output without "END|1" that carries the connection's message.
// Kept alive by the caller: script.
runtime::Task<ssh::ExecOutput> run_overview_script(ssh::SessionManager& sessions,
                                                   store::Server server, std::string_view script,
                                                   std::chrono::seconds limit) {
  auto run = ssh::session_manager_run(sessions, std::move(server), std::string(script),
                                      std::nullopt, limit, false, ssh::kScriptOutputBound);
  ssh::ExecOutput output = co_await std::move(run);
  co_return output;
}

// Whole by the script's own last record, never by text inside another line.
bool complete(const ssh::ExecOutput& output) {
  const auto ends = text::read_records(output.stdout_text, "END", "p").rows;
  return std::ranges::find(ends, std::vector<std::string>{"1"}) != ends.end();
}

}  // namespace

runtime::Task<std::expected<json::Document, std::string>> read_overview_info(
    ssh::SessionManager& sessions, store::Server server) {
  auto run = run_overview_script(sessions, std::move(server), overview_info_script(),
                                 std::chrono::seconds(20));
  auto output = co_await std::move(run);
  if (!complete(output)) co_return std::unexpected(ssh::exec_output_error_text(output));
  // Built in named variables: g++ 12 destroys temporaries of a co_return expression twice.
  const auto info = parse_overview_info(output.stdout_text);
  json::Document reply = overview_info_json(info);
  co_return reply;
}

runtime::Task<std::expected<OverviewMetrics, std::string>> read_overview_metrics(
    ssh::SessionManager& sessions, store::Server server, CpuCounters counters) {
  // Copied first, because the server is moved into the run below and the id is still needed after
  // it.
  const std::string id = server.id;
  auto run = run_overview_script(sessions, std::move(server), overview_metrics_script(),
                                 std::chrono::seconds(15));
  auto output = co_await std::move(run);
  if (output.exit_code != 0) co_return std::unexpected(ssh::exec_output_error_text(output));
  OverviewMetrics metrics;
  {
    // Taken only after the wait, so a slow server does not hold up other readings and the lock
    // never spans a suspension.
    std::lock_guard guard(counters.mutex);
    // A server's first reading creates an empty entry here, which yields no CPU percentage yet.
    auto& previous = counters.samples[id];
    // Cut-off output leaves the stored counters as they were.
    if (complete(output)) metrics = parse_overview_metrics(output.stdout_text, previous);
  }
  if (!complete(output))
    co_return std::unexpected(std::string("The server returned incomplete metrics."));
  co_return metrics;
}

runtime::Task<std::expected<json::Document, std::string>> read_overview_services(
    ssh::SessionManager& sessions, store::Server server) {
  auto run = run_overview_script(sessions, std::move(server), overview_services_script(),
                                 std::chrono::seconds(20));
  auto output = co_await std::move(run);
  if (!complete(output)) co_return std::unexpected(ssh::exec_output_error_text(output));
  const auto services = parse_overview_services(output.stdout_text);
  json::Document reply = overview_services_json(services);
  co_return reply;
}

}  // namespace quarn::overview
