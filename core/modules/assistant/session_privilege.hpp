#pragma once
// What a conversation learns of the login's rights: only a session that is already open counts,
// since starting a conversation never connects.
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::assistant {

// The open session's privilege level, or "unknown" when the server has no open session.
runtime::Task<std::string> open_session_privilege(ssh::SessionManager& sessions,
                                                  store::Server server);

}  // namespace quarn::assistant
