#pragma once
// The managed state objects, each created once at start-up in this order and kept until the
// process ends. Commands and handlers reach them through the application handle.
#include "app/state/assistant.hpp"
#include "app/state/databases.hpp"
#include "app/state/db_client.hpp"
#include "app/state/firewall.hpp"
#include "app/state/fleet.hpp"
#include "app/state/lock.hpp"
#include "app/state/monitor.hpp"
#include "app/state/pm2.hpp"
#include "app/state/quick.hpp"
#include "app/state/quit.hpp"
#include "app/state/shell_resources.hpp"
#include "app/state/streams.hpp"
#include "app/state/tasks.hpp"
#include "app/state/terminals.hpp"
#include "app/state/transfers.hpp"
#include "app/state/tunnels.hpp"
#include "core/activity/activity_log.hpp"
#include "core/store/data_folder_lock.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn::app {

class AppState;

struct AppServices {
  explicit AppServices(std::unique_ptr<AppState> state);
  ~AppServices();

  // The program's hold on its data folder (none for a state made on a folder of a test).
  std::optional<store::DataFolderLock> data_folder_lock;

  std::unique_ptr<AppState> app_state;
  Transfers transfers;
  Streams streams;
  DbClient db_client;
  Databases databases;
  Firewall firewall;
  Pm2 pm2;
  Quick quick;
  Tunnels tunnels;
  Terminals terminals;
  Fleet fleet;
  Assistant assistant;
  Lock lock;
  Monitor monitor;
  Quit quit;
  ShellResources shell_resources;
  std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
  // The process's activity log, "activity.json" beside the library.
  std::shared_ptr<activity::ActivityLog> activity;
};

// Takes the data directory's lock, reads the settings and the library from it and creates every
// state object; a folder another process holds is refused.
std::expected<std::unique_ptr<AppServices>, std::string> load_services();

// What the lock, the tray and start-up read of the settings, copied under the settings mutex.
struct LockSettings {
  bool require_unlock = false;
  std::int64_t lock_after_seconds = 3;  // the away time that locks on return
};
LockSettings lock_settings(AppServices& services);
bool tray_wanted(AppServices& services);

// Ends every console session of the database client and the runs registered on the pooled
// sessions on their servers (core/ssh/run_ends), then takes every session out of the pool and
// closes them one after the other, waiting for each.
void close_all_sessions(AppServices& services);
// The same ending of the runs, keeping the sessions (quarn-ipc at the end of its input).
void end_server_runs(AppServices& services);

}  // namespace quarn::app
