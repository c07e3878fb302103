/*
 * Holds the fixed facts about the engines and puts values into the quoted forms that option files,
 * password files, mongosh programs and shell scripts need. For credentials,
 * credentials_file_content gives the text the tools read, is_credentials_file_path decides whether
 * a path is acceptable, and credentials_file_prelude writes the script lines that remove the file
 * at exit.
 */
#include "core/modules/databases/engine.hpp"

#include <sys/random.h>

#include <cstdio>

#include "core/json/fields.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"

namespace quarn::databases {

namespace {

// Indexed by the enum value, as labels is further down, so both tables must keep the order of
// DbServerEngine.
constexpr std::array<std::string_view, 5> texts{"mysql", "mariadb", "postgres", "mongo", "redis"};

}  // namespace

std::string_view engine_text(DbServerEngine engine) {
  return texts[static_cast<std::size_t>(engine)];
}

std::optional<DbServerEngine> engine_from_name(std::string_view text) {
  for (auto engine : all_db_engines)
    if (engine_text(engine) == text) return engine;
  return std::nullopt;
}

std::string_view engine_sign_in_name(DbServerEngine engine) {
  return is_mysql_family(engine) ? "mysql" : engine_text(engine);
}

std::uint16_t engine_default_port(DbServerEngine engine) {
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb: return 3306;
    case DbServerEngine::postgres: return 5432;
    case DbServerEngine::mongo: return 27017;
    case DbServerEngine::redis: return 6379;
  }
  return 0;
}

std::string_view engine_label(DbServerEngine engine) {
  constexpr std::array<std::string_view, 5> labels{"MySQL", "MariaDB", "PostgreSQL", "MongoDB",
                                                   "Redis"};
  return labels[static_cast<std::size_t>(engine)];
}

bool is_mysql_family(DbServerEngine engine) {
  return engine == DbServerEngine::mysql || engine == DbServerEngine::mariadb;
}

std::expected<DbServerEngine, std::string> decode_engine(const json::Document& value) {
  auto index = json::decode_variant(value, texts, "DbServerEngine");
  if (!index) return std::unexpected(index.error());
  // The index counts in texts, and all_db_engines has the same order: index 2, "postgres", gives
  // DbServerEngine::postgres.
  return all_db_engines[*index];
}

json::Document db_error_to_json(const DbError& error) {
  json::Document out = json::Document::object();
  out["message"] = error.message;
  out["needsAuth"] = error.needs_auth;
  return out;
}

DbError prefixed(DbError error, std::string_view prefix) {
  error.message = std::string(prefix) + error.message;
  return error;
}

// MySQL and MariaDB on server "s1" both give "s1|mysql", while Redis gives "s1|redis".
std::string sign_in_key(std::string_view server_id, DbServerEngine engine) {
  return text::fill("{}|{}", server_id, engine_sign_in_name(engine));
}

std::string mysql_option_value(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line in older JavaScript parsers: E2 80 A8 / E2 80 A9.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool is_credentials_file_path(std::string_view path) {
  constexpr std::string_view prefix = "/tmp/.quarn-db-";
  // Position 5 is just behind "/tmp/", so a further slash, and with it a subfolder, is refused.
  return path.size() >= prefix.size() && path.starts_with(prefix) &&
         path.find("/..") == std::string_view::npos &&
         path.substr(5).find('/') == std::string_view::npos &&
         path.find('\n') == std::string_view::npos;
}

// The trap text is in single quotes, so $cred is expanded when the trap fires. A refused path
// gives no lines at all, leaving $cred unset.
std::string credentials_file_prelude(const std::optional<std::string>& path) {
  if (!path || !is_credentials_file_path(*path)) return {};
  return text::fill("cred={}; trap 'rm -f \"$cred\"' EXIT\n", text::shell_single_quote(*path));
}

std::optional<std::string> credentials_file_content(DbServerEngine engine, std::string_view user,
                                                    std::string_view password) {
  // Colons separate the fields of a password file line: user "a:b" with password "x\y" gives
  // "*:*:*:a\:b:x\\y", where the stars match host, port and database.
  auto pgpass_field = [](std::string_view value) {
    std::string out;
    for (char c : value) {
      if (c == '\\') out += "\\\\";
      else if (c == ':') out += "\\:";
      else out += c;
    }
    return out;
  };
  switch (engine) {
    case DbServerEngine::mysql:
    case DbServerEngine::mariadb:
      return text::fill("[client]\nuser={}\npassword={}\n", mysql_option_value(user),
                        mysql_option_value(password));
    case DbServerEngine::postgres:
      return text::fill("*:*:*:{}:{}\n", pgpass_field(user), pgpass_field(password));
    // The user is not in this file; the dump and restore commands pass it with --username.
    case DbServerEngine::mongo: return text::fill("password: {}\n", js_string_literal(password));
    case DbServerEngine::redis: return std::nullopt;
  }
  return std::nullopt;
}

std::string generate_db_password() {
  constexpr std::string_view alphabet =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string out;
  while (out.size() < 24) {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
      // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from
      // what it has.
      const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    for (unsigned char b : bytes) {
      // The alphabet has 57 characters and 4 * 57 is 228, so bytes 0 to 227 hit each character
      // equally often. Keeping 228 to 255 would favour the first 28; dropping them may cost
      // another round of the outer loop.
      if (b > 227) continue;
      if (out.size() < 24) out += alphabet[b % alphabet.size()];
    }
  }
  return out;
}

}  // namespace quarn::databases
