// The server library, settings, snippet, assistant key and backup commands through the
// dispatcher, over a temporary data folder and an in-memory credential store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/json/strict_reader.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/atomic_file.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

using nlohmann::json;

class LibraryCommandsTest : public ::testing::Test {
 protected:
  LibraryCommandsTest() { attach(harness); }

  void attach(test::Harness& h) {
    h.services.app_state->sessions = std::make_shared<ssh::SessionManager>(credentials, 15);
  }

  // The command's reply: the result, or the error value.
  std::expected<json, json> call(std::string command, json args = json::object()) {
    return call_on(harness, std::move(command), std::move(args));
  }
  std::expected<json, json> call_on(test::Harness& h, std::string command, json args) {
    const auto id = ++next_id;
    EXPECT_TRUE(h.dispatch(id, command, std::move(args))) << command;
    auto reply = h.front_end.wait_reply(id);
    if (!reply) return std::unexpected(json("no reply"));
    if (!reply->ok) return std::unexpected(reply->value);
    return reply->value;
  }

  std::optional<std::string> secret(const std::string& account) {
    return secrets::secret_get(*credentials, account);
  }
  std::string file_text(const std::string& name) {
    return store::read_file(dir.path() + "/" + name).value_or("");
  }

  test::TempDir dir;
  std::shared_ptr<secrets::MemoryStore> credentials = std::make_shared<secrets::MemoryStore>();
  test::Harness harness{dir.path()};
  std::uint64_t next_id = 0;
};

json server_json(std::string id, std::string name = "web") {
  return {{"id", id}, {"name", name}, {"host", "203.0.113.10"}, {"username", "deploy"}};
}

TEST_F(LibraryCommandsTest, SettingsAreStoredAsSentWithTheirExtraKeys) {
  EXPECT_EQ(call("settings_get")->at("sshTimeoutSeconds"), 15);

  json sent = {{"terminalFontSize", 13},
               {"lockAfterMinutes", -5},
               {"sshTimeoutSeconds", 0},
               {"gamma", 1},
               {"alpha", "x"}};
  auto saved = call("settings_save", {{"settings", sent}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, nullptr);
  auto stored = call("settings_get");
  EXPECT_EQ(stored->at("lockAfterMinutes"), -5);
  EXPECT_EQ(stored->at("sshTimeoutSeconds"), 0);
  EXPECT_EQ(stored->at("themeMode"), "System");  // absent keys take the defaults
  EXPECT_EQ(harness.services.app_state->sessions->connect_timeout_secs.load(), 3u);
  const std::string file = file_text("settings.json");
  EXPECT_NE(file.find("\"terminalFontSize\": 13.0"), std::string::npos);
  EXPECT_LT(file.find("autoDownloadUpdates"), file.find("\"alpha\""));
  EXPECT_LT(file.find("\"alpha\""), file.find("\"gamma\""));

  ASSERT_TRUE(call("settings_save", {{"settings", {{"sshTimeoutSeconds", 120}}}}));
  EXPECT_EQ(harness.services.app_state->sessions->connect_timeout_secs.load(), 120u);

  for (json bad : {json{{"sshTimeoutSeconds", -1}}, json{{"defaultSSHPort", 70000}},
                   json{{"themeMode", nullptr}}, json::array()}) {
    auto refused = call("settings_save", {{"settings", bad}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().get<std::string>().rfind("invalid args `settings`", 0), 0u);
  }
  EXPECT_EQ(call("settings_get")->at("sshTimeoutSeconds"), 120);

  std::filesystem::remove(dir.path() + "/settings.json");
  std::filesystem::create_directory(dir.path() + "/settings.json");  // cannot be replaced
  auto failed = call("settings_save", {{"settings", json::object()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().get<std::string>().rfind("Could not save settings: ", 0), 0u);
  EXPECT_EQ(call("settings_get")->at("sshTimeoutSeconds"), 120);
}

TEST_F(LibraryCommandsTest, SnippetsRoundTripAndFallBackToTheBuiltInList) {
  EXPECT_EQ(call("snippets_get")->size(), 6u);
  json list = json::array({{{"id", "1"}, {"title", "Uptime"}, {"command", "uptime"}}});
  ASSERT_EQ(call("snippets_save", {{"snippets", list}}), json(nullptr));
  EXPECT_EQ(call("snippets_get"), list);
  EXPECT_FALSE(call("snippets_save", {{"snippets", json::array({{{"id", "1"}}})}}));
  EXPECT_EQ(call("snippets_get"), list);
}

TEST_F(LibraryCommandsTest, SavingKeepsWhatAnEditMustNotLoseAndHandlesSecrets) {
  json fresh = server_json("");
  fresh["name"] = "  web \t";
  fresh["keyPath"] = " ~/.ssh/id ";
  auto created = call("server_save", {{"server", fresh}, {"secrets", {{"password", "pw"}}}});
  ASSERT_TRUE(created) << created.error();
  const std::string id = created->at("id");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created->at("name"), "web");
  EXPECT_EQ(created->at("keyPath"), " ~/.ssh/id ");
  EXPECT_EQ(secret(id + ":password"), "pw");

  harness.services.app_state->change_servers([](auto& library) {
    library[0].metrics.cpu_cores = 8;
    library[0].last_connected = 42;
    library[0].extra["kept"] = 1;
    library[0].extra["both"] = 1;
  });
  json edit = server_json(id, "web2");
  edit["lastConnected"] = 7;
  edit["both"] = 2;
  auto edited =
      call("server_save", {{"server", edit}, {"secrets", {{"password", ""}, {"sudo", "s"}}}});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->at("lastConnected"), 42.0);
  EXPECT_EQ(edited->at("metrics").at("cpuCores"), 8);
  EXPECT_EQ(edited->at("kept"), 1);
  EXPECT_EQ(edited->at("both"), 2);
  EXPECT_FALSE(secret(id + ":password"));
  EXPECT_EQ(secret(id + ":sudo"), "s");
  EXPECT_EQ(call("server_secrets", {{"id", id}}),
            (json{{"password", false}, {"passphrase", false}, {"sudo", true}}));
  EXPECT_EQ(call("server_secrets", {{"id", "unknown"}}),
            (json{{"password", false}, {"passphrase", false}, {"sudo", false}}));

  json invalid = server_json("other");
  invalid["host"] = "bad host";
  EXPECT_EQ(call("server_save", {{"server", invalid}, {"secrets", {{"password", "x"}}}}),
            std::unexpected(json("Enter a host name or IP address without spaces.")));
  EXPECT_FALSE(secret("other:password"));

  auto listed = call("servers_list");
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).at("status"), "Disconnected");
  auto on_disk = store::load_servers(dir.path() + "/servers.json");
  ASSERT_EQ(on_disk.servers.size(), 1u);
  EXPECT_EQ(on_disk.servers[0].name, "web2");
}

