/*
 * Holds the shell script that looks for database clients on a server, and the functions that
 * interpret its output. parse_db_client_probe turns the printed lines into a DbClientProbeInfo,
 * and the other functions work from that record or from parts of it without contacting the server.
 * They derive the package to install, the install command, the connections to suggest and the JSON
 * for the front end.
 */
#include "core/modules/dbclient/probe.hpp"

#include <algorithm>
#include <array>

#include "core/modules/dbclient/result.hpp"
#include "core/text/fill.hpp"

namespace quarn::dbclient {

// The socket loops stop at their first hit, so the order of the paths is their priority. A
// PostgreSQL socket such as .s.PGSQL.5432 yields the text after its last dot, 5432; the case skips
// lock files and a pattern that matched nothing. The redis line appears whenever redis-cli exists,
// and carries the error text if the ping fails. The closing `true` hides the status of a last test
// that found nothing.
const std::string_view db_client_probe_script =
    R"SCRIPT(for c in mariadb mysql psql sqlite3 redis-cli; do command -v "$c" >/dev/null 2>&1 && printf '%s\n' "bin $c"; done
for s in /run/mysqld/mysqld.sock /var/run/mysqld/mysqld.sock /var/lib/mysql/mysql.sock /tmp/mysql.sock; do [ -S "$s" ] && { printf '%s\n' "mysqlsock $s"; break; }; done
for s in /var/run/postgresql/.s.PGSQL.* /run/postgresql/.s.PGSQL.* /tmp/.s.PGSQL.*; do case "$s" in *.lock|*'*') ;; *) [ -S "$s" ] && { printf '%s\n' "pgsock ${s##*.}"; break; };; esac; done
command -v redis-cli >/dev/null 2>&1 && printf '%s\n' "redis $(redis-cli -h 127.0.0.1 -p 6379 ping 2>&1 | head -n 1)"
for p in apt-get dnf yum apk; do command -v "$p" >/dev/null 2>&1 && { printf '%s\n' "pm $p"; break; }; done
true)SCRIPT";

namespace {

// Accepts one leading plus sign and digits only: "+5432" gives 5432, while "70000", "54a" and an
// empty text give none.
std::optional<std::uint16_t> port_value(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  // Five digits at most keep std::stoul from throwing on a number that is out of range.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto value = std::stoul(std::string(text));
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool has_binary(const DbClientProbeInfo& info, std::string_view name) {
  return std::find(info.binaries.begin(), info.binaries.end(), name) != info.binaries.end();
}

bool client_installed(const DbClientProbeInfo& info, DbEngine engine) {
  switch (engine) {
    case DbEngine::mysql: return has_binary(info, "mysql") || has_binary(info, "mariadb");
    case DbEngine::postgres: return has_binary(info, "psql");
    case DbEngine::sqlite: return has_binary(info, "sqlite3");
    case DbEngine::redis: return has_binary(info, "redis-cli");
  }
  return false;
}

json::Document optional_text(const std::optional<std::string>& value) {
  return value ? json::Document(*value) : json::Document(nullptr);
}

}  // namespace

DbClientProbeInfo parse_db_client_probe(std::string_view output) {
  DbClientProbeInfo info;
  // Lines are cut off the front until nothing is left; a last line without a line feed is still
  // read.
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The first blank ends the key, so the value may hold blanks itself: "redis NOAUTH
    // Authentication required." keeps everything after "redis ". For keys other than "bin" a
    // repeated line replaces the earlier value.
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, blank);
    const std::string value(line.substr(blank + 1));
    if (key == "bin")
      info.binaries.push_back(value);
    else if (key == "mysqlsock")
      info.mysql_socket = value;
    else if (key == "pgsock")
      info.postgres_port = port_value(value);
    else if (key == "redis")
      info.redis_ping = value;
    else if (key == "pm")
      info.package_manager = value;
  }
  return info;
}

