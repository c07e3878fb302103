#pragma once
// The disk clean-up on a server: the scan, remembered per server, and the clean-up task built from
// the last scan and the user's selection.
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/modules/quick/cleanup.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::quick {

// The last successful scan of each server; kept by the process across commands.
class CleanupScans {
 public:
  void store(const std::string& server_id, CleanupScan scan);
  std::optional<CleanupScan> find(const std::string& server_id);

 private:
  std::mutex mutex_;
  std::map<std::string, CleanupScan> by_server_;
};

// Scans (as root when the login can act as root) and remembers the scan.
// Kept alive by the caller: scans.
runtime::Task<std::expected<CleanupScan, std::string>> scan_for_cleanup(
    ssh::SessionManager& sessions, store::Server server, CleanupScans& scans,
    std::uint32_t tmp_days);

// Refused without root or without a scan; answers the task id.
// Kept alive by the caller: scans.
runtime::Task<std::expected<std::string, std::string>> start_cleanup(
    ssh::SessionManager& sessions, store::Server server, CleanupScans& scans,
    tasks::StartTask start, CleanupSelection selection);

}  // namespace quarn::quick
