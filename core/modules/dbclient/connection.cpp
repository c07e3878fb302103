/*
 * Converts saved database connections to and from JSON, and answers the questions that depend on
 * the engine, such as its text, label, default port and summary line. Reading drops repeated keys
 * first, then fills the record, keeps unknown keys in `extra` and settles the id; writing puts
 * those extra keys back. The functions share only the table of engine texts, which is used in both
 * directions.
 */
#include "core/modules/dbclient/connection.hpp"

#include <array>

#include "core/text/fill.hpp"
#include "core/text/id_text.hpp"

namespace quarn::dbclient {

namespace {
// The order must match the DbEngine enumerators: an engine's value is its index here, and
// db_engine_from_text turns the index back into the engine.
constexpr std::array<std::string_view, 4> engine_texts{"mysql", "postgres", "sqlite", "redis"};
}

std::string_view db_engine_text(DbEngine engine) { return engine_texts[static_cast<int>(engine)]; }

std::string_view db_engine_label(DbEngine engine) {
  switch (engine) {
    case DbEngine::mysql: return "MySQL / MariaDB";
    case DbEngine::postgres: return "PostgreSQL";
    case DbEngine::sqlite: return "SQLite";
    case DbEngine::redis: return "Redis";
  }
  return "";
}

std::uint16_t db_engine_default_port(DbEngine engine) {
  switch (engine) {
    case DbEngine::mysql: return 3306;
    case DbEngine::postgres: return 5432;
    case DbEngine::sqlite: return 0;
    case DbEngine::redis: return 6379;
  }
  return 0;
}

// The match is exact, so "MySQL" gives no engine while "mysql" does.
std::optional<DbEngine> db_engine_from_text(std::string_view text) {
  for (std::size_t i = 0; i < engine_texts.size(); ++i)
    if (engine_texts[i] == text) return static_cast<DbEngine>(i);
  return std::nullopt;
}

json::Status decode(const json::Document& value, DbEngine& out) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  auto engine = db_engine_from_text(text);
  if (!engine) return std::unexpected(json::unknown_variant(text, engine_texts));
  out = *engine;
  return {};
}

json::Document db_connection_to_json(const DbConnection& c) {
  json::Document out = json::Document::object();
  out["id"] = c.id;
  out["serverId"] = c.server_id;
  out["engine"] = std::string(db_engine_text(c.engine));
  out["name"] = c.name;
  out["host"] = c.host;
  out["port"] = c.port;
  out["user"] = c.user;
  out["database"] = c.database;
  out["filePath"] = c.file_path;
  out["localAdmin"] = c.local_admin;
  json::append_extra(out, c.extra);
  return out;
}

std::expected<DbConnection, std::string> db_connection_from_json(const json::Document& value) {
  DbConnection c;
  std::optional<std::string> id;
  json::RecordReader reader("struct DbConnection");
  reader.field("id", id)
      .required("serverId", c.server_id)
      .required("engine", c.engine)
      .field("name", c.name)
      .field("host", c.host)
      .field("port", c.port)
      .field("user", c.user)
      .field("database", c.database)
      .field("filePath", c.file_path)
      .field("localAdmin", c.local_admin);
  // This has to come before the loop, which needs a value that has keys.
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct DbConnection"));
  // A repeated key counts with its last value: keep the last occurrence of each.
  json::Document last = json::Document::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    last.erase(it.key());
    last[it.key()] = it.value();
  }
  // An explicit null is an error, unlike an absent id. It is caught before the read, because the
  // optional used for the id could not tell the two apart.
  if (last.contains("id") && last["id"].is_null())
    return std::unexpected(json::invalid_type(last["id"], "a string"));
  if (auto done = reader.read(last, &c.extra); !done) return std::unexpected(done.error());
  // An id that is present is kept as it is; only an absent one is replaced.
  c.id = id ? *id : text::new_id_text();
  return c;
}

std::string db_connection_summary(const DbConnection& c) {
  const std::string user = c.user.empty() ? "(default user)" : c.user;
  switch (c.engine) {
    case DbEngine::mysql:
      return c.local_admin ? "root via local socket" : text::fill("{}@{}:{}", user, c.host, c.port);
    case DbEngine::postgres:
      return c.local_admin ? "postgres OS user via local socket" : text::fill("{}@{}:{}", user, c.host, c.port);
    case DbEngine::sqlite: return c.local_admin ? c.file_path + "  (as root)" : c.file_path;
    case DbEngine::redis:
      return text::fill("{}:{}", c.host, c.port) + (c.user.empty() ? std::string() : "  user " + c.user);
  }
  return {};
}

bool db_connection_takes_password(const DbConnection& c) {
  return !c.local_admin && c.engine != DbEngine::sqlite;
}

DbConnection db_connection_preset(std::string_view server_id, DbEngine engine, std::string_view name) {
  DbConnection c;
  c.id = text::new_id_text();
  c.server_id = std::string(server_id);
  c.engine = engine;
  c.name = std::string(name);
  // The struct's own default is 0, so the port has to be set here: 5432 for PostgreSQL, while
  // SQLite stays at 0.
  c.port = db_engine_default_port(engine);
  return c;
}

}  // namespace quarn::dbclient
