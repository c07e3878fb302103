#pragma once
// The terminal registry: every open terminal by id, remote (an SSH pty channel) or local (a shell
// in a pseudo-terminal on this computer). The mutex is held only to look up, insert or remove.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "core/ssh/channel.hpp"
#include "platform/local_pty.hpp"

namespace quarn::app {

struct RemoteTerminal {
  std::string server_id;
  ssh::Channel channel;  // the writing side; the channel reader holds its own copy
};

struct LocalTerminal {
  // Shared with the terminal's reader thread; each call on it is its own system call, so writes,
  // resizes and the hang-up need no lock of their own.
  std::shared_ptr<platform::LocalPty> pty;
};

using Terminal = std::variant<RemoteTerminal, LocalTerminal>;

struct Terminals {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Terminal>> open;
};

}  // namespace quarn::app
