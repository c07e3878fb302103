#pragma once
// The tunnels' managed state: the saved list (read from "tunnels.json" once) and the run state of
// every tunnel. Lock order where several are held: running, busy, errors.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/modules/tunnels/forwarding.hpp"
#include "core/modules/tunnels/tunnel.hpp"
#include "core/ssh/session.hpp"

namespace quarn::app {

struct Tunnels {
  // One edit of the saved list at a time: load, change and save happen under it, so that two
  // edits at once cannot undo one another. Never held across a network wait.
  std::mutex edit_mutex;

  std::mutex saved_mutex;
  std::optional<std::vector<tunnels::Tunnel>> saved;
  bool keep_file = false;  // the file could not be read nor copied aside: never overwrite it

  ssh::AsyncMutex running_lock;
  std::map<std::string, tunnels::ForwardHandle> running;  // guarded by running_lock

  std::mutex wanted_mutex;
  std::set<std::string> wanted;

  std::mutex busy_mutex;
  std::set<std::string> busy;

  std::mutex errors_mutex;
  std::map<std::string, std::string> errors;
};

}  // namespace quarn::app
