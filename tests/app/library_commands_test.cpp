// The server library, settings, snippet, assistant key and backup commands through the
// dispatcher, over a temporary data folder and an in-memory credential store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/json/strict_reader.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/session_manager.hpp"
#include "core/store/atomic_file.hpp"
#include "core/store/backup_import.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/backup_fixture.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

using nlohmann::json;

// Google Test builds a new fixture object for each test, so the folder, the credential store, the
// harness and the request counter start afresh and tests may reuse ids such as "a".
class LibraryCommandsTest : public ::testing::Test {
 protected:
  // The members are all built before this body runs, so attach can already use both the harness
  // and the credentials.
  LibraryCommandsTest() { attach(harness); }

  // Puts a session manager over the fixture's own credential store into the harness, with a
  // connect timeout of 15 seconds. Commands and secret() then look at the same accounts. A test
  // that builds a second harness calls this too, unless that harness needs a store of its own.
  void attach(test::Harness& h) {
    h.services.app_state->sessions = std::make_shared<ssh::SessionManager>(credentials, 15);
  }

  // The command's reply: the result, or the error value.
  std::expected<json, json> call(std::string command, json args = json::object()) {
    return call_on(harness, std::move(command), std::move(args));
  }
  // Sends one request and waits for the reply with the same id. A refused command comes back as
  // the unexpected value, so a test can compare either outcome in one EXPECT_EQ. The id counter is
  // shared by all harnesses of a test, so no two requests in it carry the same id.
  std::expected<json, json> call_on(test::Harness& h, std::string command, json args) {
    const auto id = ++next_id;
    // EXPECT and not ASSERT, because the fatal Google Test macros can stand only in functions that
    // return void.
    EXPECT_TRUE(h.dispatch(id, command, std::move(args))) << command;
    auto reply = h.front_end.wait_reply(id);
    if (!reply) return std::unexpected(json("no reply"));
    if (!reply->ok) return std::unexpected(reply->value);
    return reply->value;
  }

  // The arguments as the page wrote them, a key given twice included.
  std::expected<json, json> call_text(const std::string& command, std::string_view args) {
    const auto id = ++next_id;
    // An nlohmann object holds one value per key, so building the arguments as json would drop a
    // repeated key before the command saw it. The leading ::quarn:: is needed because plain json
    // names the nlohmann type here. Text that does not parse throws from value().
    EXPECT_TRUE(harness.dispatch_document(id, command, ::quarn::json::read_document(args).value()));
    auto reply = harness.front_end.wait_reply(id);
    if (!reply) return std::unexpected(json("no reply"));
    if (!reply->ok) return std::unexpected(reply->value);
    return reply->value;
  }

  // Reads the store directly, since the server commands tell whether a secret exists but not its
  // value. An account is the owner's id, a colon and the kind, for example "a:sudo".
  std::optional<std::string> secret(const std::string& account) {
    return secrets::secret_get(*credentials, account);
  }
  // A file that cannot be read gives an empty string, so a search in it finds nothing.
  std::string file_text(const std::string& name) {
    return store::read_file(dir.path() + "/" + name).value_or("");
  }

  // Must stay declared above harness, which takes the folder's path while it is being built;
  // members are initialised in the order of declaration.
  test::TempDir dir;
  std::shared_ptr<secrets::MemoryStore> credentials = std::make_shared<secrets::MemoryStore>();
  test::Harness harness{dir.path()};
  std::uint64_t next_id = 0;
};

// The base record of a server for these tests; they add or overwrite fields where a case needs it.
// An empty id asks server_save to make one.
json server_json(std::string id, std::string name = "web") {
  return {{"id", id}, {"name", name}, {"host", "203.0.113.10"}, {"username", "deploy"}};
}

