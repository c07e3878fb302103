#include "core/modules/backups/listing.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/ssh/host_keys.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::backups {
namespace {

std::string b(const std::string& text) { return ssh::base64_encode(text); }

std::string plan_json(const std::string& id, const std::string& name) {
  return "{\"id\":\"" + id + "\",\"name\":\"" + name +
         "\",\"kind\":\"Folder\",\"target\":\"/srv\",\"frequency\":\"Daily\",\"hour\":3,"
         "\"minute\":0,\"weekday\":0,\"keep\":3,\"remote\":\"\"}";
}

std::string plan_line(const std::string& id, const std::string& name) {
  return "PLAN|" + b(plan_json(id, name)) + "\n";
}

std::string file_line(const std::string& id, const std::string& path, const std::string& size,
                      const std::string& date) {
  return "FILE|" + b(id) + "|" + b(path) + "|" + size + "|" + date + "\n";
}

TEST(BackupListing, ReadsEachKindOfLine) {
  const std::string ok_status =
      "{\"status\":\"ok\",\"started\":100,\"finished\":104,\"size\":2048,"
      "\"file\":\"/var/backups/quarn/plans/a1/alpha-1.tar.gz\",\"error\":\"\"}";
  const std::string output =
      "\nRCLONE|1\n" + plan_line("b2", "Zeta") + plan_line("a1", "Alpha") + plan_line("c3", "Alpha") +
      "PLAN|" + b("{\"id\":\"x\"}") + "\n" +
      // A plan as the first form printed it, and one whose field is no base64: neither is read.
      "PLAN|" + plan_json("d4", "Raw") + "\n" +
      "STATUS|" + b("a1") + "|" + b(ok_status) + "\r\n" +
      "STATUS|" + b("gone") + "|" +
      b("{\"status\":\"failed\",\"started\":1,\"finished\":2,\"size\":0,\"file\":\"/x\",\"error\":\"tar: boom \"}") + "\n" +
      "STATUS|" + b("bad") + "|" + b("{\"status\":\"failed\"}") + "\n" +
      "STATUS|" + b("cr") + "|" +
      b("{\"status\":\"failed\",\"started\":1,\"finished\":2,\"size\":0,\"file\":\"/x\",\"error\":\"a\rb\"}") + "\n" +
      "STATUS|a1|" + ok_status + "\n" +
      file_line("a1", "/var/backups/quarn/plans/a1/alpha-2.tar.gz", "2048", "1700000000") +
      // Names as a root may leave in a plan's folder: each is one archive, read whole.
      file_line("a1", "/var/backups/quarn/plans/a1/we|ird\nFILE|a1|x.tar.gz", "+12", "-5") +
      file_line("a1", "/var/backups/quarn/plans/a1/odd", "x1", "99999999999999999999999") +
      "FILE|" + b("a1") + "|" + b("/var/backups/quarn/plans/a1/short") + "|1\n" +
      file_line("gone", "/var/backups/quarn/plans/gone/old.sql.gz", "10", "20") +
      "END|1\n";
  const auto listing = parse_backup_listing(output);
  EXPECT_TRUE(listing.complete);
  EXPECT_TRUE(listing.has_rclone);
  ASSERT_EQ(listing.plans.size(), 3u);
  EXPECT_EQ(listing.plans[0].id, "a1");
  EXPECT_EQ(listing.plans[1].id, "c3");
  EXPECT_EQ(listing.plans[2].id, "b2");
  ASSERT_EQ(listing.statuses.size(), 2u);
  EXPECT_EQ(listing.statuses.at("a1").size, 2048);
  EXPECT_EQ(listing.statuses.at("gone").error, "tar: boom ");
  const auto& files = listing.archives.at("a1");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "alpha-2.tar.gz");
  EXPECT_EQ(files[0].size, 2048u);
  EXPECT_EQ(files[0].date, 1700000000);
  EXPECT_EQ(files[1].path, "/var/backups/quarn/plans/a1/we|ird\nFILE|a1|x.tar.gz");
  EXPECT_EQ(files[1].name, "we|ird\nFILE|a1|x.tar.gz");
  EXPECT_EQ(files[1].size, 12u);
  EXPECT_EQ(files[1].date, -5);
  EXPECT_EQ(files[2].size, 0u);
  EXPECT_EQ(files[2].date, 0);
  EXPECT_EQ(listing.archives.at("gone").size(), 1u);
}

