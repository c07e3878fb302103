/*
 * Pins the exact administration statements generated for MySQL and MariaDB, PostgreSQL and
 * MongoDB, without a server. Names and passwords with quotes, backticks and backslashes go in, and
 * the expected text shows how each engine's quoting keeps them inside one identifier or literal.
 * An engine that does not support an operation gives no statement. Grants and revokes are tested
 * as counterparts, because a revoke has to name the database the way the grant stored it.
 */
#include "core/modules/databases/statements.hpp"

#include <gtest/gtest.h>

namespace quarn::databases {
namespace {

using E = DbServerEngine;
using A = AccessScope;

// Counts line breaks plus one, so a text of seven lines must not end in a line break to give 7.
int line_count(const std::string& text) {
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DbStatements, DropDatabase) {
  // The last argument asks for a forced drop. It changes only the PostgreSQL text, where WITH
  // (FORCE) ends other sessions that would otherwise make the drop fail.
  EXPECT_EQ(drop_database_statement(E::mysql, "a`b", true), "DROP DATABASE `a``b`;");
  EXPECT_EQ(drop_database_statement(E::postgres, "Sh\"op", false), "DROP DATABASE \"Sh\"\"op\";");
  EXPECT_EQ(drop_database_statement(E::postgres, "shop", true), "DROP DATABASE \"shop\" WITH (FORCE);");
  EXPECT_EQ(drop_database_statement(E::mongo, "a\"b\\c", true), "return db.getSiblingDB(\"a\\\"b\\\\c\").dropDatabase();");
  // Redis has numbered databases that cannot be dropped, so there is no statement.
  EXPECT_FALSE(drop_database_statement(E::redis, "0", false));
}

TEST(DbStatements, Grants) {
  // In a MySQL database grant "_" and "%" are wildcards: without the backslash, shop_1 would also
  // match shopX1. The "%" of the host is left alone, because there the wildcard is wanted.
  EXPECT_EQ(mysql_grant_sql("o'hara", "%", "shop_1", A::owner), "GRANT ALL PRIVILEGES ON `shop\\_1`.* TO 'o''hara'@'%';");
  // MySQL databases have no owner, so both scopes give the same grant.
  EXPECT_EQ(mysql_grant_sql("u", "h", "d", A::all), mysql_grant_sql("u", "h", "d", A::owner));
  EXPECT_EQ(mysql_grant_sql("u", "h", "10%", A::read_only), "GRANT SELECT, SHOW VIEW ON `10\\%`.* TO 'u'@'h';");
  // Ownership in PostgreSQL is a property of the database and not a privilege, hence ALTER instead
  // of GRANT.
  EXPECT_EQ(pg_database_grant_sql("Ro\"le", "Db", A::owner), "ALTER DATABASE \"Db\" OWNER TO \"Ro\"\"le\";");
  EXPECT_EQ(pg_database_grant_sql("r", "d", A::all), "GRANT CONNECT, CREATE, TEMPORARY ON DATABASE \"d\" TO \"r\";");
  EXPECT_EQ(pg_database_grant_sql("r", "d", A::read_only), "GRANT CONNECT ON DATABASE \"d\" TO \"r\";");
  EXPECT_EQ(pg_schema_grants_sql("r", A::owner), "GRANT ALL ON SCHEMA public TO \"r\";");
  EXPECT_EQ(line_count(pg_schema_grants_sql("r", A::all)), 7);
  const std::string read_only = pg_schema_grants_sql("r", A::read_only);
  EXPECT_EQ(line_count(read_only), 5);
  EXPECT_EQ(read_only.find("FUNCTIONS"), std::string::npos);
  EXPECT_EQ(pg_default_privileges_sql("GRANT", "SELECT", "TABLES", "TO", "O'Brien \"x\""),
            "SELECT format('ALTER DEFAULT PRIVILEGES FOR ROLE %I IN SCHEMA public GRANT SELECT ON TABLES TO %I', "
            "o.r, 'O''Brien \"x\"') FROM (SELECT pg_catalog.pg_get_userbyid(datdba) AS r FROM "
            "pg_catalog.pg_database WHERE datname = current_database() UNION SELECT current_user) o \\gexec");
  // An empty user database falls back to admin.
  EXPECT_EQ(mongo_grant_script("", "u", "shop", A::all),
            "db.getSiblingDB(\"admin\").grantRolesToUser(\"u\", [{ role: \"readWrite\", db: \"shop\" }]); return true;");
  EXPECT_NE(mongo_grant_script("a", "u", "d", A::owner).find("\"dbOwner\""), std::string::npos);
  EXPECT_NE(mongo_grant_script("a", "u", "d", A::read_only).find("role: \"read\""), std::string::npos);
}

TEST(DbStatements, Revokes) {
  for (std::string good : {"`a`", "`a``b`", "`shop\\_1`"}) EXPECT_TRUE(is_backtick_quoted_name(good)) << good;
  // A lone backtick cannot both open and close a name, "``" holds no name, and a backtick inside
  // has to be doubled. Text before or after the quoted name is refused as well.
  for (std::string bad : {"a", "`", "``", "`a` x", "`a`b`", "`a`;DROP", " `a`"})
    EXPECT_FALSE(is_backtick_quoted_name(bad)) << bad;
  // The name arrives already quoted and is pasted as it is; quoting it again would double its
  // backticks and name another database.
  EXPECT_EQ(mysql_revoke_database_sql("`a``b`", "u", "%"), "REVOKE ALL PRIVILEGES ON `a``b`.* FROM 'u'@'%';");
  EXPECT_EQ(line_count(pg_revoke_schema_sql("r")), 7);
  EXPECT_EQ(pg_revoke_database_sql("r", "d", false), "REVOKE ALL ON DATABASE \"d\" FROM \"r\";");
  // With the last argument true, ownership is handed to the current user first, since REVOKE
  // cannot take it away.
  EXPECT_EQ(pg_revoke_database_sql("r", "d", true),
            "ALTER DATABASE \"d\" OWNER TO CURRENT_USER;\nREVOKE ALL ON DATABASE \"d\" FROM \"r\";");
  EXPECT_EQ(mongo_revoke_script("shop", "u", "read", "d"),
            "db.getSiblingDB(\"shop\").revokeRolesFromUser(\"u\", [{ role: \"read\", db: \"d\" }]); return true;");
}

TEST(DbStatements, UsersAndPasswords) {
  // MySQL and MariaDB read a backslash in a string as an escape, so it is doubled. A standard
  // PostgreSQL literal takes it as an ordinary character, so the same password keeps a single one
  // below.
  EXPECT_EQ(create_user_statement(E::mariadb, "o'hara", "%", "p'w\\"),
            "CREATE USER 'o''hara'@'%' IDENTIFIED BY 'p''w\\\\';");
  EXPECT_EQ(create_user_statement(E::postgres, "App", "", "p'w\\"), "CREATE ROLE \"App\" LOGIN PASSWORD 'p''w\\';");
  // The user starts with no roles, so access comes only from a later grant.
  EXPECT_EQ(create_user_statement(E::mongo, "u", "", "p\"w"),
            "db.getSiblingDB(\"admin\").createUser({ user: \"u\", pwd: \"p\\\"w\", roles: [] }); return true;");
  EXPECT_FALSE(create_user_statement(E::redis, "u", "", "p"));
  EXPECT_EQ(change_password_statement(E::mysql, "u", "h", "x"), "ALTER USER 'u'@'h' IDENTIFIED BY 'x';");
  EXPECT_EQ(change_password_statement(E::postgres, "u", "", "x"), "ALTER ROLE \"u\" PASSWORD 'x';");
  EXPECT_EQ(change_password_statement(E::mongo, "u", "", "x"),
            "db.getSiblingDB(\"\").changeUserPassword(\"u\", \"x\"); return true;");
  EXPECT_EQ(drop_user_statement(E::mysql, "u", "%"), "DROP USER 'u'@'%';");
  EXPECT_EQ(drop_user_statement(E::mongo, "u", "shop"), "return db.getSiblingDB(\"shop\").dropUser(\"u\");");
  // The order matters: DROP OWNED would delete the role's objects if REASSIGN had not moved them
  // first. It then clears the remaining privileges that would block dropping the role.
  EXPECT_EQ(pg_release_role_sql("R"), "REASSIGN OWNED BY \"R\" TO CURRENT_USER;\nDROP OWNED BY \"R\";");
}

TEST(DbStatements, CreateDatabase) {
  EXPECT_EQ(mysql_create_database_sql("shop", "utf8mb4", ""), "CREATE DATABASE `shop` CHARACTER SET utf8mb4;");
  // Character set and collation are written without quotes, so a value that is not a plain word is
  // left out instead of escaped. Each is checked for itself: a bad collation does not remove a
  // good character set.
  EXPECT_EQ(mysql_create_database_sql("s", "utf8mb4; DROP", "x y"), "CREATE DATABASE `s`;");
  EXPECT_EQ(mysql_create_database_sql("s", "utf8mb4", "utf8mb4_bin;"), "CREATE DATABASE `s` CHARACTER SET utf8mb4;");
  EXPECT_EQ(mysql_create_database_sql("s", "utf8mb4", "utf8mb4_bin"),
            "CREATE DATABASE `s` CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;");
  // template0 is needed because PostgreSQL refuses an encoding that differs from that of the
  // default template.
  EXPECT_EQ(pg_create_database_sql("Shop Data", std::string("app"), std::string("UTF8")),
            "CREATE DATABASE \"Shop Data\" OWNER \"app\" ENCODING 'UTF8' TEMPLATE template0;");
  // A refused encoding takes the TEMPLATE clause with it, while the owner can be quoted and stays.
  EXPECT_EQ(pg_create_database_sql("s", std::string("a\"b"), std::string("UT'F8")), "CREATE DATABASE \"s\" OWNER \"a\"\"b\";");
  EXPECT_EQ(pg_create_database_sql("s", std::string(""), std::nullopt), "CREATE DATABASE \"s\";");
  // MongoDB keeps no empty database, so creating its first collection is what creates it.
  EXPECT_EQ(mongo_create_database_script("shop", "items"),
            "db.getSiblingDB(\"shop\").createCollection(\"items\"); return true;");
}

}  // namespace
}  // namespace quarn::databases