TEST_F(LibraryCommandsTest, SettingsAreStoredAsSentWithTheirExtraKeys) {
  EXPECT_EQ(call("settings_get")->at("sshTimeoutSeconds"), 15);

  // Holds values at or beyond the usual range (-5 and 0) and two keys that are no settings, to
  // show that a save neither corrects the first nor drops the second.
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
  // The stored value stays 0, but the session manager gets 3: the limit is applied where the
  // timeout is used, not in what the user saved.
  EXPECT_EQ(harness.services.app_state->sessions->connect_timeout_secs.load(), 3u);
  const std::string file = file_text("settings.json");
  // The font size was sent as the integer 13 and is written as a floating-point number.
  EXPECT_NE(file.find("\"terminalFontSize\": 13.0"), std::string::npos);
  // In the file the known settings come first and the extra keys follow in alphabetical order.
  EXPECT_LT(file.find("autoDownloadUpdates"), file.find("\"alpha\""));
  EXPECT_LT(file.find("\"alpha\""), file.find("\"gamma\""));

  ASSERT_TRUE(call("settings_save", {{"settings", {{"sshTimeoutSeconds", 120}}}}));
  // A value above the lower limit is passed on unchanged, and it takes effect in the running
  // session manager at once.
  EXPECT_EQ(harness.services.app_state->sessions->connect_timeout_secs.load(), 120u);

  // One bad value of each sort: a negative timeout, a port above 65535, null where a string
  // belongs, and an array in place of the whole object.
  for (json bad : {json{{"sshTimeoutSeconds", -1}}, json{{"defaultSSHPort", 70000}},
                   json{{"themeMode", nullptr}}, json::array()}) {
    auto refused = call("settings_save", {{"settings", bad}});
    ASSERT_FALSE(refused) << bad;
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(refused.error().get<std::string>().rfind("invalid args `settings`", 0), 0u);
  }
  EXPECT_EQ(call("settings_get")->at("sshTimeoutSeconds"), 120);

  // A folder in the file's place makes the write fail even when the tests run as root, which
  // permission bits would not do.
  std::filesystem::remove(dir.path() + "/settings.json");
  std::filesystem::create_directory(dir.path() + "/settings.json");  // cannot be replaced
  auto failed = call("settings_save", {{"settings", json::object()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().get<std::string>().rfind("Could not save settings: ", 0), 0u);
  // The settings file is gone by now, so this 120 comes from memory: a save that fails on disk
  // must not change the settings in use.
  EXPECT_EQ(call("settings_get")->at("sshTimeoutSeconds"), 120);
}

TEST_F(LibraryCommandsTest, SnippetsRoundTripAndFallBackToTheBuiltInList) {
  // Nothing has been saved yet, so the six built-in snippets are returned.
  EXPECT_EQ(call("snippets_get")->size(), 6u);
  json list = json::array({{{"id", "1"}, {"title", "Uptime"}, {"command", "uptime"}}});
  ASSERT_EQ(call("snippets_save", {{"snippets", list}}), json(nullptr));
  EXPECT_EQ(call("snippets_get"), list);
  // A snippet without a title and a command refuses the whole list, and the list saved before
  // stays.
  EXPECT_FALSE(call("snippets_save", {{"snippets", json::array({{{"id", "1"}}})}}));
  EXPECT_EQ(call("snippets_get"), list);
}

TEST_F(LibraryCommandsTest, SavingKeepsWhatAnEditMustNotLoseAndHandlesSecrets) {
  json fresh = server_json("");
  // The name is trimmed to "web", while the key path below keeps its spaces, as they may be part
  // of a file name.
  fresh["name"] = "  web \t";
  fresh["keyPath"] = " ~/.ssh/id ";
  auto created = call("server_save", {{"server", fresh}, {"secrets", {{"password", "pw"}}}});
  ASSERT_TRUE(created) << created.error();
  const std::string id = created->at("id");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created->at("name"), "web");
  EXPECT_EQ(created->at("keyPath"), " ~/.ssh/id ");
  EXPECT_EQ(secret(id + ":password"), "pw");

  // Gives the stored record what an edit does not send (metrics, "kept") or sends with another
  // value ("lastConnected", "both"), so the save below has to merge the two.
  harness.services.app_state->change_servers([](auto& library) {
    library[0].metrics.cpu_cores = 8;
    library[0].last_connected = 42;
    library[0].extra["kept"] = 1;
    library[0].extra["both"] = 1;
  });
  json edit = server_json(id, "web2");
  edit["lastConnected"] = 7;
  edit["both"] = 2;
  // An empty string removes a saved secret and a text replaces it: the password "pw" goes and a
  // sudo password is added.
  auto edited =
      call("server_save", {{"server", edit}, {"secrets", {{"password", ""}, {"sudo", "s"}}}});
  ASSERT_TRUE(edited);
  // The library's 42 wins over the 7 in the edit, so a page with an older record cannot turn back
  // the time of the last connection.
  EXPECT_EQ(edited->at("lastConnected"), 42.0);
  EXPECT_EQ(edited->at("metrics").at("cpuCores"), 8);
  // Extra keys are merged one by one: "kept", absent from the edit, survives, and "both" takes the
  // edit's 2.
  EXPECT_EQ(edited->at("kept"), 1);
  EXPECT_EQ(edited->at("both"), 2);
  EXPECT_FALSE(secret(id + ":password"));
  EXPECT_EQ(secret(id + ":sudo"), "s");
  EXPECT_EQ(call("server_secrets", {{"id", id}}),
            (json{{"password", false}, {"passphrase", false}, {"sudo", true}}));
  // An unknown id is no error here; it reads as a server without saved secrets.
  EXPECT_EQ(call("server_secrets", {{"id", "unknown"}}),
            (json{{"password", false}, {"passphrase", false}, {"sudo", false}}));

  json invalid = server_json("other");
  invalid["host"] = "bad host";
  // The record is checked before any secret is stored; otherwise a refused server would leave a
  // password behind that belongs to nothing.
  EXPECT_EQ(call("server_save", {{"server", invalid}, {"secrets", {{"password", "x"}}}}),
            std::unexpected(json("Enter a host name or IP address without spaces.")));
  EXPECT_FALSE(secret("other:password"));

  auto listed = call("servers_list");
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).at("status"), "Disconnected");
  // Reads the file itself, so the edit is shown to have reached the disk and not just memory.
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
  // Set directly in the store, because a server's own secrets are the password, passphrase and
  // sudo kinds. A copy must not take this one over, but deleting the server must remove it.
  ASSERT_TRUE(secrets::secret_set_kind(*credentials, secrets::SecretKind::database, "a", "db"));

  auto copy = call("server_duplicate", {{"id", "a"}});
  ASSERT_TRUE(copy);
  // "web-copy" is taken by server b, so the counter starts at 2; the next copy of the same server
  // gets 3.
  EXPECT_EQ(copy->at("name"), "web-copy2");
  EXPECT_EQ(copy->at("isFavorite"), false);
  EXPECT_EQ(secret(copy->at("id").get<std::string>() + ":sudo"), "s");
  EXPECT_FALSE(secret(copy->at("id").get<std::string>() + ":database"));
  EXPECT_EQ(call("server_duplicate", {{"id", "a"}})->at("name"), "web-copy3");
  // The suffix is added to the source's full name: "web-copy" gives "web-copy-copy", not the next
  // number in the series of "web".
  EXPECT_EQ(call("server_duplicate", {{"id", "b"}})->at("name"), "web-copy-copy");
  EXPECT_EQ(call("server_duplicate", {{"id", "gone"}}),
            std::unexpected(json("This server is no longer in the library.")));

  EXPECT_EQ(call("server_delete", {{"id", "a"}}), json(nullptr));
  // Deleting a server that is already gone succeeds, so a repeated request does no harm.
  EXPECT_EQ(call("server_delete", {{"id", "a"}}), json(nullptr));
  EXPECT_FALSE(secret("a:sudo"));
  EXPECT_FALSE(secret("a:database"));
  EXPECT_EQ(call("server_set_favorite", {{"id", "gone"}, {"favorite", true}}), json(nullptr));
  // Two servers were saved, three copies were made and one was deleted, which leaves 4. Setting a
  // favorite on an unknown id added nothing.
  EXPECT_EQ(call("servers_list")->size(), 4u);
  EXPECT_EQ(call("default_auth_method"), json("SSH Private Key"));
}

