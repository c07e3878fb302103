#pragma once
// The process listing: one script of marker lines and raw ps and /proc output, read into the
// processes with their CPU use measured from the tick counters of the previous listing.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"

namespace quarn::processes {

struct ProcessInfo {
  std::int64_t pid = 0;
  std::int64_t ppid = 0;
  std::string user;
  double cpu = 0;
  double mem = 0;
  std::int64_t rss_kb = 0;
  std::int64_t threads = 1;
  std::string stat;
  std::int64_t elapsed = 0;
  std::string name;
  std::string args;
  std::string start_ticks;
  bool is_kernel_thread = false;
};

struct ProcessList {
  std::vector<ProcessInfo> procs;
  std::vector<std::string> load;
  std::int64_t cpu_count = 0;
  std::int64_t thread_total = 0;
  std::string me;
  std::vector<std::int64_t> protected_pids;
};

struct TickEntry {
  double ticks = 0;
  std::string start;
};

// The tick counters of a server's last listing, with the server's uptime when it was taken.
struct CpuSample {
  std::unordered_map<std::int64_t, TickEntry> ticks;
  double uptime = 0;
};

json::Document to_json(const ProcessInfo& process);
json::Document to_json(const ProcessList& list);

// The answer for a server whose ps is not procps's (BusyBox's gives none of the listing's columns).
inline constexpr std::string_view kNeedsProcps =
    "This server's ps (BusyBox's) cannot list processes with their users, memory and run times. "
    "Install procps to see them here.";

// The listing script; run with the login's own rights.
std::string_view process_listing_script();

// The listing in `output`; `sample` is read for the CPU figures and replaced by this listing's
// counters. Fails (leaving the sample) when the output has no process section, with kNeedsProcps
// when the server's ps is not procps's.
std::expected<ProcessList, std::string> parse_process_listing(std::string_view output,
                                                              CpuSample& sample);

}  // namespace quarn::processes
