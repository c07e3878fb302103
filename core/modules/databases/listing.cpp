/*
 * Builds the queries that list databases, accounts, grants and character sets, and turns the
 * replies into DbListing or CharsetList and then JSON. Where one script asks several questions, it
 * selects an "@@QUARN_" marker between them, and the matching reader switches parts at that
 * marker, so script and reader must change together. MySQL takes two rounds: read_mysql_listing
 * yields the accounts, mysql_grants_script asks about them, and read_mysql_grants fills the same
 * vector. PostgreSQL and MongoDB deliver accounts and grants in one reply. Grants that can be
 * taken back carry a RevokeTarget, which also has a JSON reader here for the way back.
 */
#include "core/modules/databases/listing.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/json/strict_reader.hpp"
#include "core/modules/databases/names.hpp"
#include "core/modules/databases/text_lines.hpp"
#include "core/text/fill.hpp"
#include "core/text/lines.hpp"

namespace quarn::databases {

namespace {

using text::fill;

// A row whose first column is empty still contains tabs and is kept, which matters for anonymous
// MySQL accounts.
std::vector<std::string_view> nonempty_lines(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  std::erase_if(lines, [](std::string_view line) { return line.empty(); });
  return lines;
}

// Empty fields are kept, so column positions hold: "a", two tabs and "b" give "a", "" and "b".
// Even an empty line gives one field, so callers may read the first one without a check. The views
// point into the line and must not outlive it.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// The whole text has to be a finite number: "12x", "NULL" and "inf" give no value, which the
// listing shows as an unknown size rather than 0.
std::optional<double> read_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// A missing key, another type or an element that is no object gives an empty text, so one odd
// entry in a reply does not fail the whole listing.
std::string text_of(const json::Document& element, std::string_view key) {
  if (!element.is_object()) return {};
  auto it = element.find(std::string(key));
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool true_of(const json::Document& element, std::string_view key) {
  if (!element.is_object()) return false;
  auto it = element.find(std::string(key));
  return it != element.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> json_string_list(const json::Document& element, std::string_view key) {
  std::vector<std::string> out;
  if (!element.is_object()) return out;
  auto it = element.find(std::string(key));
  if (it == element.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

constexpr std::string_view middle_dot = "\u00b7";

bool is_mysql_system_database(std::string_view name) {
  return name == "information_schema" || name == "mysql" || name == "performance_schema" ||
         name == "sys";
}

// The empty name is MySQL's anonymous account.
bool is_mysql_system_account(std::string_view name) {
  for (std::string_view system : {"", "root", "mysql", "PUBLIC", "mysql.sys", "mariadb.sys",
                                  "mysql.session", "mysql.infoschema", "debian-sys-maint"})
    if (name == system) return true;
  return false;
}

}  // namespace

// The "kind" tag selects the fields beside it; decode_revoke_target reads the same names back, so
// a renamed key has to change in both.
json::Document revoke_target_to_json(const RevokeTarget& target) {
  json::Document out = json::Document::object();
  if (auto* m = std::get_if<MysqlRevoke>(&target)) {
    out["kind"] = "mysql";
    out["quotedDatabase"] = m->quoted_database;
  } else if (auto* p = std::get_if<PostgresRevoke>(&target)) {
    out["kind"] = "postgres";
    out["database"] = p->database;
    out["isOwner"] = p->is_owner;
  } else if (auto* g = std::get_if<MongoRevoke>(&target)) {
    out["kind"] = "mongo";
    out["role"] = g->role;
    out["database"] = g->database;
  }
  return out;
}

// The checks run in a fixed order that decides which error is reported: no object, repeated or
// missing "kind", another repeated key, a "kind" that is no string, and last the fields of the
// chosen variant.
std::expected<RevokeTarget, std::string> decode_revoke_target(const json::Document& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum RevokeTarget"));
  const json::Document* kind = nullptr;
  // Walks the members instead of looking the key up, because a lookup would yield one entry and
  // hide a second.
  for (auto it = value.begin(); it != value.end(); ++it)
    if (it.key() == "kind") {
      if (kind) return std::unexpected(json::duplicate_field("kind"));
      kind = &it.value();
    }
  if (!kind) return std::unexpected(json::missing_field("kind"));
  std::vector<std::string> seen;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (std::ranges::find(seen, it.key()) != seen.end()) return std::unexpected(json::duplicate_field(it.key()));
    seen.push_back(it.key());
  }
  constexpr std::string_view kinds[] = {"mysql", "postgres", "mongo"};
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "string"));
  // The variant readers get the members without "kind", which is not one of their fields.
  json::Document rest = json::Document::object();
  for (auto it = value.begin(); it != value.end(); ++it)
    if (it.key() != "kind") rest.push_back({it.key(), it.value()});
  const std::string name = kind->get<std::string>();
  if (name == "mysql") {
    MysqlRevoke target;
    json::RecordReader reader("struct variant RevokeTarget::Mysql");
    reader.required("quotedDatabase", target.quoted_database);
    if (auto done = reader.read(rest, nullptr); !done) return std::unexpected(done.error());
    return target;
  }
  if (name == "postgres") {
    PostgresRevoke target;
    json::RecordReader reader("struct variant RevokeTarget::Postgres");
    reader.required("database", target.database).required("isOwner", target.is_owner);
    if (auto done = reader.read(rest, nullptr); !done) return std::unexpected(done.error());
    return target;
  }
  if (name == "mongo") {
    MongoRevoke target;
    json::RecordReader reader("struct variant RevokeTarget::Mongo");
    reader.required("role", target.role).required("database", target.database);
    if (auto done = reader.read(rest, nullptr); !done) return std::unexpected(done.error());
    return target;
  }
  return std::unexpected(json::unknown_variant(name, kinds));
}

json::Document db_listing_to_json(const DbListing& listing) {
  json::Document databases = json::Document::array();
  for (const auto& d : listing.databases) {
    json::Document item = json::Document::object();
    item["name"] = d.name;
    // null means that the size is unknown, which differs from an empty database with size 0; the
    // table count below follows the same rule.
    item["size"] = d.size ? json::Document(*d.size) : json::Document(nullptr);
    item["detail"] = d.detail;
    item["owner"] = d.owner;
    item["tables"] = d.tables ? json::Document(*d.tables) : json::Document(nullptr);
    item["isSystem"] = d.is_system;
    databases.push_back(std::move(item));
  }
  json::Document users = json::Document::array();
  for (const auto& u : listing.users) {
    json::Document item = json::Document::object();
    item["name"] = u.name;
    item["scope"] = u.scope;
    item["badges"] = u.badges;
    json::Document grants = json::Document::array();
    for (const auto& g : u.grants) {
      json::Document grant = json::Document::object();
      grant["text"] = g.text;
      grant["revoke"] = g.revoke ? revoke_target_to_json(*g.revoke) : json::Document(nullptr);
      grants.push_back(std::move(grant));
    }
    item["grants"] = std::move(grants);
    item["isSystem"] = u.is_system;
    users.push_back(std::move(item));
  }
  json::Document out = json::Document::object();
  out["databases"] = std::move(databases);
  out["users"] = std::move(users);
  return out;
}

// Undoes the escapes of the MySQL client's batch output in one pass. Skipping both characters of a
// pair matters: two backslashes and an "n" become a backslash and an "n", not a line break. An
// unknown pair and a lone backslash at the end stay as they are.
std::string unescape_batch_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[i + 1]) {
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      default: out += text[i]; out += text[i + 1]; break;
    }
    ++i;
  }
  return out;
}