TEST_F(LibraryCommandsTest, AssistantKeyIsTrimmedAndBlankRemovesIt) {
  EXPECT_EQ(call("ai_key_saved"), json(false));
  ASSERT_EQ(call("ai_key_set", {{"key", "  sk-1\n"}}), json(nullptr));
  EXPECT_EQ(secret("anthropic-api-key:password"), "sk-1");
  EXPECT_EQ(call("ai_key_saved"), json(true));
  // Spaces, null and a no-break space (U+00A0) all count as blank, so the trimming has to know
  // more than ASCII whitespace.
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

  // The second installation differs in everything the backup should change: the app lock is on,
  // and the server with the same id "a" has another name and host, so the import has to replace it
  // rather than add one.
  test::TempDir other_dir;
  store::AppSettings locked;
  locked.require_unlock = true;
  store::Server existing;
  existing.id = "a";
  existing.name = "old";
  existing.host = "old.example";
  test::Harness other(other_dir.path(), locked, {existing});
  // A separate store in place of attach(), which would share the first installation's secrets;
  // what is found here later can have come only through the backup.
  auto other_credentials = std::make_shared<secrets::MemoryStore>();
  other.services.app_state->sessions = std::make_shared<ssh::SessionManager>(other_credentials, 15);
  // This text is not valid JSON, so it would hardly survive being parsed and written again. The
  // first installation has no connections, and importing its backup must leave the file as it is.
  store::write_file_plain(other_dir.path() + "/db-connections.json", "[mine]");

  // "wrong" tells a first request for the password from a failed attempt, so the page can show an
  // error for the second alone.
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
  // A wrong password must fail before anything is replaced.
  EXPECT_EQ(other.services.app_state->servers()[0].name, "old");

  EXPECT_EQ(call_on(other, "app_backup_import", {{"path", path}, {"password", "pw"}}),
            (json{{"added", 0},
                  {"updated", 1},
                  {"secretsStored", 1},
                  {"secretsNotStored", json::array()}}));
  EXPECT_EQ(other.services.app_state->servers()[0].name, "web");
  EXPECT_EQ(secrets::secret_get(*other_credentials, "a:sudo"), "s");
  EXPECT_FALSE(other.services.app_state->settings().require_unlock);
  // The imported timeout also reaches the session manager already in use, with no restart.
  EXPECT_EQ(other.services.app_state->sessions->connect_timeout_secs.load(), 60u);
  EXPECT_EQ(store::read_file(other_dir.path() + "/db-connections.json").value_or(""), "[mine]");
  EXPECT_EQ(store::load_settings(other_dir.path() + "/settings.json").ssh_timeout_seconds, 60u);
}

