/*
 * Runs the disk scan on a server, remembers its last good result, and starts the clean-up task
 * from it. start_cleanup depends on a scan stored earlier under the same server id. The mutex is
 * held only inside store and find, never across a co_await.
 */
#include "core/modules/quick/disk_cleanup.hpp"

#include <chrono>

#include "core/modules/quick/frame.hpp"
#include "core/ssh/script_text.hpp"

namespace quarn::quick {

using namespace std::chrono_literals;

void CleanupScans::store(const std::string& server_id, CleanupScan scan) {
  std::lock_guard lock(mutex_);
  by_server_.insert_or_assign(server_id, std::move(scan));
}

std::optional<CleanupScan> CleanupScans::find(const std::string& server_id) {
  std::lock_guard lock(mutex_);
  // Hands out a copy, which stays valid when a later scan replaces the entry.
  if (auto found = by_server_.find(server_id); found != by_server_.end()) return found->second;
  return std::nullopt;
}

runtime::Task<std::expected<CleanupScan, std::string>> scan_for_cleanup(
    ssh::SessionManager& sessions, store::Server server, CleanupScans& scans,
    std::uint32_t tmp_days) {
  auto asking = quick_session(sessions, server);
  const bool privileged = co_await std::move(asking);
  auto running = quick_run(sessions, server, cleanup_scan_script(tmp_days), 120s, privileged);
  const auto out = co_await std::move(running);
  // The end marker is required besides exit status 0. On failure nothing is stored, so an earlier
  // scan stays in use.
  if (out.exit_code != 0 || out.stdout_text.find("END|1") == std::string::npos)
    co_return std::unexpected(ssh::exec_output_error_text(out));
  auto scan = parse_cleanup_scan(out.stdout_text, tmp_days);
  scans.store(server.id, scan);
  co_return scan;
}

runtime::Task<std::expected<std::string, std::string>> start_cleanup(
    ssh::SessionManager& sessions, store::Server server, CleanupScans& scans,
    tasks::StartTask start, CleanupSelection selection) {
  // Root is checked before the scan lookup, so a login without it gets that refusal first.
  auto refusing = quick_session_root(sessions, server);
  if (auto refusal = co_await std::move(refusing)) co_return std::unexpected(*refusal);
  const auto scan = scans.find(server.id);
  if (!scan) co_return std::unexpected(std::string("Scan the server first."));
  auto script = cleanup_script(selection, *scan);
  if (!script) co_return std::unexpected(script.error());
  auto starting = start("Disk cleanup", "Cleanup", std::move(*script), true);
  co_return co_await std::move(starting);
}

}  // namespace quarn::quick