std::vector<std::vector<std::string>> batch_rows(std::string_view output) {
  std::vector<std::vector<std::string>> rows;
  for (auto line : nonempty_lines(output)) {
    std::vector<std::string> row;
    // Splitting comes before unescaping, because a tab inside a value arrives as a backslash and
    // "t"; the other order would turn it into a column break.
    for (auto field : split_tabs(line)) row.push_back(unescape_batch_value(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Matches grants on a whole database. From "GRANT SELECT ON `shop`.* TO `web`@`%`" it returns
// "`shop`" with its backticks, and a doubled backtick inside the name stays doubled, so the result
// is still a quoted identifier. Grants on "*.*" or on a single table do not match.
std::optional<std::string> grant_line_database(std::string_view line) {
  static const RE2 pattern(" ON (`(?:[^`]|``)+`)\\.\\* TO ");
  std::string database;
  if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), pattern, &database)) return database;
  return std::nullopt;
}

std::string mysql_listing_script(DbServerEngine engine) {
  // The LEFT JOIN keeps databases without tables: they have no joined row to add up, so COALESCE
  // gives size 0 and COUNT gives 0. read_mysql_listing relies on the order of these five columns.
  constexpr std::string_view databases =
      "SELECT s.SCHEMA_NAME, s.DEFAULT_CHARACTER_SET_NAME, s.DEFAULT_COLLATION_NAME, "
      "COALESCE(SUM(t.DATA_LENGTH + t.INDEX_LENGTH), 0), COUNT(t.TABLE_NAME) FROM "
      "information_schema.SCHEMATA s LEFT JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = "
      "s.SCHEMA_NAME GROUP BY s.SCHEMA_NAME, s.DEFAULT_CHARACTER_SET_NAME, "
      "s.DEFAULT_COLLATION_NAME ORDER BY s.SCHEMA_NAME;";
  // MariaDB keeps roles in mysql.user too and marks them in is_role; MySQL has no such column, so
  // the filter would be an error there.
  const std::string_view accounts =
      engine == DbServerEngine::mariadb
          ? "SELECT User, Host, plugin FROM mysql.user WHERE is_role = 'N' ORDER BY User, Host;"
          : "SELECT User, Host, plugin FROM mysql.user ORDER BY User, Host;";
  return fill("{}\nSELECT '{}';\n{}", databases, "@@QUARN_USERS", accounts);
}

DbListing read_mysql_listing(std::string_view output) {
  DbListing listing;
  bool accounts = false;
  for (auto& row : batch_rows(output)) {
    // The marker is the one-column row the script selects; a database of that name is a row of five.
    if (!accounts && row.size() == 1 && row[0] == "@@QUARN_USERS") {
      accounts = true;
      continue;
    }
    if (!accounts) {
      // Rows with fewer than five columns cannot be a database of this query and are passed over,
      // which also keeps the indexes below in range.
      if (row.size() < 5) continue;
      ListedDatabase d;
      d.name = row[0];
      d.size = read_double(row[3]);
      d.detail = fill("{} {} {}", row[1], middle_dot, row[2]);
      d.tables = read_u64(row[4]);
      d.is_system = is_mysql_system_database(d.name);
      listing.databases.push_back(std::move(d));
    } else {
      // Name and host are needed, so a row of one column is skipped; the plugin column is checked
      // separately before it is read.
      if (row.size() == 1) continue;
      ListedUser u;
      u.name = row[0];
      u.scope = row[1];
      // These plugins check the operating system user at the socket instead of a password, hence
      // the badge.
      if (row.size() >= 3 && (row[2] == "unix_socket" || row[2] == "auth_socket"))
        u.badges.push_back("socket login");
      u.is_system = is_mysql_system_account(u.name);
      listing.users.push_back(std::move(u));
    }
  }
  return listing;
}

// SHOW GRANTS rows do not say in a column of their own whose they are, so a marker row with name
// and host goes ahead of each account's grants. No users give an empty script.
std::string mysql_grants_script(const std::vector<ListedUser>& users) {
  std::string out;
  for (const auto& u : users) {
    if (!out.empty()) out += '\n';
    out += fill("SELECT {}, {}, {};\nSHOW GRANTS FOR {};", mysql_text_literal("@@QUARN_GRANTS"),
                mysql_text_literal(u.name), mysql_text_literal(u.scope),
                mysql_user_account(u.name, u.scope));
  }
  return out;
}

// Keeps a pointer to the account named by the last marker and attaches the grant lines that follow
// to it. The pointer goes into the vector, so nothing may be added to or removed from users during
// the loop.
void read_mysql_grants(std::string_view output, std::vector<ListedUser>& users) {
  ListedUser* current = nullptr;
  for (auto line : nonempty_lines(output)) {
    const auto fields = split_tabs(line);
    if (fields.size() == 3 && fields[0] == "@@QUARN_GRANTS") {
      const std::string name = unescape_batch_value(fields[1]);
      const std::string scope = unescape_batch_value(fields[2]);
      // Cleared before the search, so grants after a marker with no matching account are dropped
      // and do not land on the previous one.
      current = nullptr;
      for (auto& u : users)
        if (u.name == name && u.scope == scope) {
          current = &u;
          break;
        }
      continue;
    }
    if (!current) continue;
    // A SHOW GRANTS row is a single column, so the line is unescaped as a whole and not split at
    // tabs.
    const std::string whole = unescape_batch_value(line);
    if (!whole.starts_with("GRANT ")) continue;
    // The shown text loses "GRANT " and the account: "GRANT SELECT ON `shop`.* TO `web`@`%`"
    // becomes "SELECT ON `shop`.*". The view points into whole, so it is copied into ListedGrant
    // below.
    std::string_view grant = std::string_view(whole).substr(6);
    if (auto to = grant.find(" TO "); to != std::string_view::npos) grant = grant.substr(0, to);
    // USAGE stands for no privileges; MySQL prints this line for accounts without global rights.
    if (grant == "USAGE ON *.*") continue;
    ListedGrant listed{std::string(grant), std::nullopt};
    // The pattern looks for " TO ", which has been cut from grant, so it gets the whole line. A
    // grant without a database match is listed without a revoke target.
    if (auto database = grant_line_database(whole)) listed.revoke = MysqlRevoke{*database};
    current->grants.push_back(std::move(listed));
  }
}

// Two JSON arrays with the marker line between them. json_agg gives NULL when it has no rows, and
// coalesce turns that into an empty array. Databases that a role owns, privileges granted to it
// directly and its memberships come as separate lists; privileges granted to PUBLIC belong to no
// role and do not appear.
std::string_view postgres_listing_script() {
  return "SELECT coalesce(json_agg(t), '[]'::json) FROM (SELECT d.datname AS name, "
         "pg_catalog.pg_get_userbyid(d.datdba) AS owner, pg_catalog.pg_encoding_to_char(d.encoding) "
         "AS encoding, d.datcollate AS coll, d.datistemplate AS template, d.datallowconn AS "
         "allowconn, pg_catalog.pg_database_size(d.oid) AS size FROM pg_catalog.pg_database d ORDER "
         "BY d.datname) t;\n"
         "SELECT '@@QUARN_ROLES';\n"
         "SELECT coalesce(json_agg(t), '[]'::json) FROM (SELECT r.rolname AS name, r.rolcanlogin AS "
         "login, r.rolsuper AS super, r.rolcreatedb AS createdb, r.rolcreaterole AS createrole, "
         "(SELECT coalesce(json_agg(d.datname ORDER BY d.datname), '[]'::json) FROM "
         "pg_catalog.pg_database d WHERE d.datdba = r.oid) AS owns, (SELECT "
         "coalesce(json_agg(json_build_object('db', x.datname, 'privs', x.privs) ORDER BY "
         "x.datname), '[]'::json) FROM (SELECT d.datname, string_agg(a.privilege_type, ', ' ORDER BY "
         "a.privilege_type) AS privs FROM pg_catalog.pg_database d, aclexplode(d.datacl) a WHERE "
         "a.grantee = r.oid GROUP BY d.datname) x) AS grants, (SELECT coalesce(json_agg(m.rolname "
         "ORDER BY m.rolname), '[]'::json) FROM pg_catalog.pg_auth_members am JOIN "
         "pg_catalog.pg_roles m ON m.oid = am.roleid WHERE am.member = r.oid) AS memberof FROM "
         "pg_catalog.pg_roles r ORDER BY r.rolname) t;";
}

// Accepts a plain number or the extended JSON form of MongoDB: {"$numberLong": "4096"} gives 4096.
// PostgreSQL's listing uses the plain form.
std::optional<double> json_size(const json::Document& element) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find("size");
  if (it == element.end()) return std::nullopt;
  if (it->is_number()) {
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
  }
  if (it->is_object()) {
    if (auto value = read_double(text_of(*it, "$numberLong"))) return value;
    return read_double(text_of(*it, "$numberDouble"));
  }
  return std::nullopt;
}

