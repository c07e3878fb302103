/*
 * Turns a stats sample, one JSON record per line, into a map from container id to figures, and
 * writes that map out as JSON. read_container_stats picks a table of field names for each record,
 * so Docker's and Podman's shapes pass through the same code. The texts are kept as printed, and
 * percent_value adds a number beside the CPU and memory percentages. to_json then uses one set of
 * names for both shapes.
 */
#include "core/modules/docker/stats.hpp"

#include <charconv>
#include <cmath>

#include "core/modules/docker/engine_json.hpp"

namespace quarn::docker {

// Drops trailing percent signs and wants from_chars to consume all that is left: "12.50%" gives
// 12.5, while "--" and "12.5 %" (a space remains) give 0.
double percent_value(std::string_view text) {
  while (!text.empty() && text.back() == '%') text.remove_suffix(1);
  if (text.empty()) return 0;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts "inf" and "nan", which JSON has no number for, so they become 0 here.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

namespace {

struct StatsFields {
  std::string_view cpu, mem_usage, mem_perc, net_io, block_io, pids;
};

constexpr StatsFields docker_fields{"CPUPerc", "MemUsage", "MemPerc", "NetIO", "BlockIO", "PIDs"};
// Podman 4.3 answers the same format with a record of its own, in snake case and keyed by "id"
// (the short id). Told apart by the record itself, as a "docker" that is Podman's shim prints it too.
constexpr StatsFields podman_fields{"cpu_percent", "mem_usage", "mem_percent", "net_io", "block_io", "pids"};

bool is_podman_record(const json::Value& o) {
  return member(o, "CPUPerc") == nullptr && member(o, "cpu_percent") != nullptr;
}

}  // namespace

std::map<std::string, ContainerStats> read_container_stats(std::string_view output) {
  std::map<std::string, ContainerStats> stats;
  for (const auto& o : parse_json_lines(output)) {
    const bool podman = is_podman_record(o);
    const StatsFields& f = podman ? podman_fields : docker_fields;
    std::string key;
    if (podman) {
      key = json_text(o, "id");
    } else {
      // The longer text wins, which prefers a full id to its short form; at equal length the first
      // pair of fields is kept.
      std::string a = first_json_text(o, "Container", "ContainerID");
      std::string b = first_json_text(o, "ID", "Id");
      key = b.size() > a.size() ? std::move(b) : std::move(a);
    }
    if (key.empty()) continue;
    ContainerStats s;
    s.cpu = json_text(o, f.cpu);
    s.cpu_value = percent_value(s.cpu);
    s.mem_usage = json_text(o, f.mem_usage);
    s.mem_perc = json_text(o, f.mem_perc);
    s.mem_value = percent_value(s.mem_perc);
    s.net_io = json_text(o, f.net_io);
    s.block_io = json_text(o, f.block_io);
    s.pids = podman ? json_text(o, f.pids) : first_json_text(o, f.pids, "PIDS");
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
