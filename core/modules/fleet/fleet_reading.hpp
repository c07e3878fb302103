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
  double uptime = 0;
  std::uint32_t cores = 0;
  std::uint32_t failed_units = 0;
};

// The script run on every sampled server each cycle; its output ends with "END|1".
std::string_view fleet_metrics_script();

// Never fails: missing or malformed lines leave zeros.
FleetReading parse_fleet_reading(std::string_view output);

}  // namespace quarn::fleet