TEST_F(LibraryCommandsTest, DuplicatesGetFreeNamesAndTheSourceSecrets) {
  ASSERT_TRUE(
      call("server_save", {{"server", server_json("a", "web")}, {"secrets", {{"sudo", "s"}}}}));
  ASSERT_TRUE(
      call("server_save", {{"server", server_json("b", "web-copy")}, {"secrets", json::object()}}));
  ASSERT_TRUE(call("server_set_favorite", {{"id", "a"}, {"favorite", true}}));
  ASSERT_TRUE(secrets::secret_set_kind(*credentials, secrets::SecretKind::database, "a", "db"));

  auto copy = call("server_duplicate", {{"id", "a"}});
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->at("name"), "web-copy2");
  EXPECT_EQ(copy->at("isFavorite"), false);
  EXPECT_EQ(secret(copy->at("id").get<std::string>() + ":sudo"), "s");
  EXPECT_FALSE(secret(copy->at("id").get<std::string>() + ":database"));
  EXPECT_EQ(call("server_duplicate", {{"id", "a"}})->at("name"), "web-copy3");
  EXPECT_EQ(call("server_duplicate", {{"id", "b"}})->at("name"), "web-copy-copy");
  EXPECT_EQ(call("server_duplicate", {{"id", "gone"}}),
            std::unexpected(json("This server is no longer in the library.")));

  EXPECT_EQ(call("server_delete", {{"id", "a"}}), json(nullptr));
  EXPECT_EQ(call("server_delete", {{"id", "a"}}), json(nullptr));
  EXPECT_FALSE(secret("a:sudo"));
  EXPECT_FALSE(secret("a:database"));
  EXPECT_EQ(call("server_set_favorite", {{"id", "gone"}, {"favorite", true}}), json(nullptr));
  EXPECT_EQ(call("servers_list")->size(), 4u);
  EXPECT_EQ(call("default_auth_method"), json("SSH Private Key"));
}

