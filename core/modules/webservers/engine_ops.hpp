#pragma once
// Acting on an installed engine on a server: its configuration test (its result kept in the
// detection cache), its service, handing the web ports from one engine to another, and the
// package tasks that update, remove or install it.
#include <expected>
#include <string>

#include "core/modules/processes/services.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/modules/webservers/engine_actions.hpp"
#include "core/modules/webservers/on_server.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tasks/starters.hpp"

namespace quarn::webservers {

// Kept alive by the caller: host.
runtime::Task<std::expected<WebActionResult, std::string>> test_engine(WebHost& host,
                                                                       WebEngine engine);

// Kept alive by the caller: host.
runtime::Task<std::expected<WebActionResult, std::string>> engine_service_action(
    WebHost& host, WebEngine engine, processes::ServiceAction action);

// Stops `from` and starts `engine` in its place.
// Kept alive by the caller: host.
runtime::Task<std::expected<WebActionResult, std::string>> take_over_ports(WebHost& host,
                                                                           WebEngine from,
                                                                           WebEngine engine);

// Each starts its task as root once the cached detection allows it; answers the task id.
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> upgrade_engine(WebHost& host,
                                                                      tasks::StartTask start,
                                                                      WebEngine engine);
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> uninstall_engine(WebHost& host,
                                                                        tasks::StartTask start,
                                                                        WebEngine engine);
// Kept alive by the caller: host.
runtime::Task<std::expected<std::string, std::string>> install_engine(WebHost& host,
                                                                      tasks::StartTask start,
                                                                      WebEngine engine);

}  // namespace quarn::webservers
