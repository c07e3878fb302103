/*
 * Feeds captured and hand-written detection reports to the parser and checks the host facts and
 * the engine records that come out. A report is lines of key=value closed by a marker line, and an
 * engine that was not found has no entry in the result. For such an engine a default record is
 * made on request, with the reason why it cannot be installed, if there is one. Version, port,
 * update and local-only flag are derived from the raw fields in a completion step, which the last
 * test calls directly.
 */
#include "core/modules/databases/detection.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::databases {
namespace {

// A fatal assertion cannot be used in a function that returns a value, so a failed parse is
// recorded and an empty detection returned; the caller's `at` then throws for the missing engine.
DbDetection parsed(const std::string& output) {
  auto detection = parse_db_detection(output);
  EXPECT_TRUE(detection) << output;
  return detection.value_or(DbDetection{});
}

TEST(DbDetection, RootCaptureOfTheTestHost) {
  const DbDetection d = parsed(test::read_fixture("databases/detection_root.txt"));
  EXPECT_EQ(d.host.package_manager, "apt-get");
  EXPECT_EQ(d.host.init_system, "systemd");
  EXPECT_EQ(d.host.os_name, "Debian GNU/Linux 12 (bookworm)");
  // MySQL and MongoDB are absent from this capture, which the test of the blockers below relies
  // on.
  ASSERT_EQ(d.engines.size(), 3u);
  const auto& maria = d.engines.at(DbServerEngine::mariadb);
  EXPECT_EQ(maria.version, "10.11.19");
  EXPECT_EQ(maria.data_dir, "/var/lib/mysql");  // printed with a trailing slash
  EXPECT_EQ(maria.client, "mariadb");
  EXPECT_EQ(maria.dump, "mariadb-dump");
  EXPECT_EQ(maria.listen, std::vector<std::string>{"127.0.0.1:3306"});
  EXPECT_TRUE(maria.listens_only_locally);
  EXPECT_TRUE(maria.is_active && maria.is_enabled);
  EXPECT_EQ(maria.config_files,
            (std::vector<std::string>{"/etc/mysql/mariadb.conf.d/50-server.cnf", "/etc/mysql/my.cnf"}));
  EXPECT_EQ(maria.pkg_version, "1:10.11.19-0+deb12u1");
  EXPECT_FALSE(maria.update_version);  // candidate equals the installed version
  const auto& pg = d.engines.at(DbServerEngine::postgres);
  // Debian runs each PostgreSQL cluster as its own instance of a template unit, here version 15
  // with the name main, so this unit differs from the boot unit.
  EXPECT_EQ(pg.unit, "postgresql@15-main");
  EXPECT_EQ(pg.boot_unit, "postgresql");
  EXPECT_EQ(pg.port, 5432);
  EXPECT_EQ(pg.extras.at("cluster"), "15 main");
  EXPECT_EQ(pg.listen, (std::vector<std::string>{"127.0.0.1:5432", "[::1]:5432"}));
  const auto& redis = d.engines.at(DbServerEngine::redis);
  EXPECT_EQ(redis.version, "7.0.15");
  EXPECT_EQ(redis.extras.at("bind"), "127.0.0.1 -::1");
  EXPECT_EQ(redis.extras.at("confreadable"), "1");
  const std::string json = json::write(db_detection_to_json(d), json::Layout::Compact);
  // Comparing the start of the text also fixes the order of the keys.
  EXPECT_TRUE(json.starts_with(R"({"host":{"packageManager":"apt-get","osId":"debian",)")) << json;
  EXPECT_NE(json.find(R"("engines":{"mariadb":{"engine":"mariadb","installed":true,)"), std::string::npos);
  // Without a leftover both keys are still written, as an empty string and null.
  EXPECT_NE(json.find(R"("mysqlLeftover":"","mysqlLeftoverKind":null})"), std::string::npos);
}

TEST(DbDetection, WithoutSudoTheListenersAndRedisFileAreUnseen) {
  const DbDetection d = parsed(test::read_fixture("databases/detection_nosudo.txt"));
  const auto& redis = d.engines.at(DbServerEngine::redis);
  EXPECT_TRUE(redis.listen.empty());
  EXPECT_TRUE(redis.config_files.empty());
  // The port is known even though no listener could be seen.
  EXPECT_EQ(redis.port, 6379);
  // No visible listener means unknown, not local; a plain "all are loopback" test would be true
  // for the empty list.
  EXPECT_FALSE(redis.listens_only_locally);
}

TEST(DbDetection, MarkerDecidesAndLinesAreRead) {
  // Without the closing marker line the report may be cut short, so it is refused as a whole
  // instead of giving a partial list of engines.
  EXPECT_FALSE(parse_db_detection("pm=apt-get\nmariadb.installed=1\n"));
  // A reply cut short whose last value holds the marker's text is not whole.
  EXPECT_FALSE(parse_db_detection("pm=apt-get\nredis.installed=1\nredis.logfile=/var/log/QUARN_DETECT_DONE\n"));
  EXPECT_FALSE(parse_db_detection("pm=apt-get\nlisten=x QUARN_DETECT_DONE\t127.0.0.1:1\n"));
  EXPECT_TRUE(parse_db_detection("pm=apt-get\nQUARN_DETECT_DONE\r\n"));
  // Packs the odd inputs into one report: mixed line endings, an unknown engine, a key that merely
  // begins like `mysql`, an empty value, a repeated listener and a listener line without a tab.
  // None of them may fail the parse or add an engine.
  const DbDetection d = parsed(
      "pm=apk\r\ninit=busybox\nos_name=Alpine\nmysql_leftover=/var/lib/mysql\nmysql_leftover_kind=mariadb\n"
      "nosuch.key=1\nmysqld.bin=x\nredis.installed=1\nredis.port=6380\nredis.enabled= enabled-runtime \t\n"
      "redis.datadir=/\nredis.conf=\nredis.conf=/etc/redis.conf\nlisten=redis-server\t0.0.0.0:6379\n"
      "listen=redis-server\t127.0.0.1:6380\nlisten=redis-server\t127.0.0.1:6380\nlisten=notab\n"
      // A login's process whose short name holds a tab after an engine's name is not that engine.
      "listen=redis-server\t10.0.0.1:7\t127.0.0.1:7000\n"
      "QUARN_DETECT_DONE");
  // An init system outside the known set, here `busybox`, is reported as `none`.
  EXPECT_EQ(d.host.init_system, "none");
  EXPECT_EQ(d.mysql_leftover_kind, DbServerEngine::mariadb);
  ASSERT_EQ(d.engines.size(), 1u);
  const auto& redis = d.engines.at(DbServerEngine::redis);
  EXPECT_EQ(redis.listen, (std::vector<std::string>{"127.0.0.1:6380", "0.0.0.0:6379"}));
  EXPECT_EQ(redis.port, 6380);
  // Trailing slashes are cut from data directories, but the root directory must not become an
  // empty path.
  EXPECT_EQ(redis.data_dir, "/");
  EXPECT_EQ(redis.config_files, std::vector<std::string>{"/etc/redis.conf"});
  // The value is trimmed first, and `enabled-runtime` counts as enabled.
  EXPECT_TRUE(redis.is_enabled);
  EXPECT_FALSE(redis.install_blocker);
}

TEST(DbDetection, EngineRecordForAnEngineNotFound) {
  DbDetection d;
  d.host.package_manager = "apk";
  const DbEngineRecord mongo = engine_record_in(d, DbServerEngine::mongo);
  EXPECT_FALSE(mongo.installed);
  EXPECT_EQ(mongo.port, 27017);
  EXPECT_EQ(mongo.install_blocker, "MongoDB does not publish packages for Alpine Linux.");
  EXPECT_EQ(engine_record_in(d, DbServerEngine::mysql).install_blocker,
            "Alpine Linux does not package MySQL. MariaDB is the compatible alternative.");
  // An empty manager means that none was found. The message then names the system, or says "this
  // system" while os_name is empty.
  d.host.package_manager = "";
  EXPECT_EQ(engine_record_in(d, DbServerEngine::redis).install_blocker,
            "No supported package manager (apt, dnf, yum or apk) was found on this system.");
  d.host.os_name = "Gentoo";
  EXPECT_EQ(engine_record_in(d, DbServerEngine::redis).install_blocker,
            "No supported package manager (apt, dnf, yum or apk) was found on Gentoo.");
}

// Only engines that were not found are offered for install, so only theirs are named; an engine
// found on a system without a package manager keeps its blocker on its own record.
TEST(DbDetection, BlockersOfTheMissingEngines) {
  const std::string none = "No supported package manager (apt, dnf, yum or apk) was found on Debian GNU/Linux 12 (bookworm).";
  DbDetection d = parsed(test::read_fixture("databases/detection_root.txt"));
  // MySQL and MongoDB are missing here, but apt-get raises no blocker for them, so nothing is
  // listed.
  EXPECT_EQ(json::write(missing_engine_blockers_to_json(d), json::Layout::Compact), "{}");
  d.host.package_manager = "";
  EXPECT_EQ(json::write(missing_engine_blockers_to_json(d), json::Layout::Compact),
            R"({"mysql":")" + none + R"(","mongo":")" + none + R"("})");
  d.host.package_manager = "apk";
  // Redis is now missing too, yet it stays out of the result below: an engine that apk can install
  // is skipped, not written as null.
  d.engines.erase(DbServerEngine::redis);
  EXPECT_EQ(json::write(missing_engine_blockers_to_json(d), json::Layout::Compact),
            R"({"mysql":"Alpine Linux does not package MySQL. MariaDB is the compatible alternative.",)"
            R"("mongo":"MongoDB does not publish packages for Alpine Linux."})");
}

TEST(DbDetection, VersionPortAndUpdateRules) {
  struct Case {
    DbServerEngine engine;
    std::string installed, candidate;
    std::optional<std::string> update;
  };
  // An update is offered only within a release series: PostgreSQL 15.4 to 15.6 is, 15.4 to 16.1 is
  // not, nor is MySQL 8.0 to 8.4. The upstream version is shown, as 8.0.36, unless it is
  // unchanged; for 10.11.6 only the Debian revision differs, so the full package version is given.
  // `(none)` is apt's text for a package without a candidate.
  const std::vector<Case> cases = {
      {DbServerEngine::mariadb, "1:10.11.6-0+deb12u1", "1:10.11.6-0+deb12u2", "1:10.11.6-0+deb12u2"},
      {DbServerEngine::mysql, "8.0.35-0ubuntu1", "8.0.36-0ubuntu1", "8.0.36"},
      {DbServerEngine::postgres, "15.4-1", "16.1-1", std::nullopt},
      {DbServerEngine::postgres, "15.4-1", "15.6-1", "15.6"},
      {DbServerEngine::mysql, "8.0.35-1", "8.4.0-1", std::nullopt},
      {DbServerEngine::redis, "5:7.0.15-1~deb12u1", "(none)", std::nullopt},
      {DbServerEngine::redis, "7.0.15", "7.0.15", std::nullopt},
  };
  for (const auto& c : cases) {
    DbEngineRecord r = empty_engine_record(c.engine);
    r.installed = true;
    r.pkg_version = c.installed;
    r.candidate = c.candidate;
    complete_engine_record(r, DbHostFacts{.package_manager = "apt-get"});
    EXPECT_EQ(r.update_version, c.update) << c.installed << " -> " << c.candidate;
  }
  DbEngineRecord r = empty_engine_record(DbServerEngine::mysql);
  r.version_line = "mysqld  Ver 8.0.36-0ubuntu0.22.04.1 for Linux";
  r.listen = {"0.0.0.0:3307", "[::1]:3307"};
  r.extras["port"] = "0";
  complete_engine_record(r, {});
  EXPECT_EQ(r.version, "8.0.36");
  EXPECT_EQ(r.port, 3307);  // port 0 of the extras gives way to the listeners
  EXPECT_FALSE(r.listens_only_locally);
  r.version_line = "no version here";
  r.listen = {"127.0.0.1:3306", "[::1]:3306"};
  // Too large for a port and written with a sign, so the listeners decide again and give 3306.
  r.extras["port"] = "+70000";
  // The same record is completed a second time: derived fields must be replaced, so the version
  // becomes empty instead of staying 8.0.36.
  complete_engine_record(r, {});
  EXPECT_EQ(r.version, "");
  EXPECT_EQ(r.port, 3306);
  EXPECT_TRUE(r.listens_only_locally);
  // The epoch before the colon goes, and so does everything from the tilde on, so a release
  // candidate gives the same version as its final release.
  EXPECT_EQ(package_upstream_version("2:1.2.3~rc1+dfsg-4"), "1.2.3");
}

}  // namespace
}  // namespace quarn::databases
