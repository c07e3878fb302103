/*
 * Reads and replaces the preferences: a save parses the record, writes it to disk and only then
 * changes memory, so a failed parse or write leaves the running settings as they were.
 */
#include "app/commands/settings.hpp"

#include "app/commands/library_state.hpp"
#include "app/tray.hpp"
#include "core/json/strict_reader.hpp"
#include "core/store/settings.hpp"

namespace quarn::app {

ipc::CommandReply settings_get(ipc::Call& call) {
  return store::app_settings_to_json(app_state(call).settings());
}

ipc::CommandReply settings_save(ipc::Call& call) {
  auto settings = call.args().record<store::AppSettings>("settings", [](const json::Document& v) {
    return store::app_settings_from_document(v);
  });
  if (!settings) return std::unexpected(settings.error());
  AppState& state = app_state(call);
  if (auto saved = store::save_settings(state.settings_file(), *settings); !saved) {
    return std::unexpected("Could not save settings: " + saved.error());
  }
  // Read before the move below, which empties the record; the tray follows last, once the new
  // settings are in place.
  session_pool(call).connect_timeout_secs = store::connect_timeout_seconds(*settings);
  state.set_settings(std::move(*settings));
  sync_tray_icon(call.app);
  return nullptr;
}

}  // namespace quarn::app
