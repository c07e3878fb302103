/*
 * Supplies the fleet state's clock, its alert rules and the writing of its minute histories. The
 * rules are read once and kept in the shared state, while histories reach the disk either together
 * under the main mutex or one by one on a detached thread that owns its data. Write failures are
 * dropped in both cases.
 */
#include "app/state/fleet.hpp"

#include "core/store/atomic_file.hpp"

#include <chrono>
#include <thread>

namespace quarn::app {

double unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max(0.0, std::chrono::duration<double>(since).count());
}

std::vector<fleet::Rule> load_alert_rules(Fleet& state) {
  if (!state.alerts.rules) {
    std::vector<fleet::Rule> given;
    // A file that cannot be read or does not parse leaves the list empty, and the merge still runs
    // on it.
    if (auto text = store::read_file(state.rules_file))
      given = fleet::parse_alert_rules_file(*text).value_or(std::vector<fleet::Rule>{});
    state.alerts.rules = fleet::merge_alert_rules(given, false);
  }
  return *state.alerts.rules;
}

void flush_minute_histories(Fleet& state) {
  std::lock_guard guard(state.mutex);
  if (state.history.minute_history.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(state.history.metrics_folder, ignored);
  for (const auto& write : fleet::minute_history_files(state.history, state.clock()))
    (void)store::write_file_atomic(write.file, write.text);
}

void write_history_file_later(fleet::HistoryFileWrite write) {
  try {
    std::thread([write = std::move(write)] {
      std::error_code ignored;
      std::filesystem::create_directories(write.file.parent_path(), ignored);
      (void)store::write_file_atomic(write.file, write.text);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the history stays in memory and is written at the next save or at exit.
  }
}

}  // namespace quarn::app
