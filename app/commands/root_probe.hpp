#pragma once
// Whether commands can act as root on a server: looks the server up, opens or reuses its pooled
// session (so that a connection problem is reported before any script runs) and reads its
// privilege level, probed once per session.
#include "app/ipc/command.hpp"
#include "core/runtime/runtime.hpp"

#include <expected>
#include <string>

namespace quarn::app {

runtime::Task<std::expected<bool, std::string>> processes_probe_privilege(ipc::Call& call,
                                                                          std::string id);

// The same step, as the log commands name it.
// Kept alive by the caller: call.
inline runtime::Task<std::expected<bool, std::string>> logs_probe_privilege(ipc::Call& call,
                                                                            std::string id) {
  return processes_probe_privilege(call, std::move(id));
}

}  // namespace quarn::app
