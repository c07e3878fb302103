#pragma once
// Every remote run of the firewall and fail2ban features: one script on the server's pooled
// session, the result handed back unchanged.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::firewall {

// sbin on the PATH (a sudo or login PATH may lack it) and the C locale, so that parsed and shown
// output is the tools' own English.
inline constexpr std::string_view firewall_script_prefix =
    R"(PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"; export PATH; LC_ALL=C; export LC_ALL; )";

// The prefix followed directly by the script.
std::string with_prefix(std::string_view script);

// Never fails on its own: a connection failure or time-out comes back inside the result.
runtime::Task<ssh::ExecOutput> firewall_run(ssh::SessionManager& sessions, store::Server server,
                                            std::string script, std::optional<std::string> stdin_text,
                                            std::chrono::seconds limit, bool root);

}  // namespace quarn::firewall
