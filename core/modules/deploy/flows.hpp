#pragma once
// The deploy apps' flows on a server: the listing, with the runners of an older format rewritten
// from their records, and saving and removing an app (under the crontab edit lock, since an app's
// schedule is a crontab line).
#include <expected>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/deploy/app.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::deploy {

// Kept alive by the caller: crontab_lock.
runtime::Task<std::expected<json::Document, std::string>> load_deployments(
    ssh::SessionManager& sessions, ssh::AsyncMutex& crontab_lock, store::Server server);

// Kept alive by the caller: crontab_lock.
runtime::Task<std::expected<void, std::string>> save_deploy_app(ssh::SessionManager& sessions,
                                                                ssh::AsyncMutex& crontab_lock,
                                                                store::Server server, App app);

// Kept alive by the caller: crontab_lock.
runtime::Task<std::expected<void, std::string>> delete_deploy_app(ssh::SessionManager& sessions,
                                                                  ssh::AsyncMutex& crontab_lock,
                                                                  store::Server server,
                                                                  std::string app_id);

}  // namespace quarn::deploy