std::expected<DbListing, std::string> read_postgres_listing(std::string_view output) {
  // Names stand inside the JSON lines, escaped; the marker is a line of its own.
  std::string_view database_part = output, role_part;
  // Without the marker line role_part stays empty and the whole output counts as the database
  // part.
  if (auto cut = text::cut_at_line(output, "@@QUARN_ROLES")) std::tie(database_part, role_part) = *cut;
  auto databases = json::read_document(trim_space(database_part));
  auto roles = json::read_document(trim_space(role_part));
  if (!databases || !roles) return std::unexpected(std::string("Could not read PostgreSQL's reply."));
  DbListing listing;
  // A reply that is valid JSON but no array leaves this list empty instead of failing.
  if (databases->is_array())
    for (const auto& e : *databases) {
      ListedDatabase d;
      d.name = text_of(e, "name");
      d.owner = text_of(e, "owner");
      d.size = json_size(e);
      d.detail = fill("{} {} owner {}", text_of(e, "encoding"), middle_dot, d.owner);
      // The template flag also covers templates with names of their own; the fixed names hold even
      // if the flag is off.
      d.is_system = true_of(e, "template") || d.name == "postgres" || d.name == "template0" ||
                    d.name == "template1";
      listing.databases.push_back(std::move(d));
    }
  if (roles->is_array())
    for (const auto& e : *roles) {
      ListedUser u;
      u.name = text_of(e, "name");
      const bool login = true_of(e, "login");
      if (true_of(e, "super")) u.badges.push_back("superuser");
      if (true_of(e, "createdb")) u.badges.push_back("create db");
      if (true_of(e, "createrole")) u.badges.push_back("create role");
      if (!login) u.badges.push_back("no login");
      const auto owns = json_string_list(e, "owns");
      for (const auto& db : owns) {
        ListedGrant g{fill("Owner of {}", db), std::nullopt};
        // The postgres role's ownership is listed without a revoke target, so the listing offers
        // nothing to take back there.
        if (u.name != "postgres") g.revoke = PostgresRevoke{db, true};
        u.grants.push_back(std::move(g));
      }
      if (e.is_object())
        if (auto grants = e.find("grants"); grants != e.end() && grants->is_array())
          for (const auto& g : *grants) {
            const std::string db = text_of(g, "db");
            // An owner usually also has entries in the privilege list. With owns ["shop"] and
            // grants on "shop" and "crm", the result is "Owner of shop" and one line such as
            // "CONNECT on crm".
            if (std::ranges::find(owns, db) != owns.end()) continue;
            u.grants.push_back({fill("{} on {}", text_of(g, "privs"), db), PostgresRevoke{db, false}});
          }
      // Memberships are for display: RevokeTarget has no form for them, so they carry none.
      for (const auto& role : json_string_list(e, "memberof"))
        u.grants.push_back({fill("Member of {}", role), std::nullopt});
      // A role that cannot log in is marked as system too, whatever its name.
      u.is_system = u.name == "postgres" || u.name.starts_with("pg_") || !login;
      listing.users.push_back(std::move(u));
    }
  return listing;
}