// The id is the connection's own and server_id names the server it belongs to. The tests below
// pass ids of the wrong kind on purpose.
json mysql_connection(std::string id, std::string server_id) {
  return {{"id", id}, {"serverId", server_id}, {"engine", "mysql"}, {"user", "app"}};
}

TEST_F(LibraryCommandsTest, ServerAndConnectionIdsNeverTakeAnotherOwnersId) {
  ASSERT_EQ(call("ai_key_set", {{"key", "sk-real"}}), json(nullptr));
  // Secrets are filed under owner id and kind, so a server with this id would have its password in
  // the very account that holds the assistant key.
  EXPECT_EQ(call("server_save", {{"server", server_json("anthropic-api-key")},
                                 {"secrets", {{"password", "hijack"}}}}),
            std::unexpected(json(
                "This id is reserved by Quarn for its own saved secrets; a server cannot use it.")));
  EXPECT_EQ(secret("anthropic-api-key:password"), "sk-real");
  // A request naming the key's owner as a server reaches nothing of it.
  EXPECT_EQ(call("server_secrets", {{"id", "anthropic-api-key"}}),
            (json{{"password", false}, {"passphrase", false}, {"sudo", false}}));
  // Deleting a server removes the secrets under its id, so this id must be passed over; the reply
  // is the same as for any unknown server.
  ASSERT_EQ(call("server_delete", {{"id", "anthropic-api-key"}}), json(nullptr));
  EXPECT_EQ(secret("anthropic-api-key:password"), "sk-real");

  ASSERT_TRUE(call("server_save", {{"server", server_json("s1")}, {"secrets", json::object()}}));
  ASSERT_TRUE(call("dbc_save", {{"connection", mysql_connection("conn-1", "s1")}, {"password", "db"}}));
  EXPECT_EQ(call("server_save", {{"server", server_json("conn-1")}, {"secrets", {{"sudo", "x"}}}}),
            std::unexpected(
                json("This id belongs to a saved database connection; a server cannot use it.")));
  EXPECT_FALSE(secret("conn-1:sudo"));
  // The same rule from the other side: server "s1" exists, so no connection may take its id, not
  // even one that belongs to that server.
  EXPECT_EQ(call("dbc_save", {{"connection", mysql_connection("s1", "s1")}, {"password", "db"}}),
            std::unexpected(json("This id belongs to a saved server; a connection cannot use it.")));
  EXPECT_EQ(call("dbc_save", {{"connection", mysql_connection("anthropic-api-key", "s1")},
                              {"password", "db"}}),
            std::unexpected(json("This id is reserved by Quarn for its own saved secrets; a "
                                 "connection cannot use it.")));
  EXPECT_FALSE(secret("s1:database"));
  EXPECT_EQ(call("servers_list")->size(), 1u);
}

