/*
 * Answers the page's commands about watched servers, their history and the alert rules, all
 * against the one shared Fleet state. The watched ids have their own mutex, while history, clock
 * and alerts sit behind state.mutex. Arguments are decoded first, so a bad one returns its error
 * before any state is touched. Handlers that notify the tray or the page change state inside a
 * short block and notify after the lock is released.
 */
#include "app/commands/fleet.hpp"

#include "app/fleet/collector.hpp"
#include "app/state/services.hpp"
#include "app/tray.hpp"
#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/store/atomic_file.hpp"

namespace quarn::app {

namespace {

// Adapts json::decode to the reader shape that record() takes: decode fills a default-built T, so
// T needs a default constructor, and a half-filled value is dropped when decoding fails.
template <class T>
std::expected<T, std::string> read_as(const json::Document& value) {
  T out{};
  if (auto done = json::decode(value, out); !done)
    return std::unexpected(done.error());
  return out;
}

ipc::Json rules_json(const std::vector<fleet::Rule>& rules) {
  ipc::Json list = ipc::Json::array();
  for (const auto& rule : rules) list.push_back(fleet::rule_json(rule));
  return list;
}

}  // namespace

ipc::CommandReply fleet_watch(ipc::Call& call) {
  auto ids = call.args().record<std::vector<std::string>>("ids", read_as<std::vector<std::string>>);
  if (!ids) return std::unexpected(ids.error());
  {
    Fleet& state = call.app.services.fleet;
    std::lock_guard guard(state.watch_mutex);
    // Replaces the whole set, so ids missing from the new list are no longer watched, repeated ids
    // collapse into one, and an empty list clears it.
    state.watched_ids = std::set<std::string>(ids->begin(), ids->end());
  }
  refresh_tray(call.app);
  return nullptr;
}

ipc::CommandReply fleet_snapshots(ipc::Call& call) {
  return fleet_snapshot_map(call.app);
}

ipc::CommandReply fleet_history(ipc::Call& call) {
  auto args = call.args();
  auto id = args.text("id");
  if (!id) return std::unexpected(id.error());
  auto range = args.record<double>("range", read_as<double>);
  if (!range) return std::unexpected(range.error());
  Fleet& state = call.app.services.fleet;
  // Both lists are filled under the lock but used after it, so range selection and JSON building
  // do not hold up other users of the state.
  std::vector<fleet::HistoryPoint> minutes, recent;
  double now = 0;
  {
    std::lock_guard guard(state.mutex);
    // One clock reading serves both the minute history and the range below, so both are cut
    // against the same moment.
    now = state.clock();
    minutes = fleet::load_minute_history(state.history, *id, now);
    // A lookup with find leaves the map unchanged for an unknown id; recent then simply stays
    // empty.
    if (auto found = state.history.recent_history.find(*id);
        found != state.history.recent_history.end())
      recent = found->second;
  }
  json::Document list = json::Document::array();
  for (const auto& point : fleet::history_range(minutes, recent, *range, now))
    list.push_back(fleet::history_point_json(point));
  return list;
}

ipc::CommandReply alerts_state(ipc::Call& call) {
  Fleet& state = call.app.services.fleet;
  // Held for the whole reply, so the rules and the firing list belong to the same moment.
  std::lock_guard guard(state.mutex);
  ipc::Json reply = ipc::Json::object();
  reply["rules"] = rules_json(load_alert_rules(state));
  reply["firing"] = fleet::firing_list_json(state.alerts.firing);
  return reply;
}

ipc::CommandReply alerts_set_rules(ipc::Call& call) {
  auto given = call.args().record<std::vector<fleet::Rule>>("rules", read_as<std::vector<fleet::Rule>>);
  if (!given) return std::unexpected(given.error());
  auto rules = fleet::merge_alert_rules(*given, true);
  Fleet& state = call.app.services.fleet;
  // The file is written before memory changes: if the write fails, the handler returns here and
  // the old rules stay in force. The disk work also happens before the lock is taken.
  if (auto written = store::write_file_atomic(state.rules_file, fleet::alert_rules_file_text(rules));
      !written)
    return std::unexpected("Could not save the rules: " + written.error());
  std::lock_guard guard(state.mutex);
  state.alerts.rules = std::move(rules);
  return nullptr;
}

ipc::CommandReply alert_snooze(ipc::Call& call) {
  auto id = call.args().text("id");
  if (!id) return std::unexpected(id.error());
  Fleet& state = call.app.services.fleet;
  std::vector<fleet::FiringAlert> firing;
  {
    std::lock_guard guard(state.mutex);
    fleet::snooze_alert(state.alerts, *id, state.clock());
    // A copy taken under the lock lets the event be sent after release without reading the shared
    // list.
    firing = state.alerts.firing;
  }
  emit_alerts_changed(call.app, firing);
  refresh_tray(call.app);
  return nullptr;
}

ipc::CommandReply alerts_default_rules(ipc::Call&) {
  return rules_json(fleet::default_alert_rules());
}

}  // namespace quarn::app
