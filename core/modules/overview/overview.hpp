#pragma once
// The server overview's three scripts and the readers of their marker lines: system facts, live
// metrics (with the CPU counters of the previous reading) and the well-known services.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::overview {

// Non-empty lines cut at every "|", each piece trimmed.
std::vector<std::vector<std::string>> split_pipe_lines(std::string_view output);

struct OverviewInfo {
  std::string hostname;
  std::string os;
  std::string kernel;
  std::string arch;
  bool is_root = false;
  std::string cpu_model;
  std::string virt;
  std::string init_system;
  std::string package_manager;
  std::vector<std::string> private_ips;
  std::string timezone;
  std::string server_time;
  bool has_docker = false;
};

std::string_view overview_info_script();
OverviewInfo parse_overview_info(std::string_view output);
json::Document overview_info_json(const OverviewInfo& info);

struct DiskUsage {
  std::string device;
  std::string fs_type;
  std::string mount;
  double total = 0;
  double used = 0;
  double free = 0;
};

struct OverviewMetrics {
  std::optional<double> cpu_percent;
  std::uint32_t cores = 0;
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;
  double mem_total = 0;
  double mem_used = 0;
  double swap_total = 0;
  double swap_used = 0;
  double uptime = 0;
  std::uint32_t processes = 0;
  std::uint32_t sessions = 0;
  std::int64_t boot_time = 0;
  std::vector<DiskUsage> disks;
};

std::string_view overview_metrics_script();
// Reads the output; `cpu_counters` is the server's stored list, replaced by a new CPU line of 5
// or more counters. Disks are filtered, one per device, and sorted by mount point.
OverviewMetrics parse_overview_metrics(std::string_view output, std::vector<double>& cpu_counters);
json::Document overview_metrics_json(const OverviewMetrics& metrics);

// "59m"-style: "{}m", "{}h {}m" or "{}d {}h".
std::string format_duration_short(double seconds);

struct OverviewServices {
  std::vector<std::pair<std::string, std::string>> units;
  bool docker = false;
  std::optional<std::pair<std::string, std::string>> firewall;
};

std::string_view overview_services_script();
OverviewServices parse_overview_services(std::string_view output);
json::Document overview_services_json(const OverviewServices& services);

}  // namespace quarn::overview