TEST_F(LibraryCommandsTest, ALibraryRecordOnTheKeysOwnerIdHandsNothingOfTheKeyOn) {
  // A library saved before ids were checked may hold such a record (an import kept the file's id).
  test::TempDir held_dir;
  // Handed to the harness as an existing library, because server_save refuses this id.
  store::Server held = store::server_from_json_value(server_json("anthropic-api-key", "held")).value();
  // With password sign-in, the account this server would look up is the one that holds the
  // assistant key.
  held.auth_method = store::AuthMethod::Password;
  test::Harness h(held_dir.path(), {}, {held});
  attach(h);
  ASSERT_EQ(call_on(h, "ai_key_set", {{"key", "sk-real"}}), json(nullptr));
  // Its copy signs in with nothing of the key, and a backup carries nothing of it.
  auto copy = call_on(h, "server_duplicate", {{"id", "anthropic-api-key"}});
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(call_on(h, "server_secrets", {{"id", copy->at("id")}}),
            (json{{"password", false}, {"passphrase", false}, {"sudo", false}}));
  const std::string path = held_dir.path() + "/held.quarn";
  ASSERT_TRUE(call_on(h, "app_backup_export", {{"path", path}, {"password", "pw"}}));
  // Opens the backup without importing it, so the payload can be checked for the key directly.
  auto opened = store::open_backup_document(path, std::string("pw"));
  ASSERT_TRUE(opened) << opened.error();
  const auto& payload = std::get<store::Payload>(*opened);
  EXPECT_EQ(payload.servers.size(), 2u);
  // A payload with no secrets at all and one with an empty map both count as carrying nothing.
  EXPECT_EQ(payload.secrets.value_or(store::TextMap{}), store::TextMap{});
  EXPECT_EQ(secret("anthropic-api-key:password"), "sk-real");
}

