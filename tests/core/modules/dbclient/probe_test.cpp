// The client probe: its script, the reading of its lines (captured on the test host), the
// suggested connections, the clients and their packages.
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/modules/dbclient/probe.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::dbclient {
namespace {

TEST(DbcProbe, ScriptIsSentAsItStands) {
  // The size and the line count pin the script's exact text, so an accidental edit or changed line
  // ends show up here. It has five line feeds and so six lines.
  EXPECT_EQ(db_client_probe_script.size(), 704u);
  EXPECT_EQ(std::count(db_client_probe_script.begin(), db_client_probe_script.end(), '\n'), 5);
  // The closing true gives the script a zero exit status even if the probe command just before it
  // fails, as it may when a client or server is absent.
  EXPECT_TRUE(db_client_probe_script.ends_with("\ntrue"));
}

TEST(DbcProbe, ReadsCapturedOutput) {
  const auto all = parse_db_client_probe(test::read_fixture("dbclient/probe_all.out"));
  // The fields are the programs found, the MySQL socket, the PostgreSQL port, the Redis reply and
  // the package manager, in that order. The shorter expected values below rely on it.
  EXPECT_EQ(all, (DbClientProbeInfo{{"mariadb", "mysql", "psql", "sqlite3", "redis-cli"}, "/run/mysqld/mysqld.sock", 5432, "PONG", "apt-get"}));
  EXPECT_EQ(json::write(probe_info_to_json(all), json::Layout::Compact),
            R"({"binaries":["mariadb","mysql","psql","sqlite3","redis-cli"],"mysqlSocket":"/run/mysqld/mysqld.sock","postgresPort":5432,"redisPing":"PONG","packageManager":"apt-get"})");
  const auto noauth = parse_db_client_probe(test::read_fixture("dbclient/probe_noauth.out"));
  // The Redis reply is kept word for word, even when it is a refusal or a connection error. The
  // suggestions are later decided from this text.
  EXPECT_EQ(noauth.redis_ping, "NOAUTH Authentication required.");
  EXPECT_EQ(noauth.postgres_port, std::nullopt);
  const auto down = parse_db_client_probe(test::read_fixture("dbclient/probe_down.out"));
  EXPECT_EQ(down.redis_ping, "Could not connect to Redis at 127.0.0.1:6379: Connection refused");
  EXPECT_EQ(down.mysql_socket, std::nullopt);
}

TEST(DbcProbe, LineRules) {
  struct Case {
    std::string_view output;
    DbClientProbeInfo want;
  };
  // A later line replaces an earlier one, even with nothing: after pgsock 5432 the unreadable
  // 5432x clears the port. A port must be a whole number of at most 65535, though a plus sign is
  // allowed. Keywords are matched by case. A carriage return is dropped only in front of a line
  // feed, so one at the very end of the output stays in the value.
  const Case cases[] = {
      {"", {}},
      {"bin psql\nbin redis-cli", {{"psql", "redis-cli"}}},
      {"pgsock 5432\r\n", {{}, {}, 5432}},
      {"pgsock +7\n", {{}, {}, 7}},
      {"pgsock 5432\npgsock 5432x\n", {}},
      {"pgsock \n", {}},
      {"pgsock 70000\n", {}},
      {"pgsock -1\n", {}},
      {"pgsock 65535\n", {{}, {}, 65535}},
      {"redis ERR  two  blanks \n", {{}, {}, {}, "ERR  two  blanks "}},
      {"redis \n", {{}, {}, {}, ""}},
      {"pm\npm apt-get\r\npm dnf", {{}, {}, {}, {}, "dnf"}},
      {"PM apt-get\nBIN psql\nbin\nmysqlsock /a\nmysqlsock /b", {{}, "/b"}},
      {"pm apt-get\r", {{}, {}, {}, {}, "apt-get\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_db_client_probe(c.output), c.want) << c.output;
}

TEST(DbcProbe, PackagesAndInstallCommands) {
  DbClientProbeInfo info;
  // Without a package manager there is no package to name, and the tool's JSON below shows null
  // for it.
  EXPECT_EQ(db_client_package(info, DbEngine::postgres), std::nullopt);
  // The four names follow the order of client_tools: MySQL, PostgreSQL, SQLite, Redis. SQLite and
  // Redis are named differently under apt-get than under the others.
  const std::pair<std::string, std::array<std::string, 4>> table[] = {
      {"apt-get", {"mariadb-client", "postgresql-client", "sqlite3", "redis-tools"}},
      {"apk", {"mariadb-client", "postgresql-client", "sqlite", "redis"}},
      {"dnf", {"mariadb", "postgresql", "sqlite", "redis"}},
      {"yum", {"mariadb", "postgresql", "sqlite", "redis"}},
  };
  for (const auto& [pm, packages] : table) {
    info.package_manager = pm;
    const auto tools = client_tools(info);
    // The size is asserted because the loop below indexes the tools directly.
    ASSERT_EQ(tools.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tools[i].package, packages[i]) << pm << i;
  }
  EXPECT_EQ(client_install_command("dnf", "sqlite"), "dnf install -y sqlite");
  EXPECT_EQ(client_install_command("apk", "redis"), "apk add --no-cache redis");
  // The package lists are refreshed first. The two commands are joined by a semicolon, so the
  // install is still tried when the refresh fails.
  EXPECT_EQ(client_install_command("apt-get", "sqlite3"),
            "DEBIAN_FRONTEND=noninteractive apt-get update -qq; DEBIAN_FRONTEND=noninteractive apt-get install -y sqlite3");
  EXPECT_EQ(json::write(client_tool_to_json(client_tools({})[2]), json::Layout::Compact),
            R"({"engine":"sqlite","title":"SQLite","installed":false,"package":null})");
}

TEST(DbcProbe, ToolsAreInstalledByTheirProgram) {
  DbClientProbeInfo info;
  // MySQL counts as installed with either the mariadb or the mysql program, which the check with
  // mysql alone completes.
  info.binaries = {"mariadb", "redis-cli"};
  std::vector<bool> installed;
  for (const auto& tool : client_tools(info)) installed.push_back(tool.installed);
  EXPECT_EQ(installed, (std::vector<bool>{true, false, false, true}));
  info.binaries = {"mysql"};
  EXPECT_TRUE(client_tools(info)[0].installed);
}

TEST(DbcProbe, SuggestsLocalServersNotSavedYet) {
  DbClientProbeInfo info{{"mariadb", "psql", "sqlite3", "redis-cli"}, "/run/mysqld/mysqld.sock", 5433, "PONG", "apt-get"};
  auto names = [](const std::vector<DbConnection>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
  };
  const auto all = probe_suggestions(info, "s1", {});
  // Four clients are installed but only three connections are suggested, since SQLite has no
  // server that could be found running.
  ASSERT_EQ(names(all), (std::vector<std::string>{"Local MySQL / MariaDB (admin)", "Local PostgreSQL (admin)", "Local Redis"}));
  EXPECT_EQ(all[0].user, "root");
  EXPECT_TRUE(all[0].local_admin);
  EXPECT_EQ(all[0].port, 3306);
  // The PostgreSQL port comes from the probe, here 5433 and not the usual 5432. MySQL keeps its
  // preset port of 3306 although it is reached by socket.
  EXPECT_EQ(all[1].port, 5433);
  EXPECT_EQ(all[1].database, "postgres");
  EXPECT_EQ(all[1].user, "postgres");
  EXPECT_FALSE(all[2].local_admin);
  EXPECT_EQ(all[2].host, "127.0.0.1");
  // Each call makes new ids, so two probes of one server do not offer connections that share an
  // id.
  EXPECT_NE(all[0].id, probe_suggestions(info, "s1", {})[0].id);

  // A saved admin connection on the same server hides its suggestion. Without the admin flag and
  // with another user it is a different connection, and the suggestion returns.
  auto saved = db_connection_preset("s1", DbEngine::mysql, "mine");
  saved.local_admin = true;
  EXPECT_EQ(names(probe_suggestions(info, "s1", {saved})), (std::vector<std::string>{"Local PostgreSQL (admin)", "Local Redis"}));
  saved.local_admin = false;
  saved.user = "app";
  EXPECT_EQ(probe_suggestions(info, "s1", {saved}).size(), 3u);
  // A Redis connection saved for another server, or for another port on this one, does not hide
  // the local suggestion either.
  auto other_server = db_connection_preset("s2", DbEngine::redis, "r");
  auto other_port = db_connection_preset("s1", DbEngine::redis, "r");
  other_port.port = 6380;
  EXPECT_EQ(probe_suggestions(info, "s1", {other_server, other_port}).size(), 3u);

  // A server that asks for a password is still running, so it is still suggested. A refused
  // connection means that none answered.
  info.redis_ping = "NOAUTH Authentication required.";
  EXPECT_EQ(probe_suggestions(info, "s1", {}).size(), 3u);
  info.redis_ping = "Could not connect to Redis at 127.0.0.1:6379: Connection refused";
  info.postgres_port.reset();
  info.binaries = {"mysql"};
  EXPECT_EQ(names(probe_suggestions(info, "s1", {})), (std::vector<std::string>{"Local MySQL / MariaDB (admin)"}));
  // The client program alone is not enough: without a socket there is no sign of a local MySQL
  // server, and the list is empty.
  info.mysql_socket.reset();
  EXPECT_TRUE(probe_suggestions(info, "s1", {}).empty());
}

TEST(DbcConnection, Summaries) {
  auto c = db_connection_preset("s", DbEngine::mysql, "n");
  // An empty user is spelled out, so the summary does not start with a bare @.
  EXPECT_EQ(db_connection_summary(c), "(default user)@127.0.0.1:3306");
  c.local_admin = true;
  EXPECT_EQ(db_connection_summary(c), "root via local socket");
  c = db_connection_preset("s", DbEngine::postgres, "n");
  c.user = "app";
  c.host = "db";
  EXPECT_EQ(db_connection_summary(c), "app@db:5432");
  // With local admin the user and host are replaced in the summary, because that run connects
  // through the socket and not with the saved login.
  c.local_admin = true;
  EXPECT_EQ(db_connection_summary(c), "postgres OS user via local socket");
  c = db_connection_preset("s", DbEngine::sqlite, "n");
  c.file_path = "/srv/app.db";
  EXPECT_EQ(db_connection_summary(c), "/srv/app.db");
  c.local_admin = true;
  EXPECT_EQ(db_connection_summary(c), "/srv/app.db  (as root)");
  // SQLite opens a file and has no login, so no password is taken for it.
  EXPECT_FALSE(db_connection_takes_password(c));
  c = db_connection_preset("s", DbEngine::redis, "n");
  EXPECT_EQ(db_connection_summary(c), "127.0.0.1:6379");
  EXPECT_TRUE(db_connection_takes_password(c));
  c.user = "app";
  c.local_admin = true;
  // Redis ignores the admin flag in its summary and puts the user after the address, and only when
  // one is set.
  EXPECT_EQ(db_connection_summary(c), "127.0.0.1:6379  user app");
}

}  // namespace
}  // namespace quarn::dbclient
