/*
 * Collects readings from connected servers in repeated cycles and turns them into snapshots,
 * alerts and events for the page. A cycle runs the metrics script on each server with a session,
 * stores every outcome it gets in the shared history, then evaluates alerts, sends the snapshots
 * and refreshes the tray. History and alerts are shared under the fleet's mutex and the watched
 * ids under a second one. Neither is held across an await, and the steps that lock for themselves
 * are called with the mutex free.
 */
#include "app/fleet/collector.hpp"

#include "app/state/app_state.hpp"
#include "app/state/services.hpp"
#include "app/tray.hpp"
#include "core/modules/fleet/fleet_reading.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"

#include <optional>

namespace quarn::app {

// The id and session are taken by value because the coroutine runs on its own after the caller has
// moved on; its frame keeps both alive.
runtime::Task<MetricsOutcome> run_fleet_metrics_script(std::string server_id,
                                                       std::shared_ptr<ssh::Session> session) {
  auto run = ssh::ssh_exec_collect(*session, std::string(fleet::fleet_metrics_script()),
                                   std::nullopt, std::chrono::seconds(15), false,
                                   ssh::kScriptOutputBound);
  ssh::ExecOutput output = co_await std::move(run);
  // Success is judged by the script's closing marker and not by an exit status, so output that was
  // cut short or ran out of time before the marker counts as a failure.
  if (output.stdout_text.find("END|1") != std::string::npos)
    co_return MetricsOutcome{std::move(server_id), true, std::move(output.stdout_text)};
  co_return MetricsOutcome{std::move(server_id), false, ssh::exec_output_error_text(output)};
}

// Takes the fleet mutex itself, so it must be called without it, as fleet_cycle does.
ipc::Json fleet_snapshot_map(AppContext& app) {
  Fleet& state = app.services.fleet;
  std::lock_guard guard(state.mutex);
  return fleet::fleet_snapshot_map_json(state.history.snapshots);
}

runtime::Task<void> fleet_cycle(AppContext& app) {
  Fleet& state = app.services.fleet;
  AppState& app_state = *app.services.app_state;
  const std::vector<store::Server> servers = app_state.servers();
  std::set<std::string> watched;
  {
    // Copied once so that the whole cycle, alerts included, works with the same set even if the
    // page changes it meanwhile.
    std::lock_guard guard(state.watch_mutex);
    watched = state.watched_ids;
  }
  std::map<std::string, std::string> failures;

  std::vector<std::pair<std::string, std::shared_ptr<ssh::Session>>> targets;
  for (const auto& server : servers) {
    if (auto session = ssh::session_manager_get(*app_state.sessions, server)) {
      targets.emplace_back(server.id, std::move(session));
      continue;
    }
    std::lock_guard guard(state.mutex);
    auto snapshot = state.history.snapshots.find(server.id);
    // Tells a lost connection from a server that has not been read yet: without an earlier reading
    // there is nothing to lose, so no failure is recorded.
    const bool had_reading =
        snapshot != state.history.snapshots.end() && snapshot->second.updated > 0;
    if (watched.contains(server.id) && had_reading)
      failures[server.id] = "The SSH connection was lost.";
    // Only the latest reading is dropped; the snapshot itself stays. The previous reading goes
    // too, so the first one after a reconnect is not compared with one from before the gap.
    if (snapshot != state.history.snapshots.end()) snapshot->second.latest.reset();
    state.history.previous_readings.erase(server.id);
  }

  // The scripts run side by side, so a cycle takes about as long as its slowest server, not the
  // sum of them all.
  std::vector<std::future<MetricsOutcome>> running;
  running.reserve(targets.size());
  for (auto& [id, session] : targets)
    running.push_back(runtime::spawn_future(run_fleet_metrics_script(id, session)));
  std::vector<MetricsOutcome> results;
  for (auto& future : running) {
    // Waiting on a future would hold a runtime thread; poll it from the coroutine instead.
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      auto nap = runtime::sleep_for(std::chrono::milliseconds(20));
      co_await std::move(nap);
    }
    // get() rethrows what the task threw. Such a server ends up in neither results nor failures,
    // so its snapshot stays as it was.
    try {
      results.push_back(future.get());
    } catch (...) {
      // A script task that ended abnormally contributes nothing to this cycle.
    }
  }