TEST_F(LibraryCommandsTest, ImportMovesAServerOffAnotherOwnersIdWithItsOwnSecrets) {
  ASSERT_EQ(call("ai_key_set", {{"key", "sk-real"}}), json(nullptr));
  ASSERT_TRUE(call("server_save", {{"server", server_json("other")}, {"secrets", {{"sudo", "mine"}}}}));

  // A crafted file: a password server on the key's owner id, a server on a connection's id, a
  // connection on a library server's id, and secrets for owners that no server of it defines.
  store::Server on_key = store::server_from_json_value(server_json("anthropic-api-key", "key")).value();
  on_key.auth_method = store::AuthMethod::Password;
  store::Server on_connection = store::server_from_json_value(server_json("db-1", "dbhost")).value();
  store::Payload payload{{on_key, on_connection}, {}};
  payload.db_connections = json::array({mysql_connection("other", "anthropic-api-key"),
                                        mysql_connection("db-1", "db-1")})
                               .dump();
  // The three secrets meet three fates: the first follows its server to a new id, the second is
  // dropped as "other" is no server of this file, and the third is dropped as a server keeps no
  // database secret.
  payload.secrets = store::TextMap{{"anthropic-api-key:password", "server-pw"},
                                   {"other:sudo", "stolen"},
                                   {"db-1:database", "stolen-too"}};
  const std::string path = dir.path() + "/crafted.quarn";
  ASSERT_TRUE(store::write_file_plain(path, test::sealed_backup_text(payload, "pw")));

  auto checked = call("app_backup_check", {{"path", path}, {"password", "pw"}});
  ASSERT_TRUE(checked) << checked.error();
  // Each of the three secrets appears once in the summary, so the user learns before importing
  // what will be left out and why.
  EXPECT_NE(checked->at("summary").get<std::string>().find(
                "\n\n1 saved password(s) and SSH key(s).\n\n1 saved secret(s) that belong to no "
                "server of this backup are left out.\n\n1 saved secret(s) of servers of this backup "
                "are left out, as a server keeps only a password, a key passphrase and a sudo "
                "password: dbhost \"database\".\n\n"),
            std::string::npos)
      << checked->at("summary");
  // "updated" is 0 although the file uses the id "other": there it belongs to a connection, which
  // must not replace the local server of that name.
  ASSERT_EQ(call("app_backup_import", {{"path", path}, {"password", "pw"}}),
            (json{{"added", 2},
                  {"updated", 0},
                  {"secretsStored", 1},
                  {"secretsNotStored", json::array()}}));

  EXPECT_EQ(secret("anthropic-api-key:password"), "sk-real");
  EXPECT_EQ(secret("other:sudo"), "mine");
  EXPECT_FALSE(secret("db-1:database"));
  // The local server stays first and the imported ones follow in the file's order, which is how
  // the two new ids are picked out below.
  auto servers = harness.services.app_state->servers();
  ASSERT_EQ(servers.size(), 3u);
  const std::string key_server = servers[1].id;
  const std::string db_server = servers[2].id;
  for (const auto& id : {key_server, db_server}) {
    EXPECT_EQ(id.size(), 36u) << id;
    EXPECT_NE(id, "anthropic-api-key");
    EXPECT_NE(id, "db-1");
  }
  // The password moved with its server to the new id and did not overwrite the key under the old
  // one.
  EXPECT_EQ(secret(key_server + ":password"), "server-pw");
  EXPECT_EQ(call("server_secrets", {{"id", key_server}}),
            (json{{"password", true}, {"passphrase", false}, {"sudo", false}}));

  // The connections follow their servers; the one on the library server's id takes a new id.
  auto on_key_server = call("dbc_list", {{"serverId", key_server}});
  ASSERT_TRUE(on_key_server && on_key_server->size() == 1u) << on_key_server.value_or(json());
  const std::string moved = on_key_server->at(0).at("connection").at("id");
  EXPECT_NE(moved, "other");
  EXPECT_EQ(moved.size(), 36u);
  auto on_db_server = call("dbc_list", {{"serverId", db_server}});
  ASSERT_TRUE(on_db_server && on_db_server->size() == 1u);
  // The server gave up "db-1", so the connection can keep it; one of the two had to move, as both
  // came with the same id.
  EXPECT_EQ(on_db_server->at(0).at("connection").at("id"), "db-1");
  // The new connection id is in the saved file too, not only in the reply.
  EXPECT_NE(file_text("db-connections.json").find(moved), std::string::npos);

  // Deleting the server that sat on the key's id leaves the key.
  ASSERT_EQ(call("server_delete", {{"id", key_server}}), json(nullptr));
  EXPECT_EQ(secret("anthropic-api-key:password"), "sk-real");
}

