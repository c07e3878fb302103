/*
 * Assembles the application's state at start-up and reads a few settings from it. The order
 * matters: the folder lock is taken first, then the library is loaded, then the session manager is
 * built from the loaded settings, and last the state object takes ownership of the library and the
 * lock.
 */
#include "app/state/services.hpp"

#include "app/state/app_state.hpp"
#include "core/secrets/secret_service_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/data_dir.hpp"

namespace quarn::app {

// The activity log's path comes from app_state, which works because app_state is declared before
// activity and so is initialised first.
AppServices::AppServices(std::unique_ptr<AppState> state)
    : app_state(std::move(state)),
      activity(std::make_shared<activity::ActivityLog>(
          activity::activity_file(app_state->servers_file().parent_path()))) {
  const auto data_dir = app_state->servers_file().parent_path();
  fleet.history.metrics_folder = data_dir / "metrics";
  fleet.rules_file = data_dir / "alert-rules.json";
}

// Defined here, where AppState is a complete type, as its unique_ptr needs for deletion.
AppServices::~AppServices() = default;

std::expected<std::unique_ptr<AppServices>, std::string> load_services() {
  auto lock = store::lock_data_folder(store::data_dir());
  if (!lock) return std::unexpected(lock.error());
  auto state = load_app_state(store::data_dir());
  state->sessions = std::make_shared<ssh::SessionManager>(
      std::make_shared<secrets::SecretServiceStore>(),
      store::connect_timeout_seconds(state->settings()));
  auto services = std::make_unique<AppServices>(std::move(state));
  if (*lock) services->data_folder_lock.emplace(std::move(**lock));
  return services;
}

LockSettings lock_settings(AppServices& services) {
  store::AppSettings settings = services.app_state->settings();
  return {settings.require_unlock, store::lock_after_seconds(settings)};
}

bool tray_wanted(AppServices& services) {
  return services.app_state->settings().show_menu_bar_extra;
}

}  // namespace quarn::app