  {
    std::lock_guard guard(state.mutex);
    for (auto& result : results) {
      std::optional<fleet::HistoryFileWrite> write;
      if (result.ok) {
        const auto reading = fleet::parse_fleet_reading(result.text);
        write = fleet::store_fleet_reading(state.history, result.server_id, &reading,
                                           std::nullopt, state.clock());
      } else {
        // The text is copied here before it is moved into the history below; the other way round,
        // the failure would be recorded with a moved-from string.
        if (watched.contains(result.server_id)) failures[result.server_id] = result.text;
        write = fleet::store_fleet_reading(state.history, result.server_id, nullptr,
                                           std::move(result.text), state.clock());
      }
      if (write) write_history_file_later(std::move(*write));
    }
  }

  // Runs after the readings are stored, so the alerts see this cycle's values, and outside the
  // block above because evaluate_alerts locks the same mutex.
  evaluate_alerts(app, servers, watched, failures);
  app.front_end.emit("fleet-update", fleet_snapshot_map(app));
  refresh_tray(app);
}

// The pause starts when a cycle ends, so a cycle of 3 seconds gives 13 seconds between starts, and
// cycles do not overlap. A pause that returns false ends the loop.
runtime::Task<void> fleet_collect_loop(AppContext& app, Background& background) {
  while (!background.stopping.load()) {
    auto cycle = fleet_cycle(app);
    co_await std::move(cycle);
    auto pause = background_pause(background, std::chrono::seconds(10));
    if (!co_await std::move(pause)) break;
  }
}

void emit_alerts_changed(AppContext& app, const std::vector<fleet::FiringAlert>& firing) {
  app.front_end.emit("alerts-changed", fleet::firing_list_json(firing));
}

// Decides under the lock and acts after it: the pass is a local copy of what fired and resolved,
// so recording activities and showing notifications does not hold up other users of the fleet
// state.
void evaluate_alerts(AppContext& app, const std::vector<store::Server>& servers,
                     const std::set<std::string>& watched,
                     const std::map<std::string, std::string>& failures) {
  const bool notify = app.services.app_state->settings().notifications_enabled;
  Fleet& state = app.services.fleet;
  fleet::AlertPass pass;
  double now = 0;
  {
    std::lock_guard guard(state.mutex);
    const auto rules = load_alert_rules(state);
    std::vector<fleet::AlertInput> inputs;
    for (const auto& server : servers) {
      // Servers that are not watched give no input at all, so the pass does not see them.
      if (!watched.contains(server.id)) continue;
      fleet::AlertInput input{server.id, server.name};
      if (auto failure = failures.find(server.id); failure != failures.end())
        input.failure = failure->second;
      if (auto found = state.history.snapshots.find(server.id);
          found != state.history.snapshots.end()) {
        const auto& snapshot = found->second;
        input.latest = snapshot.latest;
        input.load1 = snapshot.load1;
        input.mem_total = snapshot.mem_total;
        input.disk_total = snapshot.disk_total;
        input.failed_units = snapshot.failed_units;
      }
      inputs.push_back(std::move(input));
    }
    now = state.clock();
    pass = fleet::evaluate_alert_pass(state.alerts, rules, inputs, now);
  }

  for (const auto& fired : pass.fired) {
    const auto& alert = fired.alert;
    app.services.activity->record_activity(
        alert.server_name, "Alert: " + fleet::alert_summary(alert.kind, fired.threshold, fired.minutes),
        alert.message, std::nullopt, activity::ActivityKind::alert);
    // The setting silences the desktop notification alone; the activity entry above is written
    // either way.
    if (notify)
      app.shell.notify(alert.server_name + ": " + fleet::alert_short_label(alert.kind),
                       alert.message);
  }
  for (const auto& alert : pass.resolved)
    app.services.activity->record_activity(
        alert.server_name, "Resolved: " + fleet::alert_short_label(alert.kind),
        "After " + fleet::format_elapsed(alert.since, state.clock()), std::nullopt,
        activity::ActivityKind::success);

  // Without a change there is no event, so the page keeps the list it has.
  if (pass.fired.empty() && pass.resolved.empty()) return;
  std::vector<fleet::FiringAlert> firing;
  {
    // The list is copied under the lock and sent after its release. It holds all alerts firing
    // now, not just the new ones.
    std::lock_guard guard(state.mutex);
    firing = state.alerts.firing;
  }
  emit_alerts_changed(app, firing);
}

}  // namespace quarn::app