std::optional<std::string> db_client_package(const DbClientProbeInfo& info, DbEngine engine) {
  if (!info.package_manager) return std::nullopt;
  // Each array lists its names in the order mysql, postgres, sqlite, redis and is indexed by the
  // engine's numeric value, so the enum and all three arrays must keep the same order.
  static constexpr std::array<std::string_view, 4> apt{"mariadb-client", "postgresql-client", "sqlite3", "redis-tools"};
  static constexpr std::array<std::string_view, 4> apk{"mariadb-client", "postgresql-client", "sqlite", "redis"};
  static constexpr std::array<std::string_view, 4> other{"mariadb", "postgresql", "sqlite", "redis"};
  const auto index = static_cast<std::size_t>(engine);
  const auto& pm = *info.package_manager;
  // Any manager other than apt-get and apk, such as dnf or yum, takes the third list. For Redis
  // that gives "redis-tools" with apt-get and "redis" otherwise.
  return std::string(pm == "apt-get" ? apt[index] : pm == "apk" ? apk[index] : other[index]);
}

std::string client_install_command(std::string_view package_manager, std::string_view package) {
  if (package_manager == "apk") return text::fill("apk add --no-cache {}", package);
  // The semicolon lets the install run even if the update failed, and the noninteractive frontend
  // keeps debconf from waiting for an answer nobody can give.
  if (package_manager == "apt-get")
    return text::fill(
        "DEBIAN_FRONTEND=noninteractive apt-get update -qq; DEBIAN_FRONTEND=noninteractive apt-get install -y {}",
        package);
  return text::fill("{} install -y {}", package_manager, package);
}

std::vector<DbConnection> probe_suggestions(const DbClientProbeInfo& info, std::string_view server_id,
                                            const std::vector<DbConnection>& saved) {
  std::vector<DbConnection> found;
  // The socket path itself is not copied into the suggestion; finding it only shows that a local
  // server is there.
  if (client_installed(info, DbEngine::mysql) && info.mysql_socket) {
    auto c = db_connection_preset(server_id, DbEngine::mysql, "Local MySQL / MariaDB (admin)");
    c.user = "root";
    c.local_admin = true;
    found.push_back(std::move(c));
  }
  // The port comes from the socket's name, so a socket with an unreadable suffix gives no
  // suggestion.
  if (has_binary(info, "psql") && info.postgres_port) {
    auto c = db_connection_preset(server_id, DbEngine::postgres, "Local PostgreSQL (admin)");
    c.user = "postgres";
    c.database = "postgres";
    c.port = *info.postgres_port;
    c.local_admin = true;
    found.push_back(std::move(c));
  }
  // NOAUTH is the reply of a running Redis that wants a password, so it counts as found just like
  // PONG. Other texts, such as a refused connection, do not.
  if (has_binary(info, "redis-cli") && info.redis_ping &&
      (info.redis_ping->starts_with("PONG") || info.redis_ping->find("NOAUTH") != std::string::npos))
    found.push_back(db_connection_preset(server_id, DbEngine::redis, "Local Redis"));
  // User, database and title are not compared, so a saved connection that was renamed or given
  // another user still suppresses the suggestion.
  std::erase_if(found, [&](const DbConnection& s) {
    return std::any_of(saved.begin(), saved.end(), [&](const DbConnection& c) {
      return c.server_id == s.server_id && c.engine == s.engine && c.local_admin == s.local_admin && c.port == s.port &&
             c.host == s.host;
    });
  });
  return found;
}

std::vector<DbClientTool> client_tools(const DbClientProbeInfo& info) {
  std::vector<DbClientTool> tools;
  // An engine without its client keeps its row, with `installed` false, so that the package can be
  // offered. The package is filled in for installed clients too.
  for (auto engine : {DbEngine::mysql, DbEngine::postgres, DbEngine::sqlite, DbEngine::redis})
    tools.push_back({engine, client_installed(info, engine), db_client_package(info, engine)});
  return tools;
}

// Findings that are absent become null rather than missing keys, so the object has the same keys
// for every server.
json::Document probe_info_to_json(const DbClientProbeInfo& info) {
  json::Document out = json::Document::object();
  out["binaries"] = info.binaries;
  out["mysqlSocket"] = optional_text(info.mysql_socket);
  out["postgresPort"] = info.postgres_port ? json::Document(*info.postgres_port) : json::Document(nullptr);
  out["redisPing"] = optional_text(info.redis_ping);
  out["packageManager"] = optional_text(info.package_manager);
  return out;
}

json::Document client_tool_to_json(const DbClientTool& tool) {
  json::Document out = json::Document::object();
  out["engine"] = std::string(db_engine_text(tool.engine));
  out["title"] = std::string(db_engine_label(tool.engine));
  out["installed"] = tool.installed;
  out["package"] = optional_text(tool.package);
  return out;
}

}  // namespace quarn::dbclient
