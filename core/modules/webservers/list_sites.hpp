#pragma once
// The site list of one server: each installed engine's dump read by its reader, in engine order,
// then the end dates of the TLS sites' certificates, through a runner of scripts on the server.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "core/json/value.hpp"
#include "core/modules/webservers/detection.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"

namespace quarn::webservers {

// Runs one script with a time limit; an error when nothing could be run at all.
using ScriptRunner = std::function<runtime::Task<std::expected<ssh::ExecOutput, std::string>>(
    std::string script, std::chrono::seconds limit)>;

// The `SiteListing` answer; an error when a script could not be run at all.
runtime::Task<std::expected<json::Document, std::string>> list_web_sites(WebDetection detection,
                                                                         ScriptRunner run);

}  // namespace quarn::webservers
