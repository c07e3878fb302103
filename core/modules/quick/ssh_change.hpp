#pragma once
// The guarded SSH changes on a server: the login change and the port change, each run over the
// pooled session with its steps reported as they go.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/modules/quick/ssh_flows.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::quick {

// How the library keeps the server's new port: nothing, or why it could not be saved.
using SavePort = std::function<std::expected<void, std::string>(std::uint16_t port)>;

// Fails before any step with the connection's sentence.
runtime::Task<std::expected<FlowResult, std::string>> change_ssh_login(
    ssh::SessionManager& sessions, store::Server server, FlowSteps::Emit emit, bool password_login,
    std::string root_login);

// After the server-side steps succeed: trusts the key shown on the new port, saves the port
// (a failure to save is told in the summary and the last step) and drops the pooled session, so
// that the next command connects anew.
runtime::Task<std::expected<FlowResult, std::string>> change_ssh_port(ssh::SessionManager& sessions,
                                                                      store::Server server,
                                                                      FlowSteps::Emit emit,
                                                                      std::uint16_t port,
                                                                      SavePort save_port);

}  // namespace quarn::quick
