/*
 * Checks how the settings file is read and written, with real files in a temporary directory and,
 * for error texts and derived times, with calls straight to the functions. Most file tests go
 * through load_from_text and compare the outcome with the defaults by way of is_default. The rule
 * they pin down is all or nothing: one bad value makes the load return the defaults for every
 * field, while absent keys and unknown keys do no harm. Unknown keys travel inside the loaded
 * settings, so a later save writes them back.
 */
#include "core/store/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/atomic_file.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::store {
namespace {

namespace fs = std::filesystem;

// A failed write is recorded by EXPECT and the load still runs, so such a test reports the write
// error as well as the wrong settings.
AppSettings load_from_text(const std::string& text) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "settings.json";
  EXPECT_TRUE(write_file_plain(file, text).has_value());
  return load_settings(file);
}

// Compares the written text instead of the fields, so a new field is covered once it is written.
// An unknown key that was kept would also make the result differ from the defaults.
bool is_default(const AppSettings& settings) {
  return app_settings_to_text(settings, json::Layout::Compact) ==
         app_settings_to_text(app_settings_default(), json::Layout::Compact);
}

TEST(Settings, DefaultsAreWrittenInDeclaredOrder) {
  EXPECT_EQ(app_settings_to_text(app_settings_default(), json::Layout::Pretty),
            R"({
  "themeMode": "System",
  "accentHex": "#4f6bff",
  "sidebarCompact": false,
  "terminalFontSize": 13.0,
  "terminalFontFamily": "JetBrains Mono",
  "terminalCursorBlink": true,
  "terminalScrollbackLines": 5000,
  "editorTabSize": 4,
  "editorWordWrap": true,
  "editorLineNumbers": true,
  "defaultSSHPort": 22,
  "sshTimeoutSeconds": 15,
  "autoReconnect": true,
  "notificationsEnabled": true,
  "showMenuBarExtra": true,
  "requireUnlock": false,
  "lockAfterMinutes": 15,
  "telemetryOptOut": true,
  "askBeforeQuitting": true,
  "autoDownloadUpdates": true
})");
}

TEST(Settings, MissingFileGivesDefaultsAndCreatesNothing) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "settings.json";
  EXPECT_TRUE(is_default(load_settings(file)));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Settings, UnreadableFilesFallBackToEveryDefault) {
  // This gives 127 nested arrays in 254 characters. Cutting one bracket from both ends, as
  // substr(1, 252) does below, leaves 126 levels; with the object around them that is 127, which
  // still loads.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // Apart from the empty text, the cases set requireUnlock to true, whose default is false. A
  // reader that kept the good values it had met before the fault would therefore fail is_default.
  const char* bad[] = {
      R"({"requireUnlock":true,"sshTimeoutSeconds":15.0})",
      R"({"requireUnlock":true,"sshTimeoutSeconds":-1})",
      R"({"requireUnlock":true,"defaultSSHPort":70000})",
      R"({"requireUnlock":true,"editorTabSize":4.5})",
      R"({"requireUnlock":true,"themeMode":null})",
      R"({"requireUnlock":true,"sidebarCompact":"false"})",
      R"({"requireUnlock":true,"requireUnlock":true})",
      R"({"requireUnlock":true}{"requireUnlock":true})",
      R"({"requireUnlock":true} x)",
      "\xEF\xBB\xBF{\"requireUnlock\":true}",
      R"([{"requireUnlock":true}])",
      "",
  };
  for (const char* text : bad) {
    EXPECT_TRUE(is_default(load_from_text(text))) << text;
  }
  // The object is the first level: an extra value 127 levels deep makes 128.
  EXPECT_TRUE(is_default(load_from_text(R"({"requireUnlock":true,"x":)" + deep + "}")));
  EXPECT_TRUE(
      load_from_text(R"({"requireUnlock":true,"x":)" + deep.substr(1, 252) + "}").require_unlock);
}

