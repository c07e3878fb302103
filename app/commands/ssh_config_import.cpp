/*
 * Answers with a JSON array of the hosts read from the config file in the user's SSH folder;
 * without that folder the array is empty.
 */
#include "app/commands/ssh_config_import.hpp"

#include "core/modules/ssh_config/ssh_config.hpp"
#include "core/store/data_dir.hpp"

namespace quarn::app {

ipc::CommandReply ssh_config_hosts(ipc::Call&) {
  ipc::Json hosts = ipc::Json::array();
  auto folder = store::ssh_dir();
  if (!folder) return hosts;
  for (const auto& host : ssh_config::load_ssh_config_hosts(*folder / "config")) {
    hosts.push_back(ssh_config::to_json(host));
  }
  return hosts;
}

}  // namespace quarn::app
