#pragma once
// The databases and accounts of an engine as the Databases page lists them, read from the
// engine's own answers: MySQL and MariaDB batch rows, PostgreSQL's JSON, mongosh's value.
#include <map>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/modules/databases/engine.hpp"

namespace quarn::databases {

struct MysqlRevoke {
  std::string quoted_database;  // backtick-quoted, as the server prints it
};
struct PostgresRevoke {
  std::string database;
  bool is_owner = false;
};
struct MongoRevoke {
  std::string role;
  std::string database;
};
using RevokeTarget = std::variant<MysqlRevoke, PostgresRevoke, MongoRevoke>;

struct ListedGrant {
  std::string text;
  std::optional<RevokeTarget> revoke;
};

struct ListedDatabase {
  std::string name;
  std::optional<double> size;
  std::string detail;
  std::string owner;
  std::optional<std::uint64_t> tables;
  bool is_system = false;
};

struct ListedUser {
  std::string name;
  std::string scope;
  std::vector<std::string> badges;
  std::vector<ListedGrant> grants;
  bool is_system = false;
};

struct DbListing {
  std::vector<ListedDatabase> databases;
  std::vector<ListedUser> users;
};

json::Document revoke_target_to_json(const RevokeTarget& target);
// The `target` argument: a tagged object, each key once, no unknown kind.
std::expected<RevokeTarget, std::string> decode_revoke_target(const json::Document& value);
json::Document db_listing_to_json(const DbListing& listing);

// Batch client rows: lines split at tabs, each field unescaped.
std::vector<std::vector<std::string>> batch_rows(std::string_view output);
// Undoes the batch client's escaping: \0 \\ \n \t.
std::string unescape_batch_value(std::string_view text);
// The backtick-quoted database of a grant on a whole database, or none.
std::optional<std::string> grant_line_database(std::string_view line);

// MySQL and MariaDB: the listing script, its reader, the grant script and the grant reader.
std::string mysql_listing_script(DbServerEngine engine);
DbListing read_mysql_listing(std::string_view output);
std::string mysql_grants_script(const std::vector<ListedUser>& users);
void read_mysql_grants(std::string_view output, std::vector<ListedUser>& users);

// PostgreSQL: one script whose two JSON arrays are split by a marker row.
std::string_view postgres_listing_script();
std::expected<DbListing, std::string> read_postgres_listing(std::string_view output);

// MongoDB: one script body returning {dbs, users}.
std::string_view mongo_listing_script();
std::expected<DbListing, std::string> read_mongo_listing(const json::Document& value);
// A number, {"$numberLong": text} or {"$numberDouble": text} under "size".
std::optional<double> json_size(const json::Document& element);

// Character sets and their collations of a MySQL or MariaDB server.
struct CharsetList {
  std::vector<std::pair<std::string, std::string>> charsets;
  std::map<std::string, std::vector<std::string>> collations;
};
std::string_view charsets_script();
CharsetList read_charsets(std::string_view output);
json::Document charset_list_to_json(const CharsetList& list);

}  // namespace quarn::databases
