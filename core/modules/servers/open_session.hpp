#pragma once
// Opening a server's pooled session for the page: the connection, the login's privilege level and
// the system's name, kernel and architecture.
#include <array>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/ssh/connect.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::servers {

struct OpenedSession {
  std::shared_ptr<ssh::Session> session;
  ssh::SudoMode mode = ssh::SudoMode::unavailable;
  // Name, kernel and architecture; empty when the server did not say.
  std::array<std::string, 3> system;
};

// The first three lines (name, kernel, architecture); missing ones are empty.
std::array<std::string, 3> system_lines(std::string_view output);

// Connects (or reuses the pooled session), then probes the privilege level and the system.
runtime::Task<std::expected<OpenedSession, ssh::ConnectError>> open_session(
    ssh::SessionManager& sessions, store::Server server);

}  // namespace quarn::servers
