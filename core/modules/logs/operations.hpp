#pragma once
// The logs feature's work on a server: the sources, reading and following a log, the rotation
// survey, the maintenance tasks, and reading and saving a logrotate rule.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/logs/log_entry.hpp"
#include "core/modules/logs/rotation.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/store/server_lookup.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::logs {

// Read as root when the login can act as root.
runtime::Task<std::expected<LogSources, std::string>> read_log_sources(
    ssh::SessionManager& sessions, store::Server server);

runtime::Task<std::expected<std::vector<LogEntry>, std::string>> read_log(
    ssh::SessionManager& sessions, store::Server server, Source source, Severity severity,
    Since since);

// Starts following the log since boot on the stream; answers the stream id.
runtime::Task<std::expected<std::string, std::string>> follow_log(
    ssh::SessionManager& sessions, store::Server server, tasks::StartItemStream<LogEntry> start,
    Source source, Severity severity);

runtime::Task<std::expected<RotationOverview, std::string>> survey_rotation(
    ssh::SessionManager& sessions, store::Server server);

// Starts the maintenance job ("rotate", "vacuum", "install") as root; answers the task id.
runtime::Task<std::expected<std::string, std::string>> start_log_task(
    tasks::StartTask start, std::string action, std::optional<std::string> size);

// Only files of /etc/logrotate.d, read as root.
runtime::Task<std::expected<std::string, std::string>> read_logrotate_rule(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string path);

// Checked by logrotate first when the server has it, then backed up and written as root.
runtime::Task<std::expected<void, std::string>> save_logrotate_rule(ssh::SessionManager& sessions,
                                                                    store::ServerLookup found,
                                                                    std::string path,
                                                                    std::string text,
                                                                    bool has_logrotate);

}  // namespace quarn::logs
