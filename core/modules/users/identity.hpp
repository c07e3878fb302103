#pragma once
// Who the application is logged in as on a server, read by a small probe with the login's own
// rights (no sudo), so that the page can mark its own account and session.
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::users {

struct LoginIdentity {
  std::string user;
  std::string session_id;
  std::string tty;
  std::string from;
};

inline constexpr std::string_view kIdentityProbe =
    R"sh(printf '%s\n' "user:$(id -un)"; printf '%s\n' "sid:$XDG_SESSION_ID"; printf '%s\n' "tty:$SSH_TTY"; printf '%s\n' "conn:$SSH_CONNECTION")sh";

// The probe's output read line by line; `saved_user` stands in when no user line came.
LoginIdentity parse_identity(std::string_view output, std::string_view saved_user);

json::Document to_json(const LoginIdentity& identity);

}  // namespace quarn::users
