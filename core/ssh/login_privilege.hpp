#pragma once
// Whether a server's login can act as root, asked of its pooled session.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::ssh {

// Root, or sudo without or with the saved password: the pooled session, connected when needed,
// and its privilege level, probed once per session. Fails with the connection's sentence.
Task<std::expected<bool, std::string>> session_manager_can_sudo(SessionManager& manager,
                                                                store::Server server);

// What this login can do when its work needs root and it has none: a password login's password
// is its sudo password already, so its account has no sudo rights; another login may save a sudo
// password in the server's settings (the form has that field only for them).
std::string sudo_advice(store::AuthMethod login);

// What a page says when its work needs root and the login has none: "{what} needs sudo. " and
// the login's advice.
std::string needs_sudo_text(std::string_view what, store::AuthMethod login);

// That sentence when the server's login cannot act as root, else nothing (also when the question
// cannot be asked: the caller's own error stands then).
Task<std::optional<std::string>> sudo_refusal(SessionManager& manager, store::Server server,
                                              std::string what);

}  // namespace quarn::ssh
