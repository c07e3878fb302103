/*
 * Checks the rules for a deploy app: which field values are accepted and with which message they
 * are refused, which repositories count as SSH, the JSON forms of an app and of a status, the
 * random ids and the command presets. valid_app() gives a record that breaks no rule, and the
 * validation and preset tests change one copy per case, so a refusal comes from the change alone.
 * The record tests read JSON text, convert it and compare the dumped result as text, so key order
 * and number form count too.
 */
#include "core/modules/deploy/app.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/json/strict_reader.hpp"

namespace quarn::deploy {
namespace {

// The baseline has to pass by itself: the first validation case changes nothing and expects no
// message. If a rule gets stricter, adapt these values first, or unrelated cases will fail with
// the wrong message.
App valid_app() {
  App app;
  app.id = "ab12cd34";
  app.name = "Shop";
  app.repo = "git@github.com:acme/shop.git";
  app.branch = "main";
  app.path = "/var/www/shop";
  app.user = "www-data";
  app.commands = "npm ci\nnpm run build --if-present";
  return app;
}

std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(DeployAppRules, EachRuleWithItsMessage) {
  const std::string name = "Give the app a name (one line, at most 80 characters).";
  const std::string repo = "Enter the repository URL (git@… or https://…).";
  const std::string branch = "Enter a branch name such as main.";
  const std::string path = "Enter the absolute folder to deploy into, such as /var/www/app.";
  const std::string user = "Enter the user that runs git and the commands, such as www-data.";
  const std::string quarn = "A command line cannot start with QUARN_.";
  // `change` edits a fresh valid app; `message` is the exact refusal, or nullopt when the edited
  // app must still be accepted.
  struct Case {
    std::function<void(App&)> change;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {[](App&) {}, std::nullopt},
      {[](App& a) { a.id = "Ab"; }, "Invalid app id."},
      {[](App& a) { a.id = ""; }, "Invalid app id."},
      {[](App& a) { a.id = "a/b"; }, "Invalid app id."},
      {[](App& a) { a.id = std::string(37, 'a'); }, "Invalid app id."},
      {[](App& a) { a.id = std::string(36, '-'); }, std::nullopt},
      // Only the first broken rule speaks.
      {[](App& a) { a.id = "bad id"; a.name = ""; }, "Invalid app id."},
      {[](App& a) { a.name = repeated("\u00e9", 80); }, std::nullopt},
      {[](App& a) { a.name = repeated("\u00e9", 81); }, name},
      {[](App& a) { a.name = "   "; }, name},
      {[](App& a) { a.name = "\u3000\t"; }, name},
      {[](App& a) { a.name = "a\nb"; }, name},
      {[](App& a) { a.name = "  shop  "; }, std::nullopt},
      {[](App& a) { a.name = "say \"$HOME\" 'x'"; }, std::nullopt},
      {[](App& a) { a.repo = ""; }, repo},
      {[](App& a) { a.repo = "https://example.com/a b.git"; }, repo},
      {[](App& a) { a.repo = " https://example.com/a.git"; }, repo},
      {[](App& a) { a.repo = "https://example.com/a.git\t"; }, repo},
      {[](App& a) { a.repo = "https://example.com/a\u00a0b"; }, repo},
      {[](App& a) { a.repo = "https://example.com/a\u0085b"; }, repo},
      {[](App& a) { a.repo = "https://example.com/a\x7f"; }, repo},
      {[](App& a) { a.repo = "-uhttps://example.com/a"; }, repo},
      {[](App& a) { a.repo = "https://token@example.com/acme/shop.git"; }, std::nullopt},
      {[](App& a) { a.repo = "/srv/git/app.git"; }, std::nullopt},
      {[](App& a) { a.branch = "feature/login"; }, std::nullopt},
      {[](App& a) { a.branch = "release-1.2"; }, std::nullopt},
      {[](App& a) { a.branch = "-x"; }, branch},
      {[](App& a) { a.branch = "a..b"; }, branch},
      {[](App& a) { a.branch = "my branch"; }, branch},
      {[](App& a) { a.branch = ""; }, branch},
      {[](App& a) { a.path = "/srv/@app+1"; }, std::nullopt},
      {[](App& a) { a.path = "/var/www/app/"; }, std::nullopt},
      {[](App& a) { a.path = "/"; }, path},
      {[](App& a) { a.path = "/var/www/../etc"; }, path},
      {[](App& a) { a.path = "/var/www/.."; }, path},
      {[](App& a) { a.path = "/var/www/..x"; }, std::nullopt},
      {[](App& a) { a.path = "var/www"; }, path},
      {[](App& a) { a.path = "/var/www app"; }, path},
      {[](App& a) { a.path = "/var/$(id)"; }, path},
      {[](App& a) { a.user = "_svc"; }, std::nullopt},
      {[](App& a) { a.user = "deploy$"; }, std::nullopt},
      {[](App& a) { a.user = "Www"; }, user},
      {[](App& a) { a.user = "1user"; }, user},
      {[](App& a) { a.user = ""; }, user},
      {[](App& a) { a.user = "a$b"; }, user},
      {[](App& a) { a.commands = ""; }, std::nullopt},
      {[](App& a) { a.commands = "npm ci\n  QUARN_UNCHANGED"; }, quarn},
      {[](App& a) { a.commands = "\tQUARN_USER_EOF\r\nnpm ci"; }, quarn},
      {[](App& a) { a.commands = "QUARN_"; }, quarn},
      {[](App& a) { a.commands = "echo QUARN_UNCHANGED"; }, std::nullopt},
      {[](App& a) { a.commands = "quarn_x\nQuarn_y"; }, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new app for each case keeps one change from leaking into the next.
    App app = valid_app();
    cases[i].change(app);
    // The index counts from 0 in the order of the list: "case 6" is the app with both a bad id and
    // an empty name.
    EXPECT_EQ(validate_deploy_app(app), cases[i].message) << "case " << i;
  }
}

TEST(DeployAppRules, SshRepositories) {
  EXPECT_TRUE(is_ssh_repo("git@github.com:acme/shop.git"));
  EXPECT_TRUE(is_ssh_repo("ssh://git@example.com:2222/shop.git"));
  EXPECT_FALSE(is_ssh_repo("https://github.com/acme/shop.git"));
  EXPECT_FALSE(is_ssh_repo("Git@github.com:acme/shop.git"));
  // A user other than git does not count, even in the user@host:path form, and the line above
  // shows that the comparison is case-sensitive.
  EXPECT_FALSE(is_ssh_repo("deploy@host:shop.git"));
}

TEST(DeployAppRecord, ReadsAllEightKeysAndWritesThemInOrder) {
  // The keys stand in the order the writer must use, since the dumped record is compared with this
  // same text. Inside the raw string \n is a JSON escape of two characters, which the reader turns
  // into one real line break in `commands`.
  const std::string line =
      R"({"id":"ab12cd34","name":"Shop","repo":"git@github.com:acme/shop.git","branch":"main",)"
      R"("path":"/var/www/shop","user":"www-data","commands":"npm ci\nnpm run build --if-present",)"
      R"("autoDeploy":true})";
  auto app = app_from_json(*json::read_document(line));
  // ASSERT, because the lines below dereference `app`; the error text is only evaluated when the
  // check fails.
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->commands, "npm ci\nnpm run build --if-present");
  EXPECT_TRUE(app->auto_deploy);
  EXPECT_EQ(app_to_json(*app).dump(), line);

  // Cuts off the closing brace and adds an eighth comma with an unknown key, which the reader must
  // ignore.
  auto extra = app_from_json(*json::read_document(line.substr(0, line.size() - 1) + R"(,"x":1})"));
  EXPECT_TRUE(extra);
  auto missing = app_from_json(*json::read_document(
      R"({"id":"a","name":"b","repo":"c","branch":"d","path":"/e","user":"f","commands":""})"));
  ASSERT_FALSE(missing);
  // The record has seven of the eight keys. A missing flag is an error that names the key; it is
  // not taken as false.
  EXPECT_EQ(missing.error(), "missing field `autoDeploy`");
  EXPECT_FALSE(app_from_json(*json::read_document(R"([1])")));
}

// The times go in as integers and come out with a fraction, 1700000000 as 1700000000.0, so the
// text does not survive a round trip unchanged. A status without its later keys is refused as a
// whole.
TEST(DeployAppRecord, StatusNumbersAreWrittenAsFractions) {
  auto status = status_from_json(*json::read_document(
      R"({"status":"ok","started":1700000000,"finished":1700000004,"commit":"abc1234","message":"Fix 'x'","error":""})"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status_to_json(*status).dump(),
            R"({"status":"ok","started":1700000000.0,"finished":1700000004.0,"commit":"abc1234","message":"Fix 'x'","error":""})");
  EXPECT_FALSE(status_from_json(*json::read_document(R"({"status":"ok","started":1})")));
}

TEST(DeployAppIds, EightRandomHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_deploy_app_id();
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(is_valid_app_id(id));
    seen.insert(id);
  }
  // Eight hex digits give 16^8, about 4.3 billion values, so 50 draws hardly ever repeat. At least
  // 46 different ids are asked for, which leaves room for a chance repeat but catches a generator
  // that is stuck.
  EXPECT_GT(seen.size(), 45u);
}

// Position matters here: the checks below pick presets by index, so a new preset in the middle
// shifts them.
TEST(DeployPresets, FiveInOrder) {
  const auto& presets = deploy_presets();
  std::vector<std::string> names;
  for (const auto& [name, commands] : presets) names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Laravel", "Node.js", "Node.js + PM2", "Static site",
                                             "Docker Compose"}));
  // The first preset is held by its length in bytes, line breaks included, instead of by its text.
  EXPECT_EQ(presets[0].second.size(), 124u);
  EXPECT_EQ(presets[2].second,
            "npm ci\nnpm run build --if-present\npm2 startOrReload ecosystem.config.js "
            "--update-env\npm2 save");
  EXPECT_EQ(presets[3].second, "");
  EXPECT_EQ(presets[4].second, "docker compose up -d --build --remove-orphans");
  // Each preset has to pass the same validation as typed commands, the empty one of "Static site"
  // included.
  for (const auto& [name, commands] : presets) {
    App app = valid_app();
    app.commands = std::string(commands);
    EXPECT_EQ(validate_deploy_app(app), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace quarn::deploy