TEST_F(LibraryCommandsTest, AssistantKeyIsTrimmedAndBlankRemovesIt) {
  EXPECT_EQ(call("ai_key_saved"), json(false));
  ASSERT_EQ(call("ai_key_set", {{"key", "  sk-1\n"}}), json(nullptr));
  EXPECT_EQ(secret("anthropic-api-key:password"), "sk-1");
  EXPECT_EQ(call("ai_key_saved"), json(true));
  for (json blank : {json("   "), json(nullptr), json("\u00a0")}) {
    ASSERT_EQ(call("ai_key_set", {{"key", blank}}), json(nullptr));
    EXPECT_EQ(call("ai_key_saved"), json(false));
  }
  EXPECT_FALSE(call("ai_key_set", {{"key", 5}}));
}

TEST_F(LibraryCommandsTest, BackupMovesTheLibraryWithItsSecretsToAnotherInstallation) {
  ASSERT_TRUE(
      call("server_save", {{"server", server_json("a", "web")}, {"secrets", {{"sudo", "s"}}}}));
  auto saved =
      call("settings_save", {{"settings", {{"requireUnlock", false}, {"sshTimeoutSeconds", 60}}}});
  ASSERT_TRUE(saved) << saved.error();
  const std::string path = dir.path() + "/backup.quarn";
  EXPECT_EQ(call("app_backup_export", {{"path", path}, {"password", "pw"}}),
            json("Saved encrypted backup.quarn including passwords and keys."));
  EXPECT_EQ(call("app_backup_export", {{"path", dir.path() + "/no/such/x"}, {"password", ""}})
                .error()
                .get<std::string>()
                .rfind("Could not save " + dir.path() + "/no/such/x: ", 0),
            0u);

  test::TempDir other_dir;
  store::AppSettings locked;
  locked.require_unlock = true;
  store::Server existing;
  existing.id = "a";
  existing.name = "old";
  existing.host = "old.example";
  test::Harness other(other_dir.path(), locked, {existing});
  auto other_credentials = std::make_shared<secrets::MemoryStore>();
  other.services.app_state->sessions = std::make_shared<ssh::SessionManager>(other_credentials, 15);
  store::write_file_plain(other_dir.path() + "/db-connections.json", "[mine]");

  EXPECT_EQ(call_on(other, "app_backup_check", {{"path", path}}),
            (json{{"kind", "password"}, {"wrong", false}}));
  EXPECT_EQ(call_on(other, "app_backup_check", {{"path", path}, {"password", "nope"}}),
            (json{{"kind", "password"}, {"wrong", true}}));
  EXPECT_EQ(call_on(other, "app_backup_check", {{"path", path}, {"password", "pw"}}),
            (json{{"kind", "ready"},
                  {"summary",
                   "1 server(s): 0 new, 1 replacing ones you have.\n\nweb "
                   "(deploy@203.0.113.10)\n\n1 saved password(s) and SSH key(s).\n\nYour "
                   "preferences are replaced, and the app lock is turned off."}}));
  EXPECT_EQ(call_on(other, "app_backup_import", {{"path", path}, {"password", "nope"}}),
            std::unexpected(json("The backup could not be opened with that password.")));
  EXPECT_EQ(other.services.app_state->servers()[0].name, "old");

  EXPECT_EQ(call_on(other, "app_backup_import", {{"path", path}, {"password", "pw"}}),
            (json{{"added", 0}, {"updated", 1}}));
  EXPECT_EQ(other.services.app_state->servers()[0].name, "web");
  EXPECT_EQ(secrets::secret_get(*other_credentials, "a:sudo"), "s");
  EXPECT_FALSE(other.services.app_state->settings().require_unlock);
  EXPECT_EQ(other.services.app_state->sessions->connect_timeout_secs.load(), 60u);
  EXPECT_EQ(store::read_file(other_dir.path() + "/db-connections.json").value_or(""), "[mine]");
  EXPECT_EQ(store::load_settings(other_dir.path() + "/settings.json").ssh_timeout_seconds, 60u);
}

}  // namespace
}  // namespace quarn
