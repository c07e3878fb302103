#pragma once
// The database engines of a server, the structured rejection of the commands that touch
// databases and accounts, and the quoting of values for MySQL option files and mongosh programs.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarn::databases {

// In this order wherever engines are listed.
enum class DbServerEngine { mysql, mariadb, postgres, mongo, redis };

inline constexpr std::array<DbServerEngine, 5> all_db_engines{
    DbServerEngine::mysql, DbServerEngine::mariadb, DbServerEngine::postgres,
    DbServerEngine::mongo, DbServerEngine::redis};

std::string_view engine_text(DbServerEngine engine);
// Exact match of one of the five engine texts.
std::optional<DbServerEngine> engine_from_name(std::string_view text);
// MySQL and MariaDB share one sign-in per server ("mysql").
std::string_view engine_sign_in_name(DbServerEngine engine);
std::uint16_t engine_default_port(DbServerEngine engine);
// "MySQL", "MariaDB", "PostgreSQL", "MongoDB", "Redis".
std::string_view engine_label(DbServerEngine engine);
bool is_mysql_family(DbServerEngine engine);

// The engine argument: the text, or an object with exactly one engine key whose value is null.
std::expected<DbServerEngine, std::string> decode_engine(const json::Document& value);

// The rejection of the commands that touch databases and accounts; needsAuth asks the page for an
// administrator sign-in.
struct DbError {
  std::string message;
  bool needs_auth = false;
};
json::Document db_error_to_json(const DbError& error);
inline DbError db_fail(std::string message) { return DbError{std::move(message), false}; }
// The message gets the prefix; needsAuth stays.
DbError prefixed(DbError error, std::string_view prefix);

inline constexpr std::string_view admin_message =
    "Administrator (sudo) access is not available for this SSH login, so Quarn cannot use the "
    "server's local superuser login.";
inline constexpr std::string_view sign_in_sentence =
    " Sign in with a database administrator account instead.";
inline constexpr std::string_view not_supported = "Not supported.";

// The sign-in key of a server and engine: "{id}|{sign-in name}".
std::string sign_in_key(std::string_view server_id, DbServerEngine engine);

// A MySQL option-file value: backslashes doubled, double quotes escaped, in double quotes.
std::string mysql_option_value(std::string_view text);
// A JavaScript string literal in double quotes, safe for any text in a mongosh program.
std::string js_string_literal(std::string_view text);

// A credentials file that a root script may remove: directly in /tmp, named /tmp/.quarn-db-*.
bool is_credentials_file_path(std::string_view path);
// "cred='path'; trap 'rm -f "$cred"' EXIT\n" for a credentials file path, else empty.
std::string credentials_file_prelude(const std::optional<std::string>& path);
// What the engine's dump and restore tools read: the option file, the password file line, the
// tools' configuration; none for Redis.
std::optional<std::string> credentials_file_content(DbServerEngine engine, std::string_view user,
                                                    std::string_view password);
// Makes a root-only file of its standard input and prints its path.
inline constexpr std::string_view credentials_file_command =
    "umask 077; f=$(mktemp /tmp/.quarn-db-XXXXXXXX) && cat > \"$f\" && printf '%s\\n' \"$f\"";

// 24 characters of the password alphabet, from the system's random source.
std::string generate_db_password();

}  // namespace quarn::databases
