#pragma once
// Opening session channels on a server's connections. A server limits the session channels of one
// connection (OpenSSH's MaxSessions, 10 by default); when every connection so far refuses one,
// another connection to the server is made for it, so that terminals and pages never starve each
// other.
#include <expected>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/channel.hpp"
#include "core/ssh/client.hpp"
#include "core/ssh/session.hpp"

namespace quarn::ssh {

// What the channel is for: a terminal holds its channel for as long as the tab is open, so it
// takes the further connections first and leaves the first one's room to the pages' commands.
enum class ChannelUse { command, terminal };

// Opens a session channel on the first of the session's connections that takes it, a further
// connection when all refuse, and, when even that cannot be had, retries every connection five
// times after 100, 200, 400, 800 and 1600 ms. Other errors come back at once; a refusal at the
// end says that the server limits its sessions and how many are open.
Task<std::expected<Channel, ChannelError>> open_channel_with_retry(
    Session& session, ChannelUse use = ChannelUse::command);

// The same for a channel that starts `command` with `input` (Client::open_session_exec).
Task<std::expected<Channel, ExecStartError>> start_command_with_retry(Session& session,
                                                                      std::string command,
                                                                      std::string input);

// The refusal's sentence for `open` session channels on `connections` connections.
std::string session_limit_text(int open, int connections);

}  // namespace quarn::ssh
