/*
 * Reads and writes the settings record and derives two time limits from it. Loading takes the
 * bytes of the file through a JSON document into decode, and falls back to the defaults when a
 * step fails; saving goes the other way, from the record to a document, to pretty text, to an
 * atomic write. The stored numbers are kept as they are, and the limits are applied only when
 * connect_timeout_seconds or lock_after_seconds is asked.
 */
#include "core/store/settings.hpp"

#include <algorithm>
#include <limits>

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/store/atomic_file.hpp"

namespace quarn::store {

// The defaults are the member initialisers of AppSettings, so a default is changed there and not
// here.
AppSettings app_settings_default() {
  return AppSettings{};
}

// Reads into a local record that starts with the defaults and hands it over only on success, so
// the caller's settings are untouched by a failed read. The keys must match those in
// app_settings_to_json, or a saved preference would not be found again.
json::Status decode(const json::Document& value, AppSettings& out) {
  AppSettings settings;
  json::RecordReader reader("struct AppSettings");
  reader.field("themeMode", settings.theme_mode)
      .field("accentHex", settings.accent_hex)
      .field("sidebarCompact", settings.sidebar_compact)
      .field("terminalFontSize", settings.terminal_font_size)
      .field("terminalFontFamily", settings.terminal_font_family)
      .field("terminalCursorBlink", settings.terminal_cursor_blink)
      .field("terminalScrollbackLines", settings.terminal_scrollback_lines)
      .field("editorTabSize", settings.editor_tab_size)
      .field("editorWordWrap", settings.editor_word_wrap)
      .field("editorLineNumbers", settings.editor_line_numbers)
      .field("defaultSSHPort", settings.default_ssh_port)
      .field("sshTimeoutSeconds", settings.ssh_timeout_seconds)
      .field("autoReconnect", settings.auto_reconnect)
      .field("notificationsEnabled", settings.notifications_enabled)
      .field("showMenuBarExtra", settings.show_menu_bar_extra)
      .field("requireUnlock", settings.require_unlock)
      .field("lockAfterMinutes", settings.lock_after_minutes)
      .field("telemetryOptOut", settings.telemetry_opt_out)
      .field("askBeforeQuitting", settings.ask_before_quitting)
      .field("autoDownloadUpdates", settings.auto_download_updates);
  if (auto done = reader.read(value, &settings.extra); !done) return done;
  out = std::move(settings);
  return {};
}

std::expected<AppSettings, std::string> app_settings_from_document(const json::Document& value) {
  AppSettings settings;
  if (auto done = decode(value, settings); !done) return std::unexpected(done.error());
  return settings;
}

std::expected<AppSettings, std::string> app_settings_from_json(std::string_view text) {
  auto document = json::read_document(text);
  if (!document) return std::unexpected(document.error());
  return app_settings_from_document(*document);
}

json::Document app_settings_to_json(const AppSettings& settings) {
  json::Document object = json::Document::object();
  object["themeMode"] = settings.theme_mode;
  object["accentHex"] = settings.accent_hex;
  object["sidebarCompact"] = settings.sidebar_compact;
  object["terminalFontSize"] = settings.terminal_font_size;
  object["terminalFontFamily"] = settings.terminal_font_family;
  object["terminalCursorBlink"] = settings.terminal_cursor_blink;
  object["terminalScrollbackLines"] = settings.terminal_scrollback_lines;
  object["editorTabSize"] = settings.editor_tab_size;
  object["editorWordWrap"] = settings.editor_word_wrap;
  object["editorLineNumbers"] = settings.editor_line_numbers;
  object["defaultSSHPort"] = settings.default_ssh_port;
  object["sshTimeoutSeconds"] = settings.ssh_timeout_seconds;
  object["autoReconnect"] = settings.auto_reconnect;
  object["notificationsEnabled"] = settings.notifications_enabled;
  object["showMenuBarExtra"] = settings.show_menu_bar_extra;
  object["requireUnlock"] = settings.require_unlock;
  object["lockAfterMinutes"] = settings.lock_after_minutes;
  object["telemetryOptOut"] = settings.telemetry_opt_out;
  object["askBeforeQuitting"] = settings.ask_before_quitting;
  object["autoDownloadUpdates"] = settings.auto_download_updates;
  // Appends what decode collected in extra, so that those entries go back into the file on the
  // next save.
  json::append_extra(object, settings.extra);
  return object;
}

std::string app_settings_to_text(const AppSettings& settings, json::Layout layout) {
  return json::write(app_settings_to_json(settings), layout);
}

AppSettings load_settings(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return app_settings_default();
  // One bad field fails the whole read, so the result is either the file's record or the complete
  // defaults, never a mix of the two.
  return app_settings_from_json(*bytes).value_or(app_settings_default());
}

std::expected<void, std::string> save_settings(const std::filesystem::path& file,
                                               const AppSettings& settings) {
  return write_json_atomic(file, app_settings_to_text(settings, json::Layout::Pretty));
}

// Raises small values only: 0 or 1 becomes 3, while the default of 15 stays 15.
std::uint64_t connect_timeout_seconds(const AppSettings& settings) {
  return std::max<std::uint64_t>(settings.ssh_timeout_seconds, 3);
}

std::int64_t lock_after_seconds(const AppSettings& settings) {
  // The largest number of minutes that can be multiplied by 60 without overflowing a signed 64-bit
  // integer, which would be undefined behaviour. Clamping must therefore come before the
  // multiplication.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 60;
  const std::int64_t minutes = std::clamp<std::int64_t>(settings.lock_after_minutes, 0, limit);
  // 15 minutes give 900 seconds; 0 or -5 minutes give 0, which is raised to 3.
  return std::max<std::int64_t>(minutes * 60, 3);
}

}  // namespace quarn::store
