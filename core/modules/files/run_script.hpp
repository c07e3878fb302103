#pragma once
// Runs one file script on a server's pooled session, with `stdin_bytes` as its input when given:
// its standard output, or the message.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::files {

runtime::Task<std::expected<std::string, std::string>> run_files_script(
    ssh::SessionManager& sessions, store::Server server, std::string script, bool sudo,
    std::chrono::seconds limit, std::optional<std::string> stdin_bytes = std::nullopt);

// The same with the whole output of a run that succeeded, for a reader that must know whether
// the standard output arrived as UTF-8.
runtime::Task<std::expected<ssh::ExecOutput, std::string>> run_files_script_output(
    ssh::SessionManager& sessions, store::Server server, std::string script, bool sudo,
    std::chrono::seconds limit, std::optional<std::string> stdin_bytes = std::nullopt);

}  // namespace quarn::files
