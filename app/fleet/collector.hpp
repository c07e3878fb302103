#pragma once
// The fleet collector: each cycle reads every server of the library that has a live pooled
// session (never connecting), stores the readings, evaluates the alerts, emits "fleet-update" and
// refreshes the tray.
#include "app/app_context.hpp"
#include "app/background.hpp"
#include "core/runtime/runtime.hpp"
#include "core/modules/fleet/alerts.hpp"
#include "core/ssh/session.hpp"
#include "core/store/server.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quarn::app {

struct MetricsOutcome {
  std::string server_id;
  bool ok = false;
  std::string text;  // the script's output, or the failure text
};

runtime::Task<MetricsOutcome> run_fleet_metrics_script(std::string server_id,
                                                       std::shared_ptr<ssh::Session> session);

// One whole cycle.
runtime::Task<void> fleet_cycle(AppContext& app);

runtime::Task<void> fleet_collect_loop(AppContext& app, Background& background);

// The snapshots as the "fleet-update" payload and the "fleet_snapshots" answer.
ipc::Json fleet_snapshot_map(AppContext& app);

// One alert pass after a cycle, then the activity entries and notifications of what fired and
// resolved, then "alerts-changed" when anything did.
void evaluate_alerts(AppContext& app, const std::vector<store::Server>& servers,
                     const std::set<std::string>& watched,
                     const std::map<std::string, std::string>& failures);

void emit_alerts_changed(AppContext& app, const std::vector<fleet::FiringAlert>& firing);

}  // namespace quarn::app
