#pragma once
// Runs one file script on a server's pooled session: its standard output, or the message.
#include <chrono>
#include <expected>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::files {

runtime::Task<std::expected<std::string, std::string>> run_files_script(
    ssh::SessionManager& sessions, store::Server server, std::string script, bool sudo,
    std::chrono::seconds limit);

}  // namespace quarn::files
