/*
 * Checks the readers that turn each server's raw reply into one common listing of databases, users
 * and grants. MySQL needs two passes: read_mysql_listing finds the accounts, then
 * read_mysql_grants fills their grants in place from a second reply. PostgreSQL sends two JSON
 * arrays split by a marker line, and MongoDB a single document. Grants that can be taken back
 * carry a revoke target, whose JSON form is checked here on the way out and, in the strict
 * decoding test, on the way in.
 */
#include "core/modules/databases/listing.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_reader.hpp"
#include "core/json/writer.hpp"
#include "core/modules/databases/admin_runner.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::databases {
namespace {

std::string compact(const json::Document& value) { return json::write(value, json::Layout::Compact); }

// Returns a reference into the listing, so the listing must outlive it. A missing name is recorded
// as a failure without ending the test.
const ListedUser& user_named(const DbListing& listing, std::string_view name) {
  for (const auto& u : listing.users)
    if (u.name == name) return u;
  ADD_FAILURE() << "no user " << name;
  // Static, so that the returned reference stays valid after the function ends.
  static ListedUser none;
  return none;
}

TEST(DbBatchRows, SplitAndUnescape) {
  // The blank line is skipped and the carriage return dropped, while the tab before it still
  // yields an empty last field.
  const auto rows = batch_rows("a\\\\b\tx\\ty\t\r\n\nlast\\0\\q\\");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"a\\b", "x\ty", ""}));
  // The length is given because the value holds a NUL: 4 letters, the NUL, the unknown escape \q
  // kept as two characters and the lone final backslash make 8.
  EXPECT_EQ(rows[1], (std::vector<std::string>{std::string("last\0\\q\\", 8)}));
  EXPECT_EQ(unescape_batch_value("a\\nb"), "a\nb");
  // Only a grant of the form database.* gives a result, and the name keeps its backticks and
  // doubled quotes. Grants on one table or on *.* give nothing.
  EXPECT_EQ(grant_line_database("GRANT ALL PRIVILEGES ON `a``b`.* TO `u`@`%`"), "`a``b`");
  EXPECT_FALSE(grant_line_database("GRANT SELECT ON `shop`.`t` TO `u`@`%`"));
  EXPECT_FALSE(grant_line_database("GRANT ALL PRIVILEGES ON *.* TO `u`@`%`"));
}

