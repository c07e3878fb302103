/*
 * Keeps the server library and the settings in memory and hands out copies, so callers work on
 * them without holding a lock. Library and settings have separate mutexes; a third one puts saves
 * in a row. Changing the library does not write it: change_servers and then save_servers is the
 * order.
 */
#include "app/state/app_state.hpp"

#include <algorithm>

#include "core/store/data_dir.hpp"

namespace quarn::app {

AppState::AppState(std::filesystem::path data_dir, store::LoadedServers library,
                   store::AppSettings settings)
    : servers_file_(data_dir / "servers.json"),
      settings_file_(data_dir / "settings.json"),
      servers_(std::move(library.servers)),
      servers_file_unreadable_(library.file_unreadable),
      settings_(std::move(settings)) {}

std::vector<store::Server> AppState::servers() const {
  std::lock_guard lock(servers_mutex_);
  return servers_;
}

// The mutex is not recursive, so a `change` that calls servers() or looks a server up by id would
// deadlock.
void AppState::change_servers(const std::function<void(std::vector<store::Server>&)>& change) {
  std::lock_guard lock(servers_mutex_);
  change(servers_);
}

store::AppSettings AppState::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void AppState::set_settings(store::AppSettings settings) {
  std::lock_guard lock(settings_mutex_);
  settings_ = std::move(settings);
}

std::expected<store::Server, std::string> app_state_server_by_id(const AppState& state,
                                                                 std::string_view id) {
  std::lock_guard lock(state.servers_mutex_);
  auto found = std::ranges::find(state.servers_, id, &store::Server::id);
  if (found == state.servers_.end()) {
    return std::unexpected("This server is no longer in the library.");
  }
  return *found;
}

std::expected<void, std::string> save_servers(AppState& state) {
  // Set once by the constructor and not changed here, so it is read without a lock.
  if (state.servers_file_unreadable_) {
    return std::unexpected("The server library file could not be read, so it was not overwritten.");
  }
  // The copy is taken after the save lock, so a save that had to wait writes the newest library
  // and not an older one over it.
  std::lock_guard save(state.save_mutex_);
  return store::write_servers(state.servers_file_, state.servers());
}

std::unique_ptr<AppState> load_app_state(const std::filesystem::path& data_dir) {
  auto settings = store::load_settings(data_dir / "settings.json");
  auto library = store::load_servers(data_dir / "servers.json");
  return std::make_unique<AppState>(data_dir, std::move(library), std::move(settings));
}

std::unique_ptr<AppState> load_app_state() {
  return load_app_state(store::data_dir());
}

}  // namespace quarn::app