TEST(Settings, ReadableFilesKeepTheirValuesAndTrailingWhiteSpaceIsAllowed) {
  EXPECT_TRUE(is_default(load_from_text("{}")));
  // Edge values that must load: a negative number for a signed field, a whole number for a
  // floating-point field, and the largest 64-bit and 16-bit unsigned values. One more than 65535
  // would no longer fit the port.
  const auto settings = load_from_text(
      "{\"requireUnlock\":true,\"editorTabSize\":-1,\"terminalFontSize\":14,"
      "\"sshTimeoutSeconds\":18446744073709551615,\"defaultSSHPort\":65535} \t\r\n");
  EXPECT_TRUE(settings.require_unlock);
  EXPECT_EQ(settings.editor_tab_size, -1);
  EXPECT_EQ(settings.terminal_font_size, 14.0);
  EXPECT_EQ(settings.ssh_timeout_seconds, UINT64_MAX);
  EXPECT_EQ(settings.default_ssh_port, 65535);
  EXPECT_EQ(settings.theme_mode, "System");
}

TEST(Settings, ExtraKeysSurviveALoadAndSaveInByteOrder) {
  test::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "settings.json";
  // The key zz comes twice with different values. A repeated unknown key is no error, unlike a
  // repeated known one, and the later value wins.
  ASSERT_TRUE(
      write_file_plain(file, R"({"zz":[1,1.0],"terminalFontSize":14,"nested":{"b":1,"a":null},
                                          "Upper":true,"zz":"later"})")
          .has_value());
  const auto settings = load_settings(file);
  ASSERT_TRUE(save_settings(file, settings).has_value());
  auto text = read_file(file);
  ASSERT_TRUE(text.has_value());
  // Unknown keys follow the last declared field, sorted by byte value at both levels: "Upper"
  // comes before "nested" since capitals precede small letters, and "a" before "b".
  EXPECT_TRUE(text->ends_with(R"(  "autoDownloadUpdates": true,
  "Upper": true,
  "nested": {
    "a": null,
    "b": 1
  },
  "zz": "later"
})")) << *text;
  EXPECT_NE(text->find("\"terminalFontSize\": 14.0,"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "settings.json.tmp"));
}

TEST(Settings, ReadingErrorsNameTheFault) {
  // The first text has two faults, a wrong type and a repeated key. The type error is expected
  // since the first value is read before the second key is reached.
  EXPECT_EQ(app_settings_from_json(R"({"autoReconnect":1,"autoReconnect":2})").error(),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(app_settings_from_json(R"({"autoReconnect":true,"autoReconnect":false})").error(),
            "duplicate field `autoReconnect`");
  EXPECT_EQ(app_settings_from_json(R"([])").error(),
            "invalid type: sequence, expected struct AppSettings");
}

TEST(Settings, DerivedTimes) {
  struct Case {
    std::uint64_t timeout;
    std::uint64_t connect_timeout;
  };
  // The connect timeout follows the setting but does not go below 3 seconds: 0, 1 and 2 give 3,
  // while 4 stays 4.
  for (const auto& c : {Case{0, 3}, Case{1, 3}, Case{2, 3}, Case{3, 3}, Case{4, 4}, Case{10, 10}}) {
    AppSettings settings;
    settings.ssh_timeout_seconds = c.timeout;
    EXPECT_EQ(connect_timeout_seconds(settings), c.connect_timeout) << c.timeout;
  }
  struct LockCase {
    std::int64_t minutes;
    std::int64_t seconds;
  };
  // Minutes become seconds with a floor of 3, so -5 and 0 give 3. For INT64_MAX the product would
  // overflow; the expected value is the largest multiple of 60 that fits, 9223372036854775800.
  for (const auto& c : {LockCase{-5, 3}, LockCase{0, 3}, LockCase{1, 60}, LockCase{15, 900},
                        LockCase{INT64_MAX, INT64_MAX / 60 * 60}}) {
    AppSettings settings;
    settings.lock_after_minutes = c.minutes;
    EXPECT_EQ(lock_after_seconds(settings), c.seconds) << c.minutes;
  }
}

}  // namespace
}  // namespace quarn::store