// Output of the listing script on the test host, as root and as a login without sudo.
TEST(BackupListing, CapturedListings) {
  const auto root = parse_backup_listing(test::read_fixture("backups/listing_root.txt"));
  EXPECT_TRUE(root.complete);
  EXPECT_TRUE(root.has_rclone);
  ASSERT_EQ(root.plans.size(), 2u);
  EXPECT_EQ(root.plans[0].name, "Shop \u0007 DB");
  EXPECT_EQ(root.plans[0].kind, BackupKind::mysql);
  EXPECT_EQ(root.plans[1].name, "it's \"files\"");
  ASSERT_EQ(root.statuses.size(), 2u);
  EXPECT_EQ(root.statuses.at("ab12cd34").status, "ok");
  EXPECT_EQ(root.statuses.at("ab12cd34").size, 3520);
  EXPECT_EQ(root.statuses.at("ef56ab78").error,
            "mariadb-dump: Got error: 1049:  Unknown database 'nosuchdb'  when selecting the "
            "database ");
  ASSERT_EQ(root.archives.at("ab12cd34").size(), 2u);
  EXPECT_EQ(root.archives.at("ab12cd34")[0].name, "it-s-files-20261218-005239.tar.gz");
  EXPECT_EQ(root.archives.at("ab12cd34")[1].date, 1797555144);
  EXPECT_EQ(root.archives.at("0ld").size(), 1u);
  // A plan without archives has no key at all, so look it up with contains before at.
  EXPECT_FALSE(root.archives.contains("ef56ab78"));

  const auto login = parse_backup_listing(test::read_fixture("backups/listing_nosudo.txt"));
  EXPECT_TRUE(login.complete);
  EXPECT_EQ(login.plans.size(), 2u);
  // Missing statuses don't make a listing incomplete.
  EXPECT_TRUE(login.statuses.empty());

  // A failing dump tool that printed a carriage return and a colour code.
  const auto control = parse_backup_listing(test::read_fixture("backups/listing_control.txt"));
  ASSERT_TRUE(control.statuses.contains("ef56ab78"));
  EXPECT_EQ(control.statuses.at("ef56ab78").error, "half  [31mred [0m ");
}

TEST(BackupListing, OnlyALineOfItsOwnClosesTheListing) {
  EXPECT_FALSE(parse_backup_listing(plan_line("a1", "x\nEND|1")).complete);
  EXPECT_FALSE(parse_backup_listing("RCLONE|1\nEND|10\n").complete);
  EXPECT_TRUE(parse_backup_listing("END|1").complete);
}

TEST(BackupListing, JsonKeysInOrder) {
  auto listing = parse_backup_listing(plan_line("a1", "A") + file_line("a1", "/p/a1/f.tar.gz", "1", "2") +
                                      "END|1\n");
  listing.can_sudo = true;
  EXPECT_EQ(json::write(backup_listing_to_json(listing), json::Layout::Compact),
            R"({"plans":[{"id":"a1","name":"A","kind":"Folder","target":"/srv","frequency":"Daily",)"
            R"("hour":3,"minute":0,"weekday":0,"keep":3,"remote":""}],"statuses":{},)"
            R"("archives":{"a1":[{"path":"/p/a1/f.tar.gz","name":"f.tar.gz","size":1,"date":2}]},)"
            R"("hasRclone":false,"complete":true,"canSudo":true})");
}

}  // namespace
}  // namespace quarn::backups
