#pragma once
// What the fleet keeps of its readings: per server the latest snapshot, the points of the last
// hour, the minute averages of the last seven days (saved one file per server in the "metrics"
// folder) and the previous reading that rates are computed against.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/fleet/fleet_reading.hpp"
#include "core/store/metric_samples.hpp"

namespace quarn::fleet {

// t, cpu, mem, disk, rx, tx, read, write.
using HistoryPoint = store::MetricSample;
enum PointSlot { t_slot, cpu_slot, mem_slot, disk_slot, rx_slot, tx_slot, read_slot, write_slot };

inline constexpr std::size_t recent_limit = 360;
inline constexpr std::size_t minute_limit = 10080;
inline constexpr double seven_days = 604800;

struct FleetSnapshot {
  std::optional<HistoryPoint> latest;
  std::uint32_t cores = 0;
  double load1 = 0;
  double mem_total = 0;
  double disk_total = 0;
  std::uint32_t failed_units = 0;
  double uptime = 0;
  double updated = 0;
  std::optional<std::string> error;
};

struct PreviousReading {
  FleetReading reading;
  double time = 0;
};

struct FleetHistory {
  // The "metrics" folder the server files are read from and written to.
  std::filesystem::path metrics_folder;
  std::map<std::string, FleetSnapshot> snapshots;
  std::map<std::string, std::vector<HistoryPoint>> recent_history;
  std::map<std::string, std::vector<HistoryPoint>> minute_samples;
  std::map<std::string, std::vector<HistoryPoint>> minute_history;
  std::map<std::string, PreviousReading> previous_readings;
  std::map<std::string, double> last_saved;
};

// A whole server file to write, made under the fleet's lock and written outside it.
struct HistoryFileWrite {
  std::filesystem::path file;
  std::string text;
};

// The server file of an id, or none when the id is not a plain file name.
std::optional<std::filesystem::path> server_history_file(const std::filesystem::path& folder,
                                                         const std::string& id);

// Stores one result of a cycle at time `now`: a reading, or the failure text of a run. Answers
// the file write that is due (at most one per server per 300 s, right after a minute average).
std::optional<HistoryFileWrite> store_fleet_reading(FleetHistory& history, const std::string& id,
                                                    const FleetReading* reading,
                                                    std::optional<std::string> failure,
                                                    double now);

// The server's minute history, read from its file (points of the last seven days) on first use.
std::vector<HistoryPoint>& load_minute_history(FleetHistory& history, const std::string& id,
                                               double now);

// The points "fleet_history" answers for a range in seconds (clamped to 60..604800).
std::vector<HistoryPoint> history_range(const std::vector<HistoryPoint>& minutes,
                                        const std::vector<HistoryPoint>& recent, double range,
                                        double now);

// Every minute history as its file write (the exit flush); each id's last_saved becomes `now`.
std::vector<HistoryFileWrite> minute_history_files(FleetHistory& history, double now);

json::Document history_point_json(const HistoryPoint& point);
json::Document fleet_snapshot_json(const FleetSnapshot& snapshot);
json::Document fleet_snapshot_map_json(const std::map<std::string, FleetSnapshot>& snapshots);

}  // namespace quarn::fleet
