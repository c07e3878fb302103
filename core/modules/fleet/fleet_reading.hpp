#pragma once
// One reading of the fleet collector's metrics script: raw counters and sizes of one server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::fleet {

struct FleetReading {
  std::vector<double> cpu_counters;
  double mem_total = 0;
  std::optional<double> mem_available;
  double mem_free = 0;
  double load1 = 0;
  double net_rx = 0;
  double net_tx = 0;
  double disk_read = 0;
  double disk_write = 0;
  double root_used = 0;
  double root_total = 0;
  // What ordinary users may still write; absent in output without the column.
  std::optional<double> root_available;
  double uptime = 0;
  std::uint32_t cores = 0;
  std::uint32_t failed_units = 0;
};

// The script run on every sampled server each cycle; its output ends with "END|1".
std::string_view fleet_metrics_script();

// Never fails: missing or malformed lines leave zeros.
FleetReading parse_fleet_reading(std::string_view output);

// How full the root file system is, as df's "Use%" reads it: used of used plus available, so
// that blocks reserved for root or taken outside the file system's own use never hide a disk
// that is full for its users. Without the available column, used of size; 0 without a size.
double root_disk_percent(const FleetReading& reading);

}  // namespace quarn::fleet
