#pragma once
// The backup plans' flows on a server: the listing with the privilege it was read with, saving
// and removing a plan (under the crontab edit lock, since a plan is a crontab line), and fetching
// one archive to the desktop through a root-made copy the login can read.
#include <expected>
#include <filesystem>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/backups/plan.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::backups {

runtime::Task<std::expected<json::Document, std::string>> load_backups(
    ssh::SessionManager& sessions, store::Server server);

// Kept alive by the caller: crontab_lock.
runtime::Task<std::expected<void, std::string>> save_plan(ssh::SessionManager& sessions,
                                                          ssh::AsyncMutex& crontab_lock,
                                                          store::Server server, Plan plan);

// Kept alive by the caller: crontab_lock.
runtime::Task<std::expected<void, std::string>> delete_plan(ssh::SessionManager& sessions,
                                                            ssh::AsyncMutex& crontab_lock,
                                                            store::Server server,
                                                            std::string plan_id,
                                                            bool remove_archives);

// The file name of `path` when it is an archive directly in the plan's folder and a name the
// desktop can save, or the sentence why not.
std::expected<std::string, std::string> archive_file_name(std::string_view plan_id,
                                                          std::string_view path);

// Downloads the archive at `path` as `name` into `downloads` and answers the saved file's path.
runtime::Task<std::expected<std::string, std::string>> download_archive(
    ssh::SessionManager& sessions, store::Server server, std::string path, std::string name,
    std::filesystem::path downloads);

}  // namespace quarn::backups
