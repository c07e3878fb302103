#pragma once
// The overview's reads of a server: its fixed facts, the live metrics (CPU use from the counters
// of the server's previous reading) and the services. A failed connection or a cut-off output
// fails with the run's message.
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/overview/overview.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::overview {

runtime::Task<std::expected<json::Document, std::string>> read_overview_info(
    ssh::SessionManager& sessions, store::Server server);

// Each server's CPU counters of its last reading, guarded by `mutex` for one parse only; both
// outlive the operation.
struct CpuCounters {
  std::mutex& mutex;
  std::map<std::string, std::vector<double>>& samples;
};

runtime::Task<std::expected<OverviewMetrics, std::string>> read_overview_metrics(
    ssh::SessionManager& sessions, store::Server server, CpuCounters counters);

runtime::Task<std::expected<json::Document, std::string>> read_overview_services(
    ssh::SessionManager& sessions, store::Server server);

}  // namespace quarn::overview
