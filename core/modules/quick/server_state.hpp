#pragma once
// What the Quick actions page reads of a server as a whole: its state (as root when the login can
// act as root, else as the login with a note that some values are hidden) and the system report
// saved to a file of the desktop.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/modules/quick/state.hpp"
#include "core/runtime/runtime.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/server.hpp"

namespace quarn::quick {

struct StateReport {
  QuickState state;
  bool can_sudo = false;
  // Set when the run as root failed and the state was read as the login instead.
  std::optional<std::string> note;
};

runtime::Task<std::expected<StateReport, std::string>> read_server_state(
    ssh::SessionManager& sessions, store::Server server);

// Refused, with nothing written, when the report came back empty.
runtime::Task<std::expected<void, std::string>> save_system_report(ssh::SessionManager& sessions,
                                                                   store::Server server,
                                                                   std::filesystem::path path);

}  // namespace quarn::quick
