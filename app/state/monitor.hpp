#pragma once
// The connection monitor's state: the servers it checks, those it found lost, and the session it
// last saw live for each (not owned: only to tell whether a later one is the same). Each has its
// own mutex; none is held together with another or across a wait.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace quarn::ssh {
class Session;
}

namespace quarn::app {

struct Monitor {
  std::mutex watched_mutex;
  std::set<std::string> watched;
  std::mutex lost_mutex;
  std::set<std::string> lost;
  std::mutex sessions_mutex;
  std::map<std::string, std::weak_ptr<ssh::Session>> sessions;
};

// After a successful connect: checked from the next sweep on, and no longer lost.
void monitor_watch_server(Monitor& monitor, const std::string& id);

// The monitor stops checking the server: its id leaves every set, each under its own mutex.
void monitor_forget_server(Monitor& monitor, const std::string& id);

}  // namespace quarn::app
