#pragma once
// What the web-server operations share on a server: one script run through sudo whenever the login
// can become root, a configuration change read from its markers, and the detection each server
// keeps in the cache.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/modules/webservers/detection_cache.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::webservers {

// The server as the operations reach it; kept alive by the caller for the whole operation.
struct WebHost {
  ssh::SessionManager& sessions;
  store::Server server;
  DetectionCache& detections;
};

// One script on the server, through sudo whenever root is possible; the output whatever its
// exit status.
runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_web_script(
    ssh::SessionManager& sessions, store::Server server, std::string script,
    std::optional<std::string> stdin_bytes, std::chrono::seconds limit,
    ssh::OutputBound bound = {});

// Runs a configuration change script (90 s) and reads its markers; an error when it could not run
// or ran out of time.
runtime::Task<std::expected<ApplyResult, std::string>> run_apply_script(
    ssh::SessionManager& sessions, store::Server server, std::string script,
    std::optional<std::string> stdin_bytes);

// Runs a detection, keeps the earlier results the cache holds, stores and answers it.
// Kept alive by the caller: host.
runtime::Task<std::expected<WebDetection, std::string>> detect_web_servers(WebHost& host,
                                                                           bool deep);

// The cached detection, or a quick one when the server has none yet.
// Kept alive by the caller: host.
runtime::Task<std::expected<WebDetection, std::string>> cached_web_detection(WebHost& host);

}  // namespace quarn::webservers
