#pragma once
// The application settings: one record of user preferences, kept in "settings.json".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace quarn::store {

struct AppSettings {
  std::string theme_mode = "System";
  std::string accent_hex = "#4f6bff";
  bool sidebar_compact = false;
  double terminal_font_size = 13.0;
  std::string terminal_font_family = "JetBrains Mono";
  bool terminal_cursor_blink = true;
  std::int64_t terminal_scrollback_lines = 5000;
  std::int64_t editor_tab_size = 4;
  bool editor_word_wrap = true;
  bool editor_line_numbers = true;
  std::uint16_t default_ssh_port = 22;
  std::uint64_t ssh_timeout_seconds = 15;
  bool auto_reconnect = true;
  bool notifications_enabled = true;
  bool show_menu_bar_extra = true;
  bool require_unlock = false;
  std::int64_t lock_after_minutes = 15;
  bool telemetry_opt_out = true;
  bool ask_before_quitting = true;
  bool auto_download_updates = true;
  json::Object extra;
};

AppSettings app_settings_default();

std::expected<AppSettings, std::string> app_settings_from_json(std::string_view text);
std::expected<AppSettings, std::string> app_settings_from_document(const json::Document& value);
std::expected<void, std::string> decode(const json::Document& value, AppSettings& out);

json::Document app_settings_to_json(const AppSettings& settings);
std::string app_settings_to_text(const AppSettings& settings, json::Layout layout);

// Start-up read: the file's settings, or the defaults when it is missing or unreadable in any way.
AppSettings load_settings(const std::filesystem::path& file);

// Writes the settings whole (pretty); the error is the file system's text.
std::expected<void, std::string> save_settings(const std::filesystem::path& file,
                                               const AppSettings& settings);

// The connect time limit of the session pool: the stored value, but never below 3 seconds.
std::uint64_t connect_timeout_seconds(const AppSettings& settings);

// How long the window may stay in the background before the app locks: lockAfterMinutes (a
// negative value counting as 0) in seconds, but never below 3 seconds.
std::int64_t lock_after_seconds(const AppSettings& settings);

}  // namespace quarn::store
