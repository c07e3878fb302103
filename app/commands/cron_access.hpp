#pragma once
// What every cron command needs of its server: the session with the verdict whether this login
// can act as root, one script run, and the cached cron host facts.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/state/app_state.hpp"
#include "core/modules/cron/header.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session.hpp"
#include "core/store/server.hpp"

namespace quarn::app {

struct CronPrivilege {
  std::shared_ptr<ssh::Session> session;
  bool root = false;
};

runtime::Task<std::expected<CronPrivilege, std::string>> cron_probe_privilege(
    AppState& state, store::Server server);

// Never fails by itself: a connection failure comes back as the output.
runtime::Task<ssh::ExecOutput> cron_run_on_server(AppState& state, store::Server server,
                                                  std::string script, std::chrono::seconds limit,
                                                  bool as_root,
                                                  std::optional<std::string> stdin_bytes);

// The cached header unless `refresh`; a probe replaces the cache entry only when it succeeds.
runtime::Task<std::expected<cron::CronHeader, std::string>> cron_host_header(
    AppState& state, store::Server server, bool refresh);

}  // namespace quarn::app
