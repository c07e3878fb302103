// Account statements per engine, the account records and the readers of the users query.
#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/dbclient/backend/users.hpp"

namespace quarn::dbclient {
namespace {

using E = DbEngine;
using K = UserAction::Kind;
using S = std::optional<std::string>;

// Fills in what the statements share. The name and host of an account to be created are separate
// members that a test sets itself.
UserAction action(K kind, DbUser user = {}, std::string database = "", std::string password = "") {
  UserAction a;
  a.kind = kind;
  a.user = std::move(user);
  a.database = std::move(database);
  a.password = std::move(password);
  return a;
}

TEST(DbcUsers, StatementsPerEngine) {
  const DbUser app{"app", "localhost", ""};
  // The password holds one single quote and one backslash, the two characters the literals have to
  // escape.
  UserAction create = action(K::create, {}, "", "it's\\x");
  create.name = "new";
  // Without a host the account is made for '%', which MySQL reads as any host. Both the quote and
  // the backslash are doubled, since MySQL treats the backslash as an escape.
  EXPECT_EQ(user_action_sql(E::mysql, create), "CREATE USER 'new'@'%' IDENTIFIED BY 'it''s\\\\x'");
  create.host = "10.%";
  EXPECT_EQ(user_action_sql(E::mysql, create), "CREATE USER 'new'@'10.%' IDENTIFIED BY 'it''s\\\\x'");
  // The E prefix makes the backslash an escape in PostgreSQL whatever the server's settings, so
  // doubling it is right there too. The host set above has no part in a role.
  EXPECT_EQ(user_action_sql(E::postgres, create), "CREATE ROLE \"new\" LOGIN PASSWORD E'it''s\\\\x'");
  EXPECT_EQ(user_action_sql(E::mysql, action(K::password, app, "", "p")), "ALTER USER 'app'@'localhost' IDENTIFIED BY 'p'");
  EXPECT_EQ(user_action_sql(E::postgres, action(K::password, app, "", "p")), "ALTER ROLE \"app\" PASSWORD E'p'");
  EXPECT_EQ(user_action_sql(E::mysql, action(K::drop, DbUser{"app", std::nullopt, ""})), "DROP USER 'app'@'%'");
  // An empty host is not a missing one: it names a different MySQL account, so it must not turn
  // into '%' as in the line above.
  EXPECT_EQ(user_action_sql(E::mysql, action(K::drop, DbUser{"app", "", ""})), "DROP USER 'app'@''");
  // In a quoted identifier the double quote is the character to double.
  EXPECT_EQ(user_action_sql(E::postgres, action(K::drop, DbUser{"a\"b", std::nullopt, ""})), "DROP ROLE \"a\"\"b\"");
  // "_" and "%" are wildcards in a MySQL database grant: written escaped, they match only themselves.
  EXPECT_EQ(user_action_sql(E::mysql, action(K::grant, app, "shop_1%`")),
            "GRANT ALL PRIVILEGES ON `shop\\_1\\%```.* TO 'app'@'localhost'");
  EXPECT_EQ(user_action_sql(E::mysql, action(K::revoke, app, "shop_1")),
            "REVOKE ALL PRIVILEGES ON `shop\\_1`.* FROM 'app'@'localhost'");
  EXPECT_EQ(user_action_sql(E::postgres, action(K::grant, app, "sh\"op")),
            "GRANT ALL PRIVILEGES ON DATABASE \"sh\"\"op\" TO \"app\"");
  EXPECT_EQ(user_action_sql(E::postgres, action(K::revoke, app, "shop")), "REVOKE ALL PRIVILEGES ON DATABASE \"shop\" FROM \"app\"");
}

TEST(DbcUsers, TheShownStatementMasksEveryOccurrenceOfThePassword) {
  // The mask has a fixed length and so does not show how long the password is. It replaces the
  // quotes as well, and for PostgreSQL also the E before them.
  const std::string mask = "'\u2022\u2022\u2022\u2022\u2022\u2022'";
  const DbUser app{"app", "localhost", ""};
  UserAction create = action(K::create, {}, "", "it's\\x");
  create.name = "new";
  create.host = "10.%";
  // Name and password are equal here, so their literals cannot be told apart in the finished
  // statement.
  UserAction same = action(K::create, {}, "", "twin");
  same.name = "twin";
  struct Case {
    E engine;
    UserAction action;
    std::string shown;
  } cases[] = {
      {E::mysql, create, "CREATE USER 'new'@'10.%' IDENTIFIED BY " + mask},
      {E::postgres, create, "CREATE ROLE \"new\" LOGIN PASSWORD " + mask},
      // The name's literal is the password's too: both go.
      {E::mysql, same, "CREATE USER " + mask + "@'%' IDENTIFIED BY " + mask},
      {E::postgres, action(K::password, app, "", "p'q"), "ALTER ROLE \"app\" PASSWORD " + mask},
      {E::mysql, action(K::password, app, "", ""), "ALTER USER 'app'@'localhost' IDENTIFIED BY ''"},
      {E::mysql, action(K::grant, app, "shop"), "GRANT ALL PRIVILEGES ON `shop`.* TO 'app'@'localhost'"},
      {E::mysql, action(K::drop, app, "", "app"), "DROP USER 'app'@'localhost'"},
  };
  // An empty password has nothing to hide and stays ''. The drop case carries a password equal to
  // the user name, but the statement contains no password, so the name must stay readable.
  for (const auto& c : cases) EXPECT_EQ(user_action_sql_masked(c.engine, c.action), c.shown);
}

TEST(DbcUsers, RecordsAndActionsFromJson) {
  DbUser user;
  // The name alone is enough: the host stays without a value and the attributes are empty.
  ASSERT_TRUE(decode(*json::read_document(R"({"name":"a"})"), user));
  EXPECT_EQ(user, (DbUser{"a", std::nullopt, ""}));
  // A missing host is written as null, not left out.
  EXPECT_EQ(json::write(db_user_to_json(user), json::Layout::Compact), R"({"name":"a","host":null,"attributes":""})");
  UserAction a;
  ASSERT_TRUE(decode(*json::read_document(R"({"kind":"grant","user":{"name":"u","host":"%"},"database":"d"})"), a));
  EXPECT_EQ(a.kind, K::grant);
  EXPECT_EQ(a.user.host, S("%"));
  // Creating an account needs the host member to be present, and the error names the missing
  // field.
  EXPECT_EQ(decode(*json::read_document(R"({"kind":"create","name":"u","password":"p"})"), a).error(), "missing field `host`");
  // An unknown kind is refused, and so is a missing one in the line below; neither falls back to a
  // default action.
  EXPECT_FALSE(decode(*json::read_document(R"({"kind":"rename","user":{"name":"u"}})"), a));
  EXPECT_FALSE(decode(*json::read_document(R"({"user":{"name":"u"}})"), a));
}

TEST(DbcUsers, ReadersSkipRowsWithoutAName) {
  QueryResult result;
  // The rows are a complete one, one without a second value, one without a name, and one with a
  // single cell. The last two are skipped.
  result.sets = {ResultSet{{"User", "Host"}, {{S("app"), S("localhost")}, {S("any"), std::nullopt}, {std::nullopt, S("x")}, {S("one")}}}};
  // The second column means different things: for MySQL it is the host, where a missing one
  // becomes "%", and for PostgreSQL the attributes, where it becomes an empty text.
  EXPECT_EQ(mysql_users(result), (std::vector<DbUser>{{"app", "localhost", ""}, {"any", "%", ""}}));
  EXPECT_EQ(postgres_users(result), (std::vector<DbUser>{{"app", std::nullopt, "localhost"}, {"any", std::nullopt, ""}}));
}

TEST(DbcUsers, GrantLines) {
  // The host is filled in as in the account statements, so the query asks about the same account
  // that they change.
  EXPECT_EQ(mysql_grants_sql(DbUser{"a'b", std::nullopt, ""}), "SHOW GRANTS FOR 'a''b'@'%'");
  EXPECT_NE(postgres_grants_sql(DbUser{"o'k", std::nullopt, ""}).find("r.rolname = E'o''k' ORDER BY 1;"), std::string::npos);
  QueryResult my;
  // The null cell and the empty row give no line. The lines of both result sets follow each other
  // in one list.
  my.sets = {ResultSet{{"Grants for u@%"}, {{S("GRANT USAGE ON *.* TO `u`@`%`")}, {std::nullopt}, {}}},
             ResultSet{{"x"}, {{S("GRANT ALL PRIVILEGES ON `shop\\_1`.* TO `u`@`%`")}}}};
  EXPECT_EQ(mysql_grant_lines(my), (std::vector<std::string>{"GRANT USAGE ON *.* TO `u`@`%`",
                                                             "GRANT ALL PRIVILEGES ON `shop\\_1`.* TO `u`@`%`"}));
  QueryResult pg;
  // Just the text "t" sets a flag: neither the null in the second row nor "true" in the last one
  // does. The row with two cells is dropped, while a row with a null name is kept with nothing
  // before the colon.
  pg.sets = {ResultSet{{"datname", "owner", "c", "cr", "t"},
                       {{S("app"), S("t"), S("t"), S("t"), S("f")},
                        {S("other"), S("f"), S("f"), S("f"), std::nullopt},
                        {S("short"), S("t")},
                        {std::nullopt, S("f"), S("t"), S("f"), S("true")}}},
             ResultSet{{"rolname"}, {{S("readers")}, {std::nullopt}, {S("writers")}}}};
  // The memberships come from the second result set but are shown first.
  EXPECT_EQ(postgres_grant_lines(pg), (std::vector<std::string>{"Member of: readers, writers", "app: OWNER, CONNECT, CREATE",
                                                                "other: no privileges", ": CONNECT"}));
  // Without memberships the line is left out, not shown empty.
  pg.sets[1].rows.clear();
  EXPECT_EQ(postgres_grant_lines(pg).front(), "app: OWNER, CONNECT, CREATE");
}

// A database grant is kept as the text it was made with: the revoke names each listed grant of
// that database, made elsewhere (`shop_x`) or here (`shop\_x`), and only those.
TEST(DbcUsers, RevokeNamesTheGrantsAsListed) {
  const DbUser app{"app", "localhost", ""};
  // Builds a SHOW GRANTS reply with one column and one row per line.
  const auto listed = [](std::vector<std::string> lines) {
    QueryResult result;
    ResultSet set{{"Grants for app@localhost"}, {}};
    for (auto& line : lines) set.rows.push_back({S(std::move(line))});
    result.sets = {std::move(set)};
    return result;
  };
  const std::string usage = "GRANT USAGE ON *.* TO `app`@`localhost`";
  // When no listed grant names the database, the result is one revoke in the escaped form. When
  // some do, there is one revoke per grant, in listed order. A revoke takes ALL PRIVILEGES even if
  // the grant was for SELECT alone, and the name is compared with its doubled backticks undone:
  // `we``ird` is we`ird.
  struct Case {
    std::string database;
    std::vector<std::string> lines, statements;
  } cases[] = {
      {"shop_x", {usage, "GRANT ALL PRIVILEGES ON `shop_x`.* TO `app`@`localhost`"},
       {"REVOKE ALL PRIVILEGES ON `shop_x`.* FROM 'app'@'localhost'"}},
      {"shop_x", {usage, "GRANT SELECT ON `shop\\_x`.* TO `app`@`localhost`",
                  "GRANT ALL PRIVILEGES ON `shop_x`.* TO `app`@`localhost` WITH GRANT OPTION"},
       {"REVOKE ALL PRIVILEGES ON `shop\\_x`.* FROM 'app'@'localhost'", "REVOKE ALL PRIVILEGES ON `shop_x`.* FROM 'app'@'localhost'"}},
      // Another database that the wildcard would match, and a table grant, are left alone.
      {"shop_x", {"GRANT ALL PRIVILEGES ON `shopAx`.* TO `app`@`localhost`", "GRANT SELECT ON `shop_x`.`t` TO `app`@`localhost`"},
       {"REVOKE ALL PRIVILEGES ON `shop\\_x`.* FROM 'app'@'localhost'"}},
      {"we`ird", {"GRANT ALL PRIVILEGES ON `we``ird`.* TO `app`@`localhost`"},
       {"REVOKE ALL PRIVILEGES ON `we``ird`.* FROM 'app'@'localhost'"}},
      {"shop", {usage}, {"REVOKE ALL PRIVILEGES ON `shop`.* FROM 'app'@'localhost'"}},
  };
  // The user in the action and the one in the listed lines are the same account, as the reply was
  // asked for that user.
  for (const auto& c : cases)
    EXPECT_EQ(mysql_revoke_statements(listed(c.lines), action(K::revoke, app, c.database)), c.statements) << c.database;
}

}  // namespace
}  // namespace quarn::dbclient