// The program ends in a return statement, so it has to run as the body of a function. Number()
// makes the size a plain number where the server gives a 64-bit object, and missing roles become
// an empty array, which the reader can walk.
std::string_view mongo_listing_script() {
  return "const dbs = (function() { return db.adminCommand({ listDatabases: 1 }).databases.map("
         "function(d) { return { name: d.name, size: Number(d.sizeOnDisk), empty: !!d.empty }; }); "
         "})(); const users = (function() { return db.getSiblingDB(\"admin\").system.users.find({}, "
         "{ user: 1, db: 1, roles: 1 }).sort({ user: 1 }).toArray().map(function(u) { return { "
         "user: u.user, db: u.db, roles: u.roles || [] }; }); })(); return { dbs: dbs, users: "
         "users };";
}

// Takes an already parsed reply. A missing or mistyped "dbs" or "users" leaves that list empty; a
// reply that is no object at all is an error.
std::expected<DbListing, std::string> read_mongo_listing(const json::Document& value) {
  if (!value.is_object()) return std::unexpected(std::string("Could not read MongoDB's reply."));
  DbListing listing;
  if (auto dbs = value.find("dbs"); dbs != value.end() && dbs->is_array())
    for (const auto& e : *dbs) {
      ListedDatabase d;
      d.name = text_of(e, "name");
      d.size = json_size(e);
      d.detail = true_of(e, "empty") ? "empty" : "";
      d.is_system = d.name == "admin" || d.name == "local" || d.name == "config";
      listing.databases.push_back(std::move(d));
    }
  if (auto users = value.find("users"); users != value.end() && users->is_array())
    for (const auto& e : *users) {
      ListedUser u;
      u.name = text_of(e, "user");
      // "admin" is the fallback; a "db" text in the entry replaces it.
      u.scope = "admin";
      if (e.is_object())
        if (auto db = e.find("db"); db != e.end() && db->is_string()) u.scope = db->get<std::string>();
      if (e.is_object())
        if (auto roles = e.find("roles"); roles != e.end() && roles->is_array())
          for (const auto& r : *roles) {
            const std::string role = text_of(r, "role"), database = text_of(r, "db");
            // The target keeps role and database apart, because a role name such as "readWrite"
            // says nothing without the database it applies to.
            u.grants.push_back({fill("{} on {}", role, database), MongoRevoke{role, database}});
          }
      listing.users.push_back(std::move(u));
    }
  return listing;
}