TEST_F(LibraryCommandsTest, ARecordWithAKeyGivenTwiceIsRefused) {
  // Taking either host silently could save an address the user did not mean, so the repeated field
  // refuses the record and is named in the error.
  EXPECT_EQ(call_text("server_save", R"({"server":{"id":"a","name":"web","host":"203.0.113.10",)"
                                     R"("host":"198.51.100.1"},"secrets":{}})"),
            std::unexpected(
                json("invalid args `server` for command `server_save`: duplicate field `host`")));
  EXPECT_EQ(call_text("server_save", R"({"server":{"id":"a","name":"web","host":"h"},)"
                                     R"("secrets":{"password":"a","password":"b"}})"),
            std::unexpected(json(
                "invalid args `secrets` for command `server_save`: duplicate field `password`")));
  // Neither "a" nor "b" was stored, and the server was not added either.
  EXPECT_FALSE(secret("a:password"));
  EXPECT_EQ(call("servers_list")->size(), 0u);
}

TEST_F(LibraryCommandsTest, ASaveThatCannotReachTheFileLeavesTheLibraryAndSecretsAsTheyWere) {
  // A plain file stands where the data folder's parent should be, so the folder cannot be created,
  // whatever rights the tests run with.
  ASSERT_TRUE(store::write_file_plain(dir.path() + "/blocked", "a file where a folder should be"));
  const std::string data = dir.path() + "/blocked/Quarn";
  // A blocked folder holds no library that a save could overwrite: the save fails on the folder.
  EXPECT_FALSE(store::load_servers(data + "/servers.json").file_unreadable);
  test::Harness blocked(data, {}, {store::server_from_json_value(server_json("a", "old")).value()});
  attach(blocked);
  ASSERT_TRUE(secrets::secret_set(*credentials, "a:sudo", std::string("old-sudo")));

  // Asks for one secret to be set and another removed, so that a half-done save would show in
  // either direction.
  auto edit = call_on(blocked, "server_save",
                      {{"server", server_json("a", "new")}, {"secrets", {{"password", "pw"}, {"sudo", ""}}}});
  ASSERT_FALSE(edit);
  EXPECT_TRUE(edit.error().get<std::string>().starts_with("Could not save servers: ")) << edit.error();
  EXPECT_FALSE(secret("a:password"));
  // The old sudo password has to survive: losing it while the old record stays would break a
  // server that worked before.
  EXPECT_EQ(secret("a:sudo"), "old-sudo");
  // The same for a new server, where a stored password would be left without an owner.
  EXPECT_FALSE(call_on(blocked, "server_save",
                       {{"server", server_json("b")}, {"secrets", {{"password", "pw"}}}}));
  EXPECT_FALSE(secret("b:password"));
  EXPECT_FALSE(call_on(blocked, "server_duplicate", {{"id", "a"}}));
  // Memory matches the file: neither the edit, the new server nor the copy stays in the library
  // after its save failed.
  auto library = blocked.services.app_state->servers();
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library[0].name, "old");
}

}  // namespace
}  // namespace quarn
