#pragma once
// A saved database connection of the database client and the engine it talks to. The password is
// no part of the record: it is the connection's secret of kind "database".
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/fields.hpp"
#include "core/json/value.hpp"

namespace quarn::ssh {
struct Session;
}

namespace quarn::dbclient {

// In this order wherever engines are listed. mysql stands for MySQL and MariaDB.
enum class DbEngine { mysql, postgres, sqlite, redis };

std::string_view db_engine_text(DbEngine engine);
// "MySQL / MariaDB", "PostgreSQL", "SQLite", "Redis".
std::string_view db_engine_label(DbEngine engine);
// 3306, 5432, 0 (SQLite has no port), 6379.
std::uint16_t db_engine_default_port(DbEngine engine);
std::optional<DbEngine> db_engine_from_text(std::string_view text);
json::Status decode(const json::Document& value, DbEngine& out);

struct DbConnection {
  std::string id;
  std::string server_id;
  DbEngine engine = DbEngine::mysql;
  std::string name;
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string user;
  std::string database;
  std::string file_path;
  bool local_admin = false;
  json::Object extra;  // keys this system does not know, written back after its own

  bool operator==(const DbConnection&) const = default;
};

// The record under its JSON keys, extra keys last in ascending order.
json::Document db_connection_to_json(const DbConnection& connection);
// A record as the front end or the file holds it; an absent id gets a new identifier.
std::expected<DbConnection, std::string> db_connection_from_json(const json::Document& value);

// The one line of the connection list that says how the connection reaches its engine.
std::string db_connection_summary(const DbConnection& connection);
// The connection signs in with a password: neither SQLite nor the local administrator.
bool db_connection_takes_password(const DbConnection& connection);

// A new connection to be filled in: new id, the engine's default port, host 127.0.0.1.
DbConnection db_connection_preset(std::string_view server_id, DbEngine engine, std::string_view name);

// What every command of the client works on: a copy of the connection, its saved password (empty
// when none) and the live session of its server.
struct DbTarget {
  DbConnection connection;
  std::string password;
  std::shared_ptr<ssh::Session> session;
};

}  // namespace quarn::dbclient
