#pragma once
// Whether a server's login can act as root, asked of its pooled session.
#include <expected>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::ssh {

// Root, or sudo without or with the saved password: the pooled session, connected when needed,
// and its privilege level, probed once per session. Fails with the connection's sentence.
Task<std::expected<bool, std::string>> session_manager_can_sudo(SessionManager& manager,
                                                                store::Server server);

}  // namespace quarn::ssh
