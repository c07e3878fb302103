#pragma once
// The web-server commands and what they share: reaching a server with root whenever the login
// can become root, running one script there, and the detection each server keeps in the cache.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "app/ipc/command.hpp"
#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/modules/webservers/ols_config.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::app {

class AppState;

// One script on the server, through sudo whenever root is possible; the output whatever its
// exit status.
runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_web_script(
    AppState& state, std::string id, std::string script, std::optional<std::string> stdin_bytes,
    std::chrono::seconds limit);

// Runs a configuration change script (90 s) and reads its markers; an error when it could not run
// or ran out of time.
runtime::Task<std::expected<webservers::ApplyResult, std::string>> run_apply_script(
    AppState& state, std::string id, std::string script, std::optional<std::string> stdin_bytes);

// Runs a detection, keeps the earlier results the cache holds, stores and answers it.
runtime::Task<std::expected<webservers::WebDetection, std::string>> detect_web_servers(
    AppState& state, std::string id, bool deep);

// The cached detection, or a quick one when the server has none yet.
runtime::Task<std::expected<webservers::WebDetection, std::string>> cached_web_detection(
    AppState& state, std::string id);

// OpenLiteSpeed's main configuration with its digest; refused when unreadable or unbalanced.
runtime::Task<std::expected<webservers::OlsMainConfig, std::string>> read_ols_main_config(AppState& state,
                                                                                           std::string id);

// The argument `key` as a web server's name.
std::expected<webservers::WebEngine, std::string> web_engine_arg(ipc::Call& call, std::string_view key);

runtime::Task<ipc::CommandReply> web_detect(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_sites(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_logs(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_file_read(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_file_save(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_file_restore(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_site_toggle(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_site_delete(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_create_site(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_test(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_service(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_take_over(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_upgrade(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_uninstall(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_install(ipc::Call& call);
runtime::Task<ipc::CommandReply> web_certbot(ipc::Call& call);

}  // namespace quarn::app
