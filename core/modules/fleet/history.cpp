/*
 * Turns raw server readings into history points and keeps them in three tiers per server: recent
 * points, samples of the minute under way, and minute averages that also go to a file.
 * store_fleet_reading drives this. It needs two readings for one point, because CPU use and
 * throughput are differences between counters, and it closes a minute once a point from another
 * minute arrives. Nothing here takes a lock, so callers must serialize access to the FleetHistory.
 * Saved files are read here, but writes are only handed back as text for the caller to carry out.
 */
#include "core/modules/fleet/history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/json/strict_reader.hpp"
#include "core/store/atomic_file.hpp"

namespace quarn::fleet {

namespace {

// Erases from the front, so the list must be in time order for the oldest entries to go.
template <class T>
void keep_last(std::vector<T>& list, std::size_t limit) {
  if (list.size() > limit) list.erase(list.begin(), list.end() - static_cast<long>(limit));
}

// Needs equally long counter lists of at least five entries and a `now` later than the earlier
// reading. store_fleet_reading checks this first; otherwise the indexing would run past the end or
// the rates would divide by zero.
HistoryPoint rate_point(const PreviousReading& before, const FleetReading& now_reading, double now) {
  const auto& old_counters = before.reading.cpu_counters;
  const auto& new_counters = now_reading.cpu_counters;
  HistoryPoint point{};
  point[t_slot] = now;
  // The counters only grow while a server runs, so the difference of the sums is what all of them
  // gained together. If they restarted from zero the total can be negative, and the CPU slot then
  // stays 0.
  const double total = std::accumulate(new_counters.begin(), new_counters.end(), 0.0) -
                       std::accumulate(old_counters.begin(), old_counters.end(), 0.0);
  if (total > 0) {
    // Entries 3 and 4 together count as idle. With a total gain of 400 and an idle gain of 300,
    // the result is (1 - 0.75) * 100 = 25 percent. The clamp covers an idle gain that is negative
    // or larger than the total.
    const double idle =
        (new_counters[3] + new_counters[4]) - (old_counters[3] + old_counters[4]);
    point[cpu_slot] = std::clamp((1 - idle / total) * 100, 0.0, 100.0);
  }
  if (now_reading.mem_total > 0) {
    const double available = now_reading.mem_available.value_or(now_reading.mem_free);
    point[mem_slot] =
        std::max(now_reading.mem_total - available, 0.0) / now_reading.mem_total * 100;
  }
  point[disk_slot] = root_disk_percent(now_reading);
  const double elapsed = now - before.time;
  auto rate = [elapsed](double before_value, double now_value) {
    // A counter that fell gives 0 instead of a negative rate. Growth from 1000 to 4000 over 10
    // seconds gives 300 per second.
    return std::max(now_value - before_value, 0.0) / elapsed;
  };
  point[rx_slot] = rate(before.reading.net_rx, now_reading.net_rx);
  point[tx_slot] = rate(before.reading.net_tx, now_reading.net_tx);
  point[read_slot] = rate(before.reading.disk_read, now_reading.disk_read);
  point[write_slot] = rate(before.reading.disk_write, now_reading.disk_write);
  return point;
}

std::vector<HistoryPoint> read_history_file(const std::filesystem::path& file, double cutoff) {
  auto text = store::read_file(file);
  if (!text) return {};
  auto document = json::read_document(*text);
  if (!document || !document->is_array()) return {};
  // A file that is not an array of arrays of numbers as a whole is not this program's: none of it
  // is trusted. A null is a value the reading did not have, as the writer puts it. Rows of the
  // wrong length, or without a time, are only skipped.
  for (const auto& row : *document) {
    if (!row.is_array()) return {};
    for (const auto& value : row)
      if (!value.is_number() && !value.is_null()) return {};
  }
  std::vector<HistoryPoint> points;
  for (const auto& row : *document) {
    // Must come before the loop below, which indexes eight values.
    if (row.size() != 8) continue;
    HistoryPoint point{};
    // A null becomes NaN here, and history_point_json turns NaN back into null.
    for (std::size_t i = 0; i < 8; ++i)
      point[i] = row[i].is_null() ? std::numeric_limits<double>::quiet_NaN() : row[i].get<double>();
    if (std::isfinite(point[t_slot]) && point[t_slot] >= cutoff) points.push_back(point);
  }
  return points;
}

}  // namespace

// Separators and dot names are refused so that the joined path stays directly inside the folder.
std::optional<std::filesystem::path> server_history_file(const std::filesystem::path& folder,
                                                         const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\") != std::string::npos)
    return std::nullopt;
  return folder / (id + ".json");
}

std::optional<HistoryFileWrite> store_fleet_reading(FleetHistory& history, const std::string& id,
                                                    const FleetReading* reading,
                                                    std::optional<std::string> failure,
                                                    double now) {
  FleetSnapshot& snapshot = history.snapshots[id];
  // A failed cycle changes only the error text. The older figures, the latest point and the
  // previous reading stay, so the next success is measured across the gap.
  if (reading == nullptr) {
    snapshot.error = failure ? std::move(*failure) : std::string("No reading");
    return std::nullopt;
  }
  snapshot.load1 = reading->load1;
  snapshot.mem_total = reading->mem_total;
  snapshot.disk_total = reading->root_total;
  snapshot.uptime = reading->uptime;
  snapshot.cores = reading->cores;
  snapshot.failed_units = reading->failed_units;
  snapshot.updated = now;
  snapshot.error.reset();

  // The old reading is taken out before the new one replaces it. The replacement happens even when
  // the pair is refused below, so the next cycle always compares against this reading.
  std::optional<PreviousReading> before;
  if (auto found = history.previous_readings.find(id); found != history.previous_readings.end())
    before = std::move(found->second);
  history.previous_readings[id] = PreviousReading{*reading, now};

  if (!before || before->time >= now || reading->cpu_counters.size() < 5 ||
      before->reading.cpu_counters.size() != reading->cpu_counters.size())
    return std::nullopt;

  const HistoryPoint point = rate_point(*before, *reading, now);
  snapshot.latest = point;
  auto& recent = history.recent_history[id];
  recent.push_back(point);
  keep_last(recent, recent_limit);

  std::optional<HistoryFileWrite> write;
  auto& pending = history.minute_samples[id];
  // All pending samples share one minute, so checking the first is enough: times 119 and 120 fall
  // in minutes 1 and 2.
  if (!pending.empty() &&
      std::floor(pending.front()[t_slot] / 60) != std::floor(now / 60)) {
    const HistoryPoint average = store::average_samples(pending);
    pending.clear();
    // Loading before appending brings in the saved averages first. Otherwise the next file write
    // would replace them with a much shorter list.
    auto& minutes = load_minute_history(history, id, now);
    minutes.push_back(average);
    keep_last(minutes, minute_limit);
    auto saved = history.last_saved.find(id);
    const double last = saved == history.last_saved.end() ? 0 : saved->second;
    // The mark is set when the write is handed out, not when it is done. With a last save at 1000,
    // a minute closed at 1300 is not yet due, but one closed at 1301 is.
    if (now - last > 300) {
      history.last_saved[id] = now;
      if (auto file = server_history_file(history.metrics_folder, id))
        write = HistoryFileWrite{*file, store::metrics_samples_to_json(minutes)};
    }
  }
  // Added after the old minute is closed, so this point starts the new minute and stays out of the
  // old average.
  pending.push_back(point);
  return write;
}

// The result is stored even when empty, so the file is read once per id. The reference stays valid
// when other ids are added, because std::map does not move its elements.
std::vector<HistoryPoint>& load_minute_history(FleetHistory& history, const std::string& id,
                                               double now) {
  if (auto found = history.minute_history.find(id); found != history.minute_history.end())
    return found->second;
  std::vector<HistoryPoint> points;
  if (auto file = server_history_file(history.metrics_folder, id))
    points = read_history_file(*file, now - seven_days);
  return history.minute_history.emplace(id, std::move(points)).first->second;
}

std::vector<HistoryPoint> history_range(const std::vector<HistoryPoint>& minutes,
                                        const std::vector<HistoryPoint>& recent_all, double range,
                                        double now) {
  const double r = std::clamp(range, 60.0, seven_days);
  const double cutoff = now - r;
  std::vector<HistoryPoint> recent;
  for (const auto& point : recent_all)
    if (point[t_slot] >= cutoff) recent.push_back(point);
  std::vector<HistoryPoint> answer;
  if (r <= 3600) {
    // Up to an hour, recent points win and averages only fill the time before them. The 60 second
    // margin keeps an average from covering the same time as a recent point: if those start at
    // 5000, only averages before 4940 are used.
    const double limit = recent.empty() ? std::numeric_limits<double>::infinity()
                                        : recent.front()[t_slot] - 60;
    for (const auto& point : minutes)
      if (point[t_slot] >= cutoff && point[t_slot] < limit) answer.push_back(point);
    answer.insert(answer.end(), recent.begin(), recent.end());
    return answer;
  }
  for (const auto& point : minutes)
    if (point[t_slot] >= cutoff) answer.push_back(point);
  // For longer ranges the averages win and recent points only extend the end. With the last
  // average at 9000, recent points after 9060 are added.
  const double bound = answer.empty() ? cutoff : answer.back()[t_slot];
  for (const auto& point : recent)
    if (point[t_slot] > bound + 60) answer.push_back(point);
  return answer;
}

// Covers the ids whose minute history is loaded. Samples of a minute still under way are not
// included.
std::vector<HistoryFileWrite> minute_history_files(FleetHistory& history, double now) {
  std::vector<HistoryFileWrite> writes;
  for (const auto& [id, points] : history.minute_history) {
    history.last_saved[id] = now;
    if (auto file = server_history_file(history.metrics_folder, id))
      writes.push_back({*file, store::metrics_samples_to_json(points)});
  }
  return writes;
}

json::Document history_point_json(const HistoryPoint& point) {
  // The order must match PointSlot, since keys and values are paired by index.
  static constexpr const char* keys[] = {"t", "cpu", "mem", "disk", "rx", "tx", "read", "write"};
  json::Document object = json::Document::object();
  for (std::size_t i = 0; i < 8; ++i)
    object[keys[i]] = std::isfinite(point[i]) ? json::Document(point[i]) : json::Document();
  return object;
}

json::Document fleet_snapshot_json(const FleetSnapshot& snapshot) {
  json::Document object = json::Document::object();
  // Null until two usable readings have produced a point. After a later failure, both this point
  // and an error are present.
  object["latest"] = snapshot.latest ? history_point_json(*snapshot.latest) : json::Document();
  object["cores"] = snapshot.cores;
  object["load1"] = snapshot.load1;
  object["memTotal"] = snapshot.mem_total;
  object["diskTotal"] = snapshot.disk_total;
  object["failedUnits"] = snapshot.failed_units;
  object["uptime"] = snapshot.uptime;
  object["updated"] = snapshot.updated;
  object["error"] = snapshot.error ? json::Document(*snapshot.error) : json::Document();
  return object;
}

json::Document fleet_snapshot_map_json(const std::map<std::string, FleetSnapshot>& snapshots) {
  json::Document object = json::Document::object();
  for (const auto& [id, snapshot] : snapshots) object[id] = fleet_snapshot_json(snapshot);
  return object;
}

}  // namespace quarn::fleet
