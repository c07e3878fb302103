#pragma once
// The web-server page's own flows on a server: detection with the login's rights, the site list,
// following a log, reading a configuration file, and saving or restoring one with its check and
// reload.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/webservers/apply.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/modules/webservers/on_server.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::webservers {

struct DetectReport {
  WebDetection detection;
  bool can_sudo = false;
};

// Kept alive by the caller: host.
runtime::Task<std::expected<DetectReport, std::string>> detect_with_rights(WebHost& host,
                                                                           bool deep);

// The `SiteListing` answer of the cached detection.
// Kept alive by the caller: host.
runtime::Task<std::expected<json::Document, std::string>> list_sites(WebHost& host);

// Starts the log (a file or a unit's journal) on the stream; answers the stream id. Like the
// restore below, it checks its arguments before the library's answer for the server.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> follow_web_log(
    std::expected<WebHost, std::string>& host, tasks::StartStream start,
    std::optional<std::string> path, std::optional<std::string> unit, std::uint32_t lines,
    bool follow);

// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> read_web_file(WebHost& host,
                                                                     std::string path);

// Writes the text (ending in a line feed), then checks and reloads the engine.
// Kept alive by the caller: host.
runtime::Task<std::expected<ApplyResult, std::string>> save_web_file(WebHost& host,
                                                                     std::string path,
                                                                     WebEngine engine,
                                                                     std::string text);

// Puts one of this file's own backups back, then checks and reloads the engine.
// Kept alive by the caller: host.
runtime::Task<std::expected<ApplyResult, std::string>> restore_web_file(
    std::expected<WebHost, std::string>& host, std::string path, std::string backup,
    WebEngine engine);

// Checks the request and starts certbot for the site's domains as root on the stream.
runtime::Task<std::expected<std::string, std::string>> request_certificate(
    tasks::StartStream start, WebEngine engine, std::vector<std::string> domains,
    std::string email);

}  // namespace quarn::webservers
