#pragma once
// The fleet's managed state: snapshots, histories and previous readings, the alert rules with the
// firing alerts and snoozes, and the tray's signature, behind the main mutex; the watched server
// ids behind a mutex of their own. The two mutexes are never held together.
#include "core/modules/fleet/alerts.hpp"
#include "core/modules/fleet/history.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace quarn::app {

// The wall clock in Unix seconds with fraction (0 before 1970).
double unix_now();

struct Fleet {
  std::mutex mutex;
  // Its metrics_folder is "metrics" in the data directory.
  fleet::FleetHistory history;
  fleet::AlertBook alerts;
  // "alert-rules.json" of the data directory.
  std::filesystem::path rules_file;
  std::string tray_text;

  std::mutex watch_mutex;
  std::set<std::string> watched_ids;

  // Replaceable so that hold times, snoozes and minute averages are tested on a fake clock.
  std::function<double()> clock = unix_now;
};

// Called with the main mutex held: the rules, read from the file on first use.
std::vector<fleet::Rule> load_alert_rules(Fleet& fleet);

// Writes every server's minute history to its file (the exit flush).
void flush_minute_histories(Fleet& fleet);

// Writes a server file on a short-lived thread of its own; a failure is ignored.
void write_history_file_later(fleet::HistoryFileWrite write);

}  // namespace quarn::app
