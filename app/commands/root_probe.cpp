#include "app/commands/root_probe.hpp"

#include "app/commands/library_state.hpp"
#include "core/ssh/exec.hpp"

namespace quarn::app {

runtime::Task<std::expected<bool, std::string>> processes_probe_privilege(ipc::Call& call,
                                                                          std::string id) {
  auto connecting = connect_server_by_id(call, id);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(connected.error());
  auto probing = ssh::ssh_probe_privilege(*connected->session);
  const ssh::SudoMode mode = co_await std::move(probing);
  co_return mode != ssh::SudoMode::unavailable;
}

}  // namespace quarn::app
