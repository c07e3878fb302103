/*
 * Checks the user name, password, host and database name rules per server engine, then the quoting
 * helpers that put such texts into SQL, JavaScript, option files and URLs. The name tests are
 * tables of input, engine and expected message, run through one check function in a loop. The rows
 * sit on both sides of a limit, or pair one text with several engines, so a rule applied to the
 * wrong engine shows up. The quoting table compares finished strings and needs no server.
 */
#include "core/modules/databases/names.hpp"

#include <gtest/gtest.h>

#include "core/modules/databases/engine.hpp"

namespace quarn::databases {
namespace {

using E = DbServerEngine;
// The checks answer a message on refusal and an empty optional on success, so comparing with this
// empty value means the input was accepted.
const std::optional<std::string> ok;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(DbNameChecks, UserNames) {
  struct Case {
    std::string name;
    E engine;
    std::optional<std::string> message;
  };
  // The 32 accented letters pass MySQL's limit of 32 characters, yet their 64 bytes exceed
  // PostgreSQL's 63. The reserved prefix is matched without regard to case and includes the
  // underscore, so "PG_admin" is refused while "pgx" and "pg" pass. An empty name is reported
  // before the Redis refusal.
  const std::vector<Case> cases = {
      {"", E::mysql, "Enter a user name."},
      {"", E::redis, "Enter a user name."},
      {" app", E::mysql, "The user name cannot start or end with a space."},
      {"app\t", E::postgres, "The user name cannot start or end with a space."},
      {"\u00a0app", E::mongo, "The user name cannot start or end with a space."},
      {"a\nb", E::mysql, "The user name cannot contain control characters or line breaks."},
      {"a b", E::mysql, ok},
      {repeat("a", 32), E::mysql, ok},
      {repeat("a", 33), E::mysql, "MySQL user names are limited to 32 characters."},
      {repeat("\u00e9", 32), E::mysql, ok},
      {repeat("a", 80), E::mariadb, ok},
      {repeat("a", 81), E::mariadb, "MariaDB user names are limited to 80 characters."},
      {repeat("\u00e9", 32), E::postgres, "PostgreSQL names are limited to 63 bytes."},
      {"PG_admin", E::postgres, "Role names starting with pg_ are reserved by PostgreSQL."},
      {"pg_x", E::postgres, "Role names starting with pg_ are reserved by PostgreSQL."},
      {"pgx", E::postgres, ok},
      {"pg", E::postgres, ok},
      {"my_pg_role", E::postgres, ok},
      {repeat("a", 128), E::mongo, ok},
      {repeat("a", 129), E::mongo, "The user name is too long."},
      {"app", E::redis, "Redis users are not managed here."},
  };
  for (const auto& c : cases) EXPECT_EQ(check_db_user_name(c.name, c.engine), c.message) << c.name;
}

TEST(DbNameChecks, PasswordsAndHosts) {
  EXPECT_EQ(check_db_password(""), "Enter a password.");
  // Spaces at the ends are part of a password, unlike in names, where they are refused.
  EXPECT_EQ(check_db_password(" lead and trail "), ok);
  EXPECT_EQ(check_db_password("q'u\"o\\te \u00fc"), ok);
  EXPECT_EQ(check_db_password("a\tb"), "The password cannot contain control characters or line breaks.");
  EXPECT_EQ(check_db_password("a\nb"), "The password cannot contain control characters or line breaks.");
  EXPECT_EQ(check_db_host(""), "Enter a host (localhost, % for anywhere, or an address).");
  for (std::string host : {"%", "10.0.0.%", "localhost", "::1", "10.0.0.0/255.255.255.0"})
    EXPECT_EQ(check_db_host(host), ok) << host;
  // The longest accepted host has 255 characters; one more gives the general message.
  EXPECT_EQ(check_db_host(repeat("h", 255)), ok);
  EXPECT_EQ(check_db_host(repeat("h", 256)), "The host is not valid.");
  EXPECT_EQ(check_db_host("a b"), "The host is not valid.");
  EXPECT_EQ(check_db_host("a\x7f"), "The host is not valid.");
}

TEST(DbNameChecks, DatabaseNames) {
  struct Case {
    std::string name;
    E engine;
    std::optional<std::string> message;
  };
  const std::string mongo_chars =
      "MongoDB database names cannot contain spaces or any of / \\ . \" $ * < > : | ?";
  // The source escapes make the expected text hard to read, so its length after unescaping is
  // pinned as well: 55 characters of prose and 21 of symbols and spaces.
  EXPECT_EQ(mongo_chars.size(), 76u);
  // MariaDB takes 64 accented letters because it counts characters, while MongoDB refuses 32 of
  // them as 64 bytes. The dot and the space are tried on several engines because the rules differ:
  // PostgreSQL accepts both, MySQL only the space, MongoDB neither.
  const std::vector<Case> cases = {
      {"", E::redis, "Enter a database name."},
      {"x", E::redis, "Redis has no named databases."},
      {"shop ", E::postgres, "The name cannot start or end with a space."},
      {"\tshop", E::mysql, "The name cannot start or end with a space."},
      {"a\nb", E::mongo, "The name cannot contain control characters or line breaks."},
      {repeat("a", 64), E::mysql, ok},
      {repeat("\u00e9", 64), E::mariadb, ok},
      {repeat("a", 65), E::mysql, "MySQL database names are limited to 64 characters."},
      {repeat("a", 63), E::postgres, ok},
      {repeat("a", 64), E::postgres, "PostgreSQL names are limited to 63 bytes."},
      {repeat("\u00e9", 32), E::mongo, "MongoDB database names are limited to 63 bytes."},
      {"my.db", E::mysql, "The name cannot contain / \\ or a dot."},
      {"my.db", E::mongo, mongo_chars},
      {"my.db", E::postgres, ok},
      {"my db", E::mysql, ok},
      {"my db", E::postgres, ok},
      {"my db", E::mongo, mongo_chars},
      {"a`b'c\"", E::mysql, ok},
  };
  for (const auto& c : cases) EXPECT_EQ(check_db_name(c.name, c.engine), c.message) << c.name;
}

TEST(DbQuoting, Forms) {
  struct Case {
    std::string got, want;
  };
  // In a MySQL grant, _ and % in the database name are wildcards, so they need a backslash to
  // match only themselves. MySQL literals double the backslash, whereas the PostgreSQL literal
  // leaves it alone. The JavaScript form escapes U+2028 and U+2029 but keeps the accented letter,
  // and the URL form encodes that letter as its two UTF-8 bytes, %C3%A9.
  const std::vector<Case> cases = {
      {mysql_text_literal("a\\b'c"), "'a\\\\b''c'"},
      {mysql_user_account("o'hara", "%"), "'o''hara'@'%'"},
      {mysql_user_account("u", "it's"), "'u'@'it''s'"},
      {mysql_grant_database("shop_2024%"), "`shop\\_2024\\%`"},
      {mysql_grant_database("a`b\\c"), "`a``b\\\\c`"},
      {mysql_identifier("a`b"), "`a``b`"},
      {pg_identifier("Say \"hi\""), "\"Say \"\"hi\"\"\""},
      {pg_text_literal("it's a\\b"), "'it''s a\\b'"},
      {js_string_literal("q\"b\\t\tn\nr\r\x01\x7f\u2028\u2029\u00e9"),
       "\"q\\\"b\\\\t\\tn\\nr\\r\\u0001\\u007f\\u2028\\u2029\u00e9\""},
      {mysql_option_value("p\"w\\d"), "\"p\\\"w\\\\d\""},
      {percent_encode_url_part("a b@c:d/\u00e9-._~"), "a%20b%40c%3Ad%2F%C3%A9-._~"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace quarn::databases
