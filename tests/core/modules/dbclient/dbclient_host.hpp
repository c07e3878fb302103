#pragma once
// What the database client's host tests share: a database "qn" with the account "qnu" on MariaDB
// and PostgreSQL and a SQLite file, all reached with a password that needs every kind of quoting,
// sessions of the test host's logins, and targets for each engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/modules/dbclient/connection.hpp"
#include "core/modules/dbclient/generated_sql.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/testhost_session.hpp"

namespace quarn::dbclient::test_host {

// Edge blanks, quotes, "$", "#" and backslashes.
inline const std::string password = " p'w\"$HOME #x\\y ";

inline std::string on_host(const std::string& command, const std::string& user = "root") {
  return test::host_run(command, user);
}

// As the host was booted (unless the slot is fresh), with the three engines up and the database,
// account and file of the tests made.
inline void prepare_databases() {
  test::reset_testhost_unless_fresh();
  ASSERT_EQ(on_host("systemctl is-active mariadb postgresql redis-server"), "active\nactive\nactive\n");
  const std::string my = "CREATE DATABASE qn; CREATE USER 'qnu'@'%' IDENTIFIED BY " +
                         quote_sql_literal(DbEngine::mysql, password) + "; GRANT ALL ON qn.* TO 'qnu'@'%';";
  ASSERT_EQ(on_host("printf '%s' " + ssh::shell_single_quote(my) + " | mariadb -u root"), "");
  const std::string pg = "CREATE ROLE qnu LOGIN PASSWORD " + quote_sql_literal(DbEngine::postgres, password) +
                         "; CREATE DATABASE qn OWNER qnu;";
  ASSERT_EQ(on_host("printf '%s' " + ssh::shell_single_quote(pg) + " | (cd / && runuser -u postgres -- psql -q -X)"), "");
  ASSERT_EQ(on_host("sqlite3 /srv/qn.db 'CREATE TABLE seed(a)' && chmod 600 /srv/qn.db"), "");
}

struct Logins {
  std::shared_ptr<ssh::SessionManager> pool =
      std::make_shared<ssh::SessionManager>(std::make_shared<secrets::MemoryStore>(), 20);

  std::shared_ptr<ssh::Session> connect(const std::string& user) {
    auto session = runtime::block_on(ssh::session_manager_get_or_connect(*pool, test::testhost_server(user, user)));
    EXPECT_TRUE(session) << user;
    return session ? *session : nullptr;
  }
};

// A connection of `engine` as the account qnu to the database qn (SQLite: /srv/qn.db).
inline DbTarget target(DbEngine engine, std::shared_ptr<ssh::Session> session) {
  DbTarget t;
  t.connection = db_connection_preset("host", engine, "t");
  t.connection.user = "qnu";
  t.connection.database = "qn";
  t.connection.file_path = "/srv/qn.db";
  t.password = password;
  t.session = std::move(session);
  return t;
}

}  // namespace quarn::dbclient::test_host
