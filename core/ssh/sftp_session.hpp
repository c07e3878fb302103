#pragma once
// The one SFTP client of a session, shared by every transfer to that server: checked before each
// use and opened again on the same connection when its sftp-server has gone.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "core/ssh/session.hpp"
#include "core/ssh/sftp_client.hpp"

namespace quarn::ssh {

// How long a client may give no answer at all while requests wait before it counts as stuck.
inline constexpr std::chrono::seconds kSilentClient{3};

Task<std::expected<std::shared_ptr<FileClient>, std::string>> sftp_open_session(Session& session);

// A new client on a channel of its own, for the named subsystem, outside the session's slot.
Task<std::expected<std::shared_ptr<FileClient>, std::string>> sftp_open_client(
    Session& session, std::string subsystem);

}  // namespace quarn::ssh
