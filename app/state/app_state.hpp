#pragma once
// The application's own state: the server library and the settings, each behind its lock, and
// the session pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/modules/cron/host_access.hpp"
#include "core/modules/docker/engine_cache.hpp"
#include "core/modules/webservers/detection_cache.hpp"
#include "core/ssh/session.hpp"
#include "core/modules/processes/cpu_samples.hpp"
#include "core/store/server.hpp"
#include "core/store/server_library.hpp"
#include "core/store/settings.hpp"

namespace quarn::ssh {
class SessionManager;
}

namespace quarn::app {

class AppState {
 public:
  // `data_dir` holds "servers.json" and "settings.json".
  AppState(std::filesystem::path data_dir, store::LoadedServers library,
           store::AppSettings settings);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path& servers_file() const { return servers_file_; }
  const std::filesystem::path& settings_file() const { return settings_file_; }

  // A copy of the whole library, in library order.
  std::vector<store::Server> servers() const;

  // Changes the library under its lock. The lock is held only while `change` runs: save with
  // save_servers afterwards, never from inside `change`.
  void change_servers(const std::function<void(std::vector<store::Server>&)>& change);

  store::AppSettings settings() const;
  void set_settings(store::AppSettings settings);

  std::shared_ptr<ssh::SessionManager> sessions;

  // The overview's CPU counters of each server's last live reading; held for one parse only.
  std::mutex cpu_samples_mutex;
  std::map<std::string, std::vector<double>> cpu_samples;

  // Each server's cron host facts and the lock that lets crontab writes run one at a time.
  cron::CronState cron;
  // The process listing's tick counters of each server's last listing.
  processes::CpuSamples process_cpu_samples;

  // Each server's last web-server detection.
  webservers::DetectionCache web_detections;

  // Each server's verdict whether its Docker commands run through sudo.
  docker::EngineCache docker_engines;

  // How many times the user disconnected each server: a connect that finds the count changed
  // once it is done gives its session up instead of keeping a server the user closed.
  std::mutex disconnects_mutex;
  std::map<std::string, std::uint64_t> disconnects;

 private:
  friend std::expected<store::Server, std::string> app_state_server_by_id(const AppState& state,
                                                                          std::string_view id);
  friend std::expected<void, std::string> save_servers(AppState& state);

  std::filesystem::path servers_file_;
  std::filesystem::path settings_file_;

  mutable std::mutex servers_mutex_;
  std::vector<store::Server> servers_;

  // One save at a time: two would share the temporary file.
  std::mutex save_mutex_;
  bool servers_file_unreadable_;

  mutable std::mutex settings_mutex_;
  store::AppSettings settings_;
};

// A copy of the first server of the library with this id (compared byte for byte), or
// "This server is no longer in the library.".
std::expected<store::Server, std::string> app_state_server_by_id(const AppState& state,
                                                                 std::string_view id);

// Writes the library as it is now to "servers.json". Refused while the file found at start-up
// could not be read, so that a library the program never saw is not replaced.
std::expected<void, std::string> save_servers(AppState& state);

// The start-up state: settings and library read from `data_dir` (defaults and an empty library
// when they cannot be read; an unreadable library is copied aside).
std::unique_ptr<AppState> load_app_state(const std::filesystem::path& data_dir);
// The same from the data directory of this process.
std::unique_ptr<AppState> load_app_state();

}  // namespace quarn::app
