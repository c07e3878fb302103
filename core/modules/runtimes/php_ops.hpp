#pragma once
// PHP's flows on an apt-based server: package tasks, the default version, one line's detail, its
// modules and FPM service, and its settings (read, saved through the override file, or one ini
// file read and written whole).
#include <expected>
#include <map>
#include <string>

#include "core/modules/runtimes/php_detail.hpp"
#include "core/modules/runtimes/php_service.hpp"
#include "core/modules/runtimes/php_settings.hpp"
#include "core/modules/runtimes/php_tasks.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"
#include "core/store/server_lookup.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::runtimes {

// Answers the task id.
runtime::Task<std::expected<std::string, std::string>> start_php_task(tasks::StartTask start,
                                                                      PhpTaskRequest request);

// Answers the sentence for the page.
runtime::Task<std::expected<std::string, std::string>> set_php_default(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line);

runtime::Task<std::expected<PhpDetail, std::string>> read_php_detail(ssh::SessionManager& sessions,
                                                                     store::ServerLookup found,
                                                                     std::string line);

// Answers the sentence for the page.
runtime::Task<std::expected<std::string, std::string>> toggle_php_module(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string module,
    bool enable);

// Read as root when the login can act as root.
runtime::Task<std::expected<PhpFpmStatus, std::string>> read_php_fpm(ssh::SessionManager& sessions,
                                                                     store::ServerLookup found,
                                                                     std::string line);

runtime::Task<std::expected<void, std::string>> php_fpm_action(ssh::SessionManager& sessions,
                                                               store::ServerLookup found,
                                                               std::string line,
                                                               std::string action);

runtime::Task<std::expected<PhpIniSettings, std::string>> read_php_ini(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string sapi);

// Reads the settings afresh, writes the override file with the edit and reports which values the
// read-back confirms.
runtime::Task<std::expected<PhpIniSaveResult, std::string>> save_php_ini(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string sapi,
    std::map<std::string, std::string> edit);

// Only ini files under /etc/php.
runtime::Task<std::expected<std::string, std::string>> read_php_ini_file(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string path);

// Writes the file whole (ending in a line feed); answers the sentence for the page.
runtime::Task<std::expected<std::string, std::string>> save_php_ini_file(
    ssh::SessionManager& sessions, store::ServerLookup found, std::string line, std::string sapi,
    std::string path, std::string text);

}  // namespace quarn::runtimes
