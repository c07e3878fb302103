#pragma once
// The PM2 feature's work on a server: the discovery (as root when the login can act as root),
// resolving whose PM2 a request means, the app list, and the changes run at once or as tasks.
#include <cstdint>
#include <expected>
#include <string>

#include "core/modules/pm2/discovery.hpp"
#include "core/modules/pm2/discovery_cache.hpp"
#include "core/modules/pm2/operations.hpp"
#include "core/modules/pm2/process_list.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::pm2 {

// The server as the operations reach it; kept alive by the caller for the whole operation.
struct Pm2Host {
  ssh::SessionManager& sessions;
  store::Server server;
  DiscoveryCache& discoveries;
};

struct DiscoverReport {
  Pm2Discovery discovery;
  bool can_sudo = false;
};

// A fresh discovery, stored when complete.
// Kept alive by the caller: host.
runtime::Task<std::expected<DiscoverReport, std::string>> discover(Pm2Host& host);

// Kept alive by the caller: host.
runtime::Task<std::expected<Pm2ListReply, std::string>> list_apps(Pm2Host& host, std::string owner);

// Each answers the task id. Those that take the library's answer for the server check their
// arguments first.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> start_app(
    std::expected<Pm2Host, std::string>& host, tasks::StartTask start, std::string owner,
    StartRequest request);
runtime::Task<std::expected<std::string, std::string>> install_pm2(tasks::StartTask start);
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> enable_boot(Pm2Host& host,
                                                                   tasks::StartTask start,
                                                                   std::string owner);
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> save_apps(Pm2Host& host,
                                                                 tasks::StartTask start,
                                                                 std::string owner);

// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> scale_app(std::expected<Pm2Host, std::string>& host,
                                                          std::string owner, std::string name,
                                                          std::uint32_t instances);
// Kept alive by the caller: host.
runtime::Task<std::expected<void, std::string>> app_action(
    std::expected<Pm2Host, std::string>& host, std::string owner, std::string verb,
    std::string name);

// Starts following the log file on the stream; answers the stream id.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> follow_app_log(
    std::expected<Pm2Host, std::string>& host, tasks::StartStream start, std::string owner,
    std::string path);

}  // namespace quarn::pm2