TEST(DbMysqlListing, AwkwardNamesCapturedFromMariadb) {
  DbListing listing = read_mysql_listing(test::read_fixture("databases/mariadb_listing.txt"));
  std::vector<std::string> names;
  for (const auto& d : listing.databases) names.push_back(d.name);
  // Two of these names differ only in having one backslash or two, so unescaping twice, or not at
  // all, would show up here.
  EXPECT_EQ(names, (std::vector<std::string>{"100%", "a\\b", "a\\\\b", "back`tick", "information_schema", "mysql",
                                             "performance_schema", "quo'te", "shopX1", "shop_1", "sys",
                                             "tab\there", "\u0431\u0430\u0437\u0430"}));
  const auto& shop = listing.databases[9];
  EXPECT_EQ(shop.size, 16384.0);
  EXPECT_EQ(shop.tables, 1u);
  EXPECT_EQ(shop.detail, "utf8mb4 \u00b7 utf8mb4_general_ci");
  EXPECT_FALSE(shop.is_system);
  EXPECT_TRUE(listing.databases[4].is_system);
  ASSERT_EQ(listing.users.size(), 6u);
  EXPECT_EQ(listing.users[0].name, "a\\b");
  EXPECT_EQ(listing.users[5].name, "tab\tuser");
  EXPECT_TRUE(user_named(listing, "root").is_system);
  EXPECT_TRUE(user_named(listing, "mariadb.sys").is_system);
  EXPECT_FALSE(user_named(listing, "o'hara").is_system);

  // Each account gets a marker row before its SHOW GRANTS, which lets the reader tie the lines
  // that follow to a name and host. Backslashes and single quotes are doubled inside the SQL
  // strings.
  const std::string script = mysql_grants_script(listing.users);
  EXPECT_NE(script.find("SELECT '@@QUARN_GRANTS', 'a\\\\b', 'localhost';\nSHOW GRANTS FOR 'a\\\\b'@'localhost';"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("SHOW GRANTS FOR 'o''hara'@'%';"), std::string::npos);

  read_mysql_grants(test::read_fixture("databases/mariadb_grants.txt"), listing.users);
  const auto& ab = user_named(listing, "a\\b");
  ASSERT_EQ(ab.grants.size(), 1u);
  // The text holds two backslashes for a database named with one, because a backslash is itself an
  // escape in a grant's database pattern.
  EXPECT_EQ(ab.grants[0].text, "ALL PRIVILEGES ON `a\\\\b`.*");
  EXPECT_EQ(compact(revoke_target_to_json(*ab.grants[0].revoke)), R"({"kind":"mysql","quotedDatabase":"`a\\\\b`"})");
  const auto& hara = user_named(listing, "o'hara");
  ASSERT_EQ(hara.grants.size(), 1u);
  // The escape before the underscore must survive into the revoke target. In a MySQL grant a bare
  // underscore matches any one character, so `shop_1` would be a different grant that also covers
  // shopX1.
  EXPECT_EQ(std::get<MysqlRevoke>(*hara.grants[0].revoke).quoted_database, "`shop\\_1`");
  const auto& tab = user_named(listing, "tab\tuser");
  ASSERT_EQ(tab.grants.size(), 1u);
  EXPECT_EQ(std::get<MysqlRevoke>(*tab.grants[0].revoke).quoted_database, "`back``tick`");
  const auto& root = user_named(listing, "root");
  ASSERT_EQ(root.grants.size(), 2u);
  EXPECT_EQ(root.grants[0].text, "ALL PRIVILEGES ON *.*");
  // A grant on *.* is shown but offers no revoke target, since such a target names a single
  // database.
  EXPECT_FALSE(root.grants[0].revoke);
  EXPECT_EQ(root.grants[1].text, "PROXY ON ``@`%`");
}

// A database named as the listing's marker (any user with CREATE rights may make one) is one more
// database; the accounts start at the marker's own one-column row.
TEST(DbMysqlListing, ADatabaseNamedAsTheMarker) {
  DbListing listing = read_mysql_listing(test::read_fixture("databases/mariadb_listing_marker_name.txt"));
  ASSERT_EQ(listing.databases.size(), 14u);
  EXPECT_EQ(listing.databases[0].name, "@@QUARN_USERS");
  EXPECT_EQ(listing.databases[13].name, "\u0431\u0430\u0437\u0430");
  ASSERT_EQ(listing.users.size(), 6u);
  EXPECT_EQ(listing.users[0].name, "a\\b");
}

TEST(DbMysqlListing, ShortRowsNullsAndUnknownAccounts) {
  // NULL gives no size and "+3" counts as 3, while rows with too few columns are dropped on either
  // side of the marker.
  const DbListing listing = read_mysql_listing("db\tutf8\tutf8_bin\tNULL\t+3\nshort\trow\n@@QUARN_USERS\nalone\n");
  ASSERT_EQ(listing.databases.size(), 1u);
  EXPECT_FALSE(listing.databases[0].size);
  EXPECT_EQ(listing.databases[0].tables, 3u);
  EXPECT_TRUE(listing.users.empty());
  // Without a marker the whole reply is read as databases. The unreadable table count is left
  // unset and the row is kept.
  DbListing no_marker = read_mysql_listing("a\tb\tc\t1.5\tx\n");
  EXPECT_EQ(no_marker.databases[0].size, 1.5);
  EXPECT_FALSE(no_marker.databases[0].tables);
  std::vector<ListedUser> users{{"", "localhost", {}, {}, true}};
  // Lines under an account that is not in the list are ignored. USAGE stands for no privileges, so
  // of the two lines for the empty user name only the SELECT is kept.
  read_mysql_grants("@@QUARN_GRANTS\tgone\t%\nGRANT ALL ON `x`.* TO `gone`@`%`\n@@QUARN_GRANTS\t\tlocalhost\n"
                    "GRANT USAGE ON *.* TO ``@`localhost`\nGRANT SELECT ON `d`.* TO ``@`localhost`\n",
                    users);
  ASSERT_EQ(users[0].grants.size(), 1u);
  EXPECT_EQ(users[0].grants[0].text, "SELECT ON `d`.*");
}

TEST(DbPostgresListing, CapturedReply) {
  auto listing = read_postgres_listing(test::read_fixture("databases/postgres_listing.txt"));
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->databases.size(), 5u);
  EXPECT_EQ(listing->databases[1].name, "shop");
  EXPECT_EQ(listing->databases[1].detail, "UTF8 \u00b7 owner CamelCase");
  EXPECT_FALSE(listing->databases[1].is_system);
  EXPECT_TRUE(listing->databases[4].is_system);  // the template "tmpl"
  EXPECT_FALSE(listing->databases[1].tables);
  const auto& camel = user_named(*listing, "CamelCase");
  EXPECT_FALSE(camel.is_system);
  // Ownership comes first here, then database privileges, then role membership. Ownership has a
  // revoke target marked isOwner, but membership has none.
  ASSERT_EQ(camel.grants.size(), 3u);
  EXPECT_EQ(camel.grants[0].text, "Owner of shop");
  EXPECT_EQ(compact(revoke_target_to_json(*camel.grants[0].revoke)),
            R"({"kind":"postgres","database":"shop","isOwner":true})");
  EXPECT_EQ(camel.grants[1].text, "CONNECT on postgres");
  EXPECT_EQ(camel.grants[2].text, "Member of readers");
  EXPECT_FALSE(camel.grants[2].revoke);
  const auto& quote = user_named(*listing, "quo\"te");
  EXPECT_EQ(quote.badges, std::vector<std::string>{"create db"});
  // Several privileges on the same database are joined into one grant.
  EXPECT_EQ(quote.grants[0].text, "CONNECT, TEMPORARY on shop");
  const auto& postgres = user_named(*listing, "postgres");
  EXPECT_TRUE(postgres.is_system);
  EXPECT_EQ(postgres.badges, (std::vector<std::string>{"superuser", "create db", "create role"}));
  // A superuser's ownership is listed without a revoke target.
  EXPECT_FALSE(postgres.grants[0].revoke);
  // The pg_ prefix marks a system role only in lower case, so "Pg_upper" remains an ordinary one.
  EXPECT_TRUE(user_named(*listing, "pg_monitor").is_system);
  EXPECT_FALSE(user_named(*listing, "Pg_upper").is_system);
  EXPECT_EQ(user_named(*listing, "readers").badges, std::vector<std::string>{"no login"});
  EXPECT_TRUE(user_named(*listing, "readers").is_system);
}

