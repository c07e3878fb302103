#pragma once
// The runtimes page's reads and changes on a server that answer at once (the tasks it starts are
// built by the install, nvm and PHP modules): the scan with the login's rights, a kind's release
// list, the PHP overview, the global npm packages, switching a default, and the units and
// crontabs that name an install folder. The ones that check an argument first take the library's
// answer for the server and report a missing server only after their check.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/runtimes/available.hpp"
#include "core/modules/runtimes/install.hpp"
#include "core/modules/runtimes/php_overview.hpp"
#include "core/modules/runtimes/refs.hpp"
#include "core/modules/runtimes/scan.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/store/server_lookup.hpp"

namespace quarn::runtimes {

// The scan and the privilege probe run side by side.
runtime::Task<std::expected<RuntimeScan, std::string>> scan_runtimes(ssh::SessionManager& sessions,
                                                                     store::Server server);

runtime::Task<std::expected<AvailableVersions, std::string>> available_releases(
    ssh::SessionManager& sessions, store::Server server, RuntimeKind kind,
    std::optional<std::string> arch);

runtime::Task<std::expected<PhpOverview, std::string>> read_php_overview(
    ssh::SessionManager& sessions, store::Server server);

// The listing as the page shows it; an empty one gives the run's failure text in its place.
runtime::Task<std::expected<std::string, std::string>> list_npm_globals(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string bin_dir);

runtime::Task<std::expected<void, std::string>> set_nvm_default(ssh::SessionManager& sessions,
                                                                store::ServerLookup found,
                                                                std::string version);

// Answers the sentence for the page.
runtime::Task<std::expected<std::string, std::string>> set_runtime_default(
    ssh::SessionManager& sessions, store::ServerLookup found, RuntimeKind kind, std::string path,
    std::string bin_dir, std::string version);

runtime::Task<std::expected<std::vector<RuntimeRef>, std::string>> find_runtime_refs(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string old_path);

runtime::Task<std::expected<RefsRewriteResult, std::string>> rewrite_runtime_refs(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string old_path,
    std::string new_path, std::vector<std::string> files, std::vector<std::string> cron_users);

// Answers what the restart printed, trimmed.
runtime::Task<std::expected<std::string, std::string>> restart_runtime_unit(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string unit);

}  // namespace quarn::runtimes
