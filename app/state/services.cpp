#include "app/state/services.hpp"

#include "app/state/app_state.hpp"
#include "core/store/data_dir.hpp"

namespace quarn::app {

AppServices::AppServices(std::unique_ptr<AppState> state) : app_state(std::move(state)) {}

AppServices::~AppServices() = default;

std::expected<std::unique_ptr<AppServices>, std::string> load_services() {
  return std::make_unique<AppServices>(load_app_state(store::data_dir()));
}

LockSettings lock_settings(AppServices& services) {
  store::AppSettings settings = services.app_state->settings();
  return {settings.require_unlock, store::lock_after_seconds(settings)};
}

bool tray_wanted(AppServices& services) {
  return services.app_state->settings().show_menu_bar_extra;
}

std::vector<std::pair<std::string, std::string>> tray_servers(AppServices& services) {
  std::vector<std::pair<std::string, std::string>> servers;
  for (const auto& server : services.app_state->servers())
    servers.emplace_back(server.id, server.name);
  return servers;
}

}  // namespace quarn::app
