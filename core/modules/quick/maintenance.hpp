#pragma once
// The maintenance quick actions' flows on a server: a plain change as root, package updates, swap,
// time zones and the host name, power and the wait for the reboot, and the public address.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/quick/power.hpp"
#include "core/modules/quick/updates.hpp"
#include "core/runtime/runtime.hpp"
#include "core/secrets/credential_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/store/server_lookup.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::quick {

// The administrator sentence when the login cannot act as root, else the command run as root;
// its failure text when it fails.
runtime::Task<std::expected<void, std::string>> root_change(ssh::SessionManager& sessions,
                                                            store::Server server,
                                                            std::string command,
                                                            std::chrono::seconds limit);

// The pending updates, after refreshing the package index as root when asked.
runtime::Task<std::expected<UpdatesInfo, std::string>> list_updates(ssh::SessionManager& sessions,
                                                                    store::Server server,
                                                                    bool refresh);

// Each answers the task id.
runtime::Task<std::expected<std::string, std::string>> install_updates(
    ssh::SessionManager& sessions, store::Server server, tasks::StartTask start,
    bool security_only);
runtime::Task<std::expected<std::string, std::string>> set_auto_updates(
    ssh::SessionManager& sessions, store::ServerLookup found, tasks::StartTask start,
    std::string manager, bool on);
runtime::Task<std::expected<std::string, std::string>> set_swap(ssh::SessionManager& sessions,
                                                                store::ServerLookup found,
                                                                tasks::StartTask start,
                                                                std::uint32_t megabytes);

runtime::Task<std::expected<std::vector<std::string>, std::string>> list_timezones(
    ssh::SessionManager& sessions, store::Server server);
runtime::Task<std::expected<void, std::string>> set_timezone(ssh::SessionManager& sessions,
                                                             store::ServerLookup found,
                                                             std::string zone);
runtime::Task<std::expected<void, std::string>> rename_host(ssh::SessionManager& sessions,
                                                            store::ServerLookup found,
                                                            std::string name);

runtime::Task<std::expected<void, std::string>> power(ssh::SessionManager& sessions,
                                                      store::Server server, PowerMode mode,
                                                      PowerWhen when);

// Lets the reboot begin, drops the pooled session and logs in afresh until the server shows a
// boot after `previous_boot`; false when it did not come back in time.
runtime::Task<bool> wait_for_reboot(ssh::SessionManager& sessions,
                                    secrets::CredentialStore& credentials, store::Server server,
                                    std::int64_t previous_boot);

// None when the server cannot tell.
runtime::Task<std::optional<std::string>> public_ip(ssh::SessionManager& sessions,
                                                    store::Server server);

}  // namespace quarn::quick