std::string_view charsets_script() {
  // A collation without a character set is left out, because read_charsets files collations under
  // that name.
  return "SELECT CHARACTER_SET_NAME, DEFAULT_COLLATE_NAME FROM information_schema.CHARACTER_SETS "
         "ORDER BY CHARACTER_SET_NAME;\nSELECT '@@QUARN_COLLATIONS';\nSELECT COLLATION_NAME, "
         "CHARACTER_SET_NAME FROM information_schema.COLLATIONS WHERE CHARACTER_SET_NAME IS NOT "
         "NULL ORDER BY COLLATION_NAME;";
}

CharsetList read_charsets(std::string_view output) {
  CharsetList list;
  bool collations = false;
  for (auto& row : batch_rows(output)) {
    // Reading the first field unchecked is fine, as batch_rows gives no row without one. The
    // marker test has to come before the one-column test below, which would skip the marker.
    if (row[0] == "@@QUARN_COLLATIONS") {
      collations = true;
      continue;
    }
    if (row.size() == 1) continue;
    if (!collations) list.charsets.emplace_back(row[0], row[1]);
    else list.collations[row[1]].push_back(row[0]);
  }
  return list;
}

json::Document charset_list_to_json(const CharsetList& list) {
  json::Document charsets = json::Document::array();
  // Pairs go out as two-element arrays, name first and default collation second, which keeps the
  // query's order.
  for (const auto& [name, collation] : list.charsets) charsets.push_back(json::Document::array({name, collation}));
  json::Document collations = json::Document::object();
  for (const auto& [name, names] : list.collations) collations[name] = names;
  json::Document out = json::Document::object();
  out["charsets"] = std::move(charsets);
  out["collations"] = std::move(collations);
  return out;
}

}  // namespace quarn::databases