// The marker text also occurs inside the JSON here, as a database name, an owner and a role.
// Cutting the reply at the first match of the text, not at the marker's own line, would break both
// arrays.
TEST(DbPostgresListing, ADatabaseAndRoleNamedAsTheMarker) {
  auto listing = read_postgres_listing(test::read_fixture("databases/postgres_listing_marker_name.txt"));
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->databases.size(), 6u);
  EXPECT_EQ(listing->databases[0].name, "@@QUARN_ROLES");
  EXPECT_EQ(listing->databases[0].owner, "@@QUARN_ROLES");
  EXPECT_EQ(user_named(*listing, "@@QUARN_ROLES").grants[0].text, "Owner of @@QUARN_ROLES");
  EXPECT_EQ(listing->users.size(), 18u);
}

TEST(DbPostgresListing, BrokenReplies) {
  // A reply without the marker is refused even though it is valid JSON, and so is one whose first
  // array is cut short.
  EXPECT_EQ(read_postgres_listing("[]").error(), "Could not read PostgreSQL's reply.");
  EXPECT_EQ(read_postgres_listing("[\n@@QUARN_ROLES\n[]").error(), "Could not read PostgreSQL's reply.");
  // Blanks around an array are accepted. A grant that lists no privileges still makes an entry,
  // with nothing before " on d".
  auto empty = read_postgres_listing(" [] \n@@QUARN_ROLES\n[{\"name\":\"r\",\"login\":true,\"grants\":[{\"db\":\"d\"}]}]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->databases.empty());
  EXPECT_EQ(empty->users[0].grants[0].text, " on d");
}

TEST(DbMongoListing, ValueShapes) {
  // Sizes may be plain numbers or the $numberLong and $numberDouble wrappers, whose values are
  // strings. A bare string such as "12" is not taken as a size.
  auto value = json::read_document(
      R"({"dbs":[{"name":"admin","size":40960,"empty":false},{"name":"shop","size":{"$numberLong":"123"}},)"
      R"({"name":"x","size":"12"},{"name":"e","size":{"$numberDouble":"1.5"},"empty":true}],)"
      R"("users":[{"user":"app","db":"shop","roles":[{"role":"readWrite","db":"shop"},{"role":"read"}]},{"user":"nodb"}]})");
  ASSERT_TRUE(value);
  auto listing = read_mongo_listing(*value);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->databases[0].is_system);
  EXPECT_EQ(listing->databases[1].size, 123.0);
  EXPECT_FALSE(listing->databases[2].size);
  EXPECT_EQ(listing->databases[3].size, 1.5);
  EXPECT_EQ(listing->databases[3].detail, "empty");
  EXPECT_EQ(listing->users[0].scope, "shop");
  // A role without a database keeps an empty one in both the text and the revoke target, whereas a
  // user without a database falls back to the scope "admin".
  EXPECT_EQ(listing->users[0].grants[1].text, "read on ");
  EXPECT_EQ(compact(revoke_target_to_json(*listing->users[0].grants[1].revoke)),
            R"({"kind":"mongo","role":"read","database":""})");
  EXPECT_EQ(listing->users[1].scope, "admin");
  EXPECT_FALSE(listing->users[1].is_system);
  // An array is an error, but an object without either key is a valid, empty listing.
  EXPECT_EQ(read_mongo_listing(json::Document::array()).error(), "Could not read MongoDB's reply.");
  EXPECT_EQ(compact(db_listing_to_json(*read_mongo_listing(json::Document::object()))),
            R"({"databases":[],"users":[]})");
}

