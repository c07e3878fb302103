#include "core/modules/deploy/listing.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "core/ssh/host_keys.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::deploy {
namespace {

std::string b(const std::string& text) { return ssh::base64_encode(text); }

std::string app_json(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name +
         R"(","repo":"git@h:a/b.git","branch":"main","path":"/srv/a","user":"deploy","commands":"npm ci\nnpm test","autoDeploy":false})";
}

std::string app_line(const std::string& id, const std::string& name) { return "APP|" + b(app_json(id, name)); }

// The message is not escaped either. The control character case depends on this: its raw tab has
// to reach the parser as it is.
std::string status_json(const std::string& commit, const std::string& message) {
  return R"({"status":"ok","started":10,"finished":12,"commit":")" + commit +
         R"(","message":")" + message + R"(","error":""})";
}

std::string line(const std::string& kind, const std::string& id, const std::string& text) {
  return kind + "|" + b(id) + "|" + b(text) + "\n";
}

TEST(DeployListingParser, ReadsEveryKindOfLine) {
  const std::string output =
      "GIT|1\r\n" + app_line("b1", "b") + "\n" + app_line("a1", "a") + "\n" +
      app_line("u1", "B") + "\n" + app_line("a2", "a") + "\n" +
      // A record without autoDeploy is not an app; an extra key is ignored.
      "APP|" + b(R"({"id":"x","name":"x","repo":"r","branch":"m","path":"/p","user":"u","commands":""})") + "\n" +
      "APP|" + b(R"({"id":"y","name":"y","repo":"r","branch":"m","path":"/p","user":"u","commands":"","autoDeploy":true,"new":1} )") + "\n" +
      "APP|\n" + "APP|" + app_json("z1", "raw") + "\n" +
      line("KEY", "a1", "ssh-ed25519 AAAAfirst quarn-deploy-a") +
      line("KEY", "a1", "ssh-ed25519 AAAAsecond quarn-deploy-a|with bar\nEND|1") +
      line("STATUS", "a1", status_json("abc1234", "Merge a|b")) +
      // A removed app's history stays readable; newest ends up first.
      line("HIST", "gone", status_json("1111111", "one")) + line("HIST", "gone", status_json("2222222", "two")) +
      line("HIST", "gone", "{broken") +
      "OLD|" + b("b1") + "\nOLD|" + b("zz|extra") + "\nOLD\nOLD|b1\nMYSTERY|1|2\nSTATUS|" + b("short") + "\n" +
      "END|1\n";
  const auto listing = parse_deploy_listing(output);
  EXPECT_TRUE(listing.complete);
  EXPECT_TRUE(listing.has_git);
  std::vector<std::string> ids;
  for (const auto& app : listing.apps) ids.push_back(app.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "a1", "a2", "b1", "y"}));
  EXPECT_EQ(listing.apps[1].commands, "npm ci\nnpm test");
  EXPECT_EQ(listing.public_keys.at("a1"), "ssh-ed25519 AAAAsecond quarn-deploy-a|with bar\nEND|1");
  EXPECT_EQ(listing.statuses.at("a1").message, "Merge a|b");
  EXPECT_EQ(listing.statuses.at("a1").finished, 12);
  ASSERT_EQ(listing.history.at("gone").size(), 2u);
  EXPECT_EQ(listing.history.at("gone")[0].commit, "2222222");
  EXPECT_EQ(listing.outdated, (std::set<std::string>{"b1", "zz|extra"}));
}

