#pragma once
// A login shell (or one command) on a server in an SSH pseudo-terminal channel.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/modules/terminals/output_pump.hpp"
#include "core/ssh/channel.hpp"
#include "core/ssh/session.hpp"

namespace quarn::terminals {

// Opens the channel, asks for an "xterm-256color" pseudo-terminal of cols × rows (0 raised to 1),
// sends COLORTERM=truecolor and starts `command` (even an empty one) or else the login shell.
// Replies to the requests are not awaited: a refusal shows as the channel closing.
runtime::Task<std::expected<ssh::Channel, std::string>> open_remote_terminal(
    ssh::Session& session, std::uint32_t cols, std::uint32_t rows,
    std::optional<std::string> command);

// Reads the channel until it closes or the connection is gone: data of either stream goes to the
// output; then the output ends with the last exit status reported (none when there was none).
runtime::Task<void> run_channel_reader(ssh::Channel channel, std::shared_ptr<TerminalOutput> output);

}  // namespace quarn::terminals
