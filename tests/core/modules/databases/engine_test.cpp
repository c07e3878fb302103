/*
 * Checks how an engine argument is decoded, which engines share a sign-in, and how the short-lived
 * credentials file is named, written and removed. The path rules matter because the prelude puts
 * the path into a shell script that deletes it on exit; any path that fails them yields an empty
 * prelude.
 */
#include "core/modules/databases/engine.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/json/writer.hpp"

namespace quarn::databases {
namespace {

// An engine is either a bare lower-case name or an object with exactly one key whose value is
// null.
TEST(DbEngine, ArgumentForms) {
  EXPECT_EQ(decode_engine(json::Document("mariadb")), DbServerEngine::mariadb);
  EXPECT_EQ(decode_engine(json::Document::parse(R"({"postgres":null})")), DbServerEngine::postgres);
  EXPECT_FALSE(decode_engine(json::Document("MySQL")));
  EXPECT_FALSE(decode_engine(json::Document::parse(R"({"redis":1})")));
  EXPECT_FALSE(decode_engine(json::Document::parse(R"({"redis":null,"mongo":null})")));
  EXPECT_FALSE(decode_engine(json::Document(3)));
  // MariaDB and MySQL share one key, so a sign-in for either serves both.
  EXPECT_EQ(sign_in_key("s1", DbServerEngine::mariadb), "s1|mysql");
  EXPECT_EQ(sign_in_key("s1", DbServerEngine::mysql), "s1|mysql");
  EXPECT_EQ(sign_in_key("s1", DbServerEngine::mongo), "s1|mongo");
  EXPECT_EQ(json::write(db_error_to_json({"m", true}), json::Layout::Compact), R"({"message":"m","needsAuth":true})");
}

TEST(DbEngine, CredentialsFiles) {
  EXPECT_TRUE(is_credentials_file_path("/tmp/.quarn-db-Ab3dE6gH"));
  EXPECT_FALSE(is_credentials_file_path("/tmp/.quarn-db-x/y"));
  EXPECT_FALSE(is_credentials_file_path("/tmp/.quarn-db-/../etc/passwd"));
  EXPECT_FALSE(is_credentials_file_path("/tmp/.quarn-db-abc\n"));
  EXPECT_FALSE(is_credentials_file_path("/var/tmp/.quarn-db-abcdef"));
  EXPECT_EQ(credentials_file_prelude(std::nullopt), "");
  EXPECT_EQ(credentials_file_prelude(std::string("/etc/shadow")), "");
  EXPECT_EQ(credentials_file_prelude(std::string("/tmp/.quarn-db-Ab3dE6gH")),
            "cred='/tmp/.quarn-db-Ab3dE6gH'; trap 'rm -f \"$cred\"' EXIT\n");
  EXPECT_EQ(credentials_file_content(DbServerEngine::mariadb, "ro\"ot", "p\\w"),
            "[client]\nuser=\"ro\\\"ot\"\npassword=\"p\\\\w\"\n");
  // Colons separate the fields of this format, so both colons and backslashes get a backslash:
  // c\:d becomes c\\\:d.
  EXPECT_EQ(credentials_file_content(DbServerEngine::postgres, "a:b", "c\\:d"), "*:*:*:a\\:b:c\\\\\\:d\n");
  EXPECT_EQ(credentials_file_content(DbServerEngine::mongo, "u", "p\"w"), "password: \"p\\\"w\"\n");
  EXPECT_FALSE(credentials_file_content(DbServerEngine::redis, "u", "p"));
}

TEST(DbEngine, GeneratedPasswords) {
  // The alphabet leaves out I, O, l, 0 and 1, which are easily confused when read.
  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string password = generate_db_password();
    ASSERT_EQ(password.size(), 24u);
    EXPECT_EQ(password.find_first_not_of(alphabet), std::string::npos) << password;
    seen.insert(password);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace quarn::databases
