#include "core/modules/docker/stats.hpp"

#include <charconv>
#include <cmath>

#include "core/modules/docker/engine_json.hpp"

namespace quarn::docker {

double percent_value(std::string_view text) {
  while (!text.empty() && text.back() == '%') text.remove_suffix(1);
  if (text.empty()) return 0;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

std::map<std::string, ContainerStats> read_container_stats(std::string_view output) {
  std::map<std::string, ContainerStats> stats;
  for (const auto& o : parse_json_lines(output)) {
    std::string a = first_json_text(o, "Container", "ContainerID");
    std::string b = first_json_text(o, "ID", "Id");
    std::string key = b.size() > a.size() ? std::move(b) : std::move(a);
    if (key.empty()) continue;
    ContainerStats s;
    s.cpu = json_text(o, "CPUPerc");
    s.cpu_value = percent_value(s.cpu);
    s.mem_usage = json_text(o, "MemUsage");
    s.mem_perc = json_text(o, "MemPerc");
    s.mem_value = percent_value(s.mem_perc);
    s.net_io = json_text(o, "NetIO");
    s.block_io = json_text(o, "BlockIO");
    s.pids = first_json_text(o, "PIDs", "PIDS");
    stats.insert_or_assign(std::move(key), std::move(s));
  }
  return stats;
}

json::Document to_json(const std::map<std::string, ContainerStats>& stats) {
  json::Document out = json::Document::object();
  for (const auto& [id, s] : stats) {
    json::Document record = json::Document::object();
    record["cpu"] = s.cpu;
    record["cpuValue"] = s.cpu_value;
    record["memUsage"] = s.mem_usage;
    record["memPerc"] = s.mem_perc;
    record["memValue"] = s.mem_value;
    record["netIo"] = s.net_io;
    record["blockIo"] = s.block_io;
    record["pids"] = s.pids;
    out[id] = std::move(record);
  }
  return out;
}

}  // namespace quarn::docker