TEST(DeployListingParser, HostileLinesDoNotPass) {
  // The closing marker must be a line of its own, not part of a name.
  const auto cut = parse_deploy_listing(app_line("a1", "x\\nEND|1") + "\nGIT|1\n");
  EXPECT_FALSE(cut.complete);
  ASSERT_EQ(cut.apps.size(), 1u);
  EXPECT_EQ(cut.apps[0].name, "x\nEND|1");
  EXPECT_FALSE(parse_deploy_listing("END|10\n END|1\nEND|1 \n").complete);
  EXPECT_TRUE(parse_deploy_listing("END|1").complete);

  // A raw control character is not JSON: that status is left out, not misread.
  const auto control = parse_deploy_listing(line("STATUS", "a1", status_json("abc", "tab\there")) +
                                            line("HIST", "a1", status_json("abc", "esc\x1b[31m")) + "END|1\n");
  EXPECT_TRUE(control.statuses.empty());
  EXPECT_TRUE(control.history.empty());

  const auto empty = parse_deploy_listing("");
  EXPECT_FALSE(empty.complete);
  EXPECT_FALSE(empty.has_git);
  EXPECT_TRUE(empty.apps.empty());
}

TEST(DeployListingParser, KeepsTheNewestFifteen) {
  std::string output;
  for (int i = 0; i < 20; ++i) output += line("HIST", "a", status_json(std::to_string(i), "m"));
  const auto listing = parse_deploy_listing(output);
  ASSERT_EQ(listing.history.at("a").size(), 15u);
  EXPECT_EQ(listing.history.at("a").front().commit, "19");
  EXPECT_EQ(listing.history.at("a").back().commit, "5");
}

TEST(DeployListingParser, CapturedFromTheTestHost) {
  // Captured after the key file's owner had appended "APP|…root…", "OLD|w1" and "END|1" lines:
  // only the key's first line is listed.
  const auto root = parse_deploy_listing(test::read_fixture("deploy/listing_root.txt"));
  EXPECT_TRUE(root.complete);
  EXPECT_TRUE(root.has_git);
  ASSERT_EQ(root.apps.size(), 1u);
  EXPECT_EQ(root.apps[0].name, "Web \"shop\"");
  EXPECT_EQ(root.apps[0].user, "www-data");
  EXPECT_EQ(root.public_keys.at("w1").substr(0, 12), "ssh-ed25519 ");
  EXPECT_TRUE(root.public_keys.at("w1").ends_with(" quarn-deploy-Web \"shop\""));
  EXPECT_TRUE(root.outdated.empty());
  EXPECT_EQ(root.statuses.at("w1").status, "ok");
  const auto& history = root.history.at("w1");
  ASSERT_EQ(history.size(), 4u);
  // The newest history entry and the current status describe the same run, so their end times
  // agree.
  EXPECT_EQ(history[0].finished, root.statuses.at("w1").finished);
  EXPECT_EQ(history[1].status, "failed");
  EXPECT_EQ(history[1].error.find('\x1b'), std::string::npos);
  EXPECT_EQ(history[3].message, "First 'quoted'   commit");

  // Without sudo the records cannot be read, and the runners not either: all look outdated.
  const auto login = parse_deploy_listing(test::read_fixture("deploy/listing_nosudo.txt"));
  // `complete` only says that the script reached its end, not that it could read everything.
  EXPECT_TRUE(login.complete);
  EXPECT_TRUE(login.apps.empty());
  EXPECT_EQ(login.public_keys.size(), 1u);
  EXPECT_EQ(login.history.at("w1").size(), 4u);
  EXPECT_EQ(login.outdated, (std::set<std::string>{"w1"}));
}

TEST(DeployListingParser, AnswerKeysInOrder) {
  auto listing = parse_deploy_listing(app_line("a1", "a") + "\n" + line("STATUS", "a1", status_json("abc", "m")) +
                                      "END|1\n");
  const auto answer = deployments_to_json(listing, true, {"a"});
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"apps", "statuses", "history", "publicKeys", "hasGit",
                                            "outdated", "complete", "canSudo", "upgraded"}));
  EXPECT_EQ(json::write(answer["statuses"], json::Layout::Compact),
            R"({"a1":{"status":"ok","started":10.0,"finished":12.0,"commit":"abc","message":"m","error":""}})");
  EXPECT_EQ(answer["upgraded"], json::Document::array({"a"}));
}

}  // namespace
}  // namespace quarn::deploy