TEST(DbMongoListing, ServerReplyInTheDocumentedShape) {
  // Takes the whole path from the raw reply: read_admin_outcome extracts the value that
  // read_mongo_listing then reads.
  auto outcome = read_admin_outcome(DbServerEngine::mongo,
                                    {test::read_fixture("databases/mongo_listing_reply.txt"), "", 0});
  ASSERT_TRUE(outcome);
  auto listing = read_mongo_listing(outcome->value);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->databases.size(), 5u);
  EXPECT_EQ(listing->databases[0].size, 40960.0);
  EXPECT_TRUE(listing->databases[2].is_system);
  EXPECT_EQ(listing->databases[4].detail, "empty");
  ASSERT_EQ(listing->users.size(), 3u);
  EXPECT_EQ(listing->users[1].scope, "shop");
  EXPECT_EQ(listing->users[0].grants[1].text, "read on staging");
  // A refused login must come back as an error that is_authentication_failure recognises, not as
  // an empty listing.
  auto refused = read_admin_outcome(DbServerEngine::mongo,
                                    {test::read_fixture("databases/mongo_refused_login.txt"), "", 0});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_authentication_failure(DbServerEngine::mongo, refused.error()));
}

TEST(DbRevokeTarget, DecodingIsStrict) {
  // The samples are well-formed JSON, so a refusal comes from the decoder and not from the parser.
  auto read = [](std::string_view text) { return decode_revoke_target(*json::read_document(text)); };
  EXPECT_TRUE(read(R"({"kind":"mysql","quotedDatabase":"`a`"})"));
  EXPECT_TRUE(read(R"({"kind":"postgres","database":"d","isOwner":false})"));
  EXPECT_TRUE(read(R"({"kind":"mongo","role":"read","database":"d"})"));
  EXPECT_FALSE(read(R"({"quotedDatabase":"`a`"})"));
  EXPECT_FALSE(read(R"({"kind":"oracle"})"));
  // A missing isOwner is refused, not taken as false, because the two values describe different
  // grants.
  EXPECT_FALSE(read(R"({"kind":"postgres","database":"d"})"));
  // A repeated key is refused, even when both values agree as in the next line, so no choice
  // between them is ever made.
  EXPECT_FALSE(read(R"({"kind":"mysql","quotedDatabase":"`a`","quotedDatabase":"`b`"})"));
  EXPECT_FALSE(read(R"({"kind":"mysql","kind":"mysql","quotedDatabase":"`a`"})"));
}

TEST(DbCharsets, CapturedFromMariadb) {
  const CharsetList list = read_charsets(test::read_fixture("databases/mariadb_charsets.txt"));
  ASSERT_FALSE(list.charsets.empty());
  EXPECT_EQ(list.charsets[0], (std::pair<std::string, std::string>{"armscii8", "armscii8_general_ci"}));
  EXPECT_EQ(list.collations.begin()->first, "armscii8");
  const auto& utf8mb4 = list.collations.at("utf8mb4");
  EXPECT_NE(std::find(utf8mb4.begin(), utf8mb4.end(), "utf8mb4_general_ci"), utf8mb4.end());
  // Before the marker a row is a character set and its default collation; after it the order turns
  // round to collation, then character set. The row "alone" is dropped, and the collations come
  // out sorted by character set, so "b" precedes "z" although "z" was read first.
  const CharsetList small = read_charsets("b\tb_ci\nalone\n@@QUARN_COLLATIONS\nz_bin\tz\na_bin\tb\n");
  EXPECT_EQ(compact(charset_list_to_json(small)),
            R"({"charsets":[["b","b_ci"]],"collations":{"b":["a_bin"],"z":["z_bin"]}})");
}

}  // namespace
}  // namespace quarn::databases
