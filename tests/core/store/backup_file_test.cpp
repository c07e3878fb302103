#include <gtest/gtest.h>
#include "tests/support/expected.hpp"
#include <sys/stat.h>

#include <fstream>

#include "core/json/strict_reader.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/store/atomic_file.hpp"
#include "core/store/backup_crypto.hpp"
#include "core/store/backup_envelope.hpp"
#include "core/store/backup_export.hpp"
#include "core/store/backup_import.hpp"
#include "tests/support/backup_fixture.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::store {
namespace {

Server make_server(std::string id, std::string name = "web") {
  Server server;
  server.id = std::move(id);
  server.name = std::move(name);
  server.host = "203.0.113.10";
  server.username = "deploy";
  return server;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class BackupFileTest : public ::testing::Test {
 protected:
  std::string file(std::string_view name) { return dir.path() + "/" + std::string(name); }
  test::TempDir dir;
  secrets::MemoryStore credentials;
};

TEST_F(BackupFileTest, SealedExportCarriesSecretsAndKeysAndOpensOnlyWithItsPassword) {
  const auto key = file("id_test");
  write_text(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
  Server with_key = make_server("a");
  with_key.key_path = key;
  with_key.status = ConnectionStatus::Connected;
  Server password_login = make_server("b", "db");
  password_login.auth_method = AuthMethod::Password;
  password_login.key_path = key;  // a password login's key path carries its key file too
  Server missing_key = make_server("c", "gone");
  missing_key.key_path = file("no_such_key");
  ASSERT_TRUE(secrets::secret_set_kind(credentials, secrets::SecretKind::sudo, "a", "s3cret"));
  ASSERT_TRUE(
      secrets::secret_set_kind(credentials, secrets::SecretKind::password, "stranger", "x"));
  // "database" under a server's id could only be a database connection's password.
  ASSERT_TRUE(secrets::secret_set_kind(credentials, secrets::SecretKind::database, "a", "conn"));
  AppSettings settings;
  settings.extra["zeta"] = 1;

  auto text = build_backup_document({with_key, password_login, missing_key}, settings, std::string(""),
                                    "pässword", credentials);
  ASSERT_TRUE(text);
  auto envelope = envelope_from_text(*text);
  ASSERT_TRUE(envelope);
  EXPECT_TRUE(envelope->encrypted);
  EXPECT_EQ(envelope->iterations, backup_iterations);
  EXPECT_EQ(envelope->salt->size(), 24u);
  EXPECT_FALSE(envelope->payload);
  EXPECT_EQ(text->find("s3cret"), std::string::npos);

  write_text(file("b.json"), *text);
  auto none = open_backup_document(file("b.json"), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(std::get<BackupPasswordNeeded>(*none).wrong);
  auto empty = open_backup_document(file("b.json"), std::string());
  EXPECT_FALSE(std::get<BackupPasswordNeeded>(*empty).wrong);
  auto wrong = open_backup_document(file("b.json"), std::string("password"));
  EXPECT_TRUE(std::get<BackupPasswordNeeded>(*wrong).wrong);

  auto opened = open_backup_document(file("b.json"), std::string("pässword"));
  ASSERT_TRUE(opened);
  const auto& payload = std::get<Payload>(*opened);
  ASSERT_EQ(payload.servers.size(), 3u);
  EXPECT_EQ(payload.servers[0].status, ConnectionStatus::Disconnected);
  EXPECT_EQ(payload.secrets, (TextMap{{"a:sudo", "s3cret"}}));
  EXPECT_EQ(payload.key_files, (TextMap{{"a", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n"},
                                        {"b", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n"}}));
  EXPECT_EQ(payload.db_connections, "");
  EXPECT_EQ(payload.settings.extra.at("zeta"), 1);
}

TEST_F(BackupFileTest, PlainExportHoldsNoSecretsAndItsImportDropsAnyItCarries) {
  ASSERT_TRUE(secrets::secret_set_kind(credentials, secrets::SecretKind::sudo, "a", "s3cret"));
  auto text = build_backup_document({make_server("a")}, {}, std::nullopt, "", credentials);
  ASSERT_TRUE(text);
  auto envelope = envelope_from_text(*text);
  ASSERT_TRUE(envelope && envelope->payload);
  EXPECT_FALSE(envelope->encrypted);
  EXPECT_FALSE(envelope->iterations || envelope->salt || envelope->sealed);
  EXPECT_FALSE(envelope->payload->secrets || envelope->payload->key_files ||
               envelope->payload->db_connections);

  envelope->payload->secrets = TextMap{{"a:sudo", "smuggled"}};
  envelope->payload->key_files = TextMap{{"a", "key"}};
  write_text(file("plain.json"), envelope_to_text(*envelope));
  auto opened = open_backup_document(file("plain.json"), std::string("ignored"));
  ASSERT_TRUE(opened);
  const auto& payload = std::get<Payload>(*opened);
  EXPECT_FALSE(payload.secrets || payload.key_files);
  EXPECT_EQ(backup_summary(payload, {}, false),
            "1 server(s): 1 new, 0 replacing ones you have.\n\nweb (deploy@203.0.113.10)\n\n"
            "Your preferences are replaced.");
}

TEST_F(BackupFileTest, OpeningRefusesWhatIsNotABackupOfThisVersion) {
  const Payload payload{{make_server("a")}, {}};
  const std::string plain =
      R"({"format":"quarn-backup","version":1,"exportedAt":"x","encrypted":false,"payload":{"servers":[],"settings":{}}})";
  const std::string not_backup(not_a_backup);
  const std::string newer = "This backup was made by a newer version of Quarn.";
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> password;
    std::string expected;  // empty: opens or asks for the password
  };
  const std::string salt = encode_base64_text(std::string(16, 's'));
  auto sealed_with = [&](std::string sealed) {
    return R"({"format":"quarn-backup","version":1,"exportedAt":"x","encrypted":true,"salt":")" +
           salt + R"(","sealed":")" + sealed + R"("})";
  };
  const std::vector<Case> cases = {
      {"plain", plain, std::nullopt, ""},
      {"array form", R"(["quarn-backup",0,"x",false,null,null,null,[[],{},null,null,null]])",
       std::nullopt, ""},
      {"format case",
       R"({"format":"Quarn-Backup","version":1,"exportedAt":"x","encrypted":false,"payload":{"servers":[],"settings":{}}})",
       std::nullopt, not_backup},
      {"byte-order mark", "\xEF\xBB\xBF" + plain, std::nullopt, not_backup},
      {"version 2 before the password",
       R"({"format":"quarn-backup","version":2,"exportedAt":"x","encrypted":true})", std::nullopt,
       newer},
      {"negative version",
       R"({"format":"quarn-backup","version":-1,"exportedAt":"x","encrypted":false})", std::nullopt,
       not_backup},
      {"fractional version",
       R"({"format":"quarn-backup","version":1.0,"exportedAt":"x","encrypted":false})",
       std::nullopt, not_backup},
      {"plain without payload",
       R"({"format":"quarn-backup","version":1,"exportedAt":"x","encrypted":false})", std::nullopt,
       not_backup},
      {"duplicate key",
       R"({"format":"quarn-backup","format":"quarn-backup","version":1,"exportedAt":"x","encrypted":false,"payload":{"servers":[],"settings":{}}})",
       std::nullopt, not_backup},
      {"iterations 9999", test::sealed_backup_text(payload, "pw", 9999), "pw", not_backup},
      {"iterations 10000001", test::sealed_backup_text(payload, "pw", 10000001), "pw", not_backup},
      {"iterations 10000", test::sealed_backup_text(payload, "pw", 10000), "pw", ""},
      {"iterations absent", test::sealed_backup_text(payload, "pw", std::nullopt), "pw", ""},
      {"sealed of 27 bytes", sealed_with(encode_base64_text(std::string(27, 'x'))), "pw",
       not_backup},
      {"sealed without padding", sealed_with("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), "pw",
       not_backup},
      {"sealed with a line break",
       sealed_with("AAAAAAAAAAAAAAAAAAAAAAAAAAAA\\nAAAAAAAAAAAAAAAAAAAA"), "pw", not_backup},
  };
  for (const auto& c : cases) {
    write_text(file("case.json"), c.text);
    auto opened = open_backup_document(file("case.json"), c.password);
    if (c.expected.empty()) {
      EXPECT_TRUE(opened && std::holds_alternative<Payload>(*opened)) << c.name;
    } else {
      EXPECT_EQ(quarn::test::error_or_empty(opened), c.expected) << c.name;
    }
  }
  write_text(file("latin1.json"), "{\"format\":\"quarn-backup\xE9\"}");
  EXPECT_EQ(quarn::test::error_or_empty(open_backup_document(file("latin1.json"), std::nullopt)),
            "Could not read " + file("latin1.json") + ".");
  EXPECT_EQ(quarn::test::error_or_empty(open_backup_document(file("missing.json"), std::nullopt)),
            "Could not read " + file("missing.json") + ".");
}

TEST(BackupPayloadTest, ServerIdsMustBePlainFileNamesAndStraySecretsAreDropped) {
  const std::vector<std::pair<std::string, bool>> ids = {{"web-1.prod_a", true},
                                                         {std::string(128, 'a'), true},
                                                         {std::string(129, 'a'), false},
                                                         {"", false},
                                                         {".", false},
                                                         {"..", false},
                                                         {"a/b", false},
                                                         {"a\\b", false},
                                                         {"a b", false},
                                                         {"caf\xC3\xA9", false}};
  for (const auto& [id, accepted] : ids) {
    Payload payload{{make_server(id)}, {}};
    EXPECT_EQ(sanitize_backup_payload(payload).has_value(), accepted) << id;
  }
  Server dash_host = make_server("a");
  dash_host.host = "-oProxyCommand=x";
  EXPECT_FALSE(sanitize_backup_payload(Payload{{dash_host}, {}}));
  Server empty_jump = make_server("a");
  empty_jump.jump_host = "";
  EXPECT_TRUE(sanitize_backup_payload(Payload{{empty_jump}, {}}));

  // Only a server of the file, in a server's own kinds: never the assistant key's account, another
  // owner's, or a database connection's kind under a server's id.
  Payload payload{{make_server("a")}, {}};
  payload.secrets = TextMap{{"a:password", "1"},       {"a:weird", "2"},
                            {"a", "3"},                {"b:sudo", "4"},
                            {"a:database", "5"},       {"anthropic-api-key:password", "6"},
                            {"a:sudo", "7"}};
  payload.key_files = TextMap{{"a", "k"}, {"b", "k"}};
  auto checked = sanitize_backup_payload(payload);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->secrets, (TextMap{{"a:password", "1"}, {"a:sudo", "7"}}));
  EXPECT_EQ(checked->skipped_unowned, (std::vector<std::string>{"a", "anthropic-api-key:password", "b:sudo"}));
  EXPECT_EQ(checked->skipped_kinds, (std::vector<std::string>{"a:database", "a:weird"}));
  EXPECT_EQ(checked->key_files, (TextMap{{"a", "k"}}));
  const auto summary = backup_summary(*checked, {}, false);
  // Which were left out, and why: a server's secrets of other kinds are not counted as nobody's.
  EXPECT_NE(summary.find("\n\n3 saved password(s) and SSH key(s).\n\n3 saved secret(s) that belong "
                         "to no server of this backup are left out.\n\n2 saved secret(s) of servers of "
                         "this backup are left out, as a server keeps only a password, a key passphrase "
                         "and a sudo password: " + checked->servers[0].name + " \"database\", " +
                         checked->servers[0].name + " \"weird\".\n\n"),
            std::string::npos)
      << summary;

  secrets::MemoryStore credentials;
  ASSERT_TRUE(secrets::secret_set_kind(credentials, secrets::SecretKind::password,
                                       "anthropic-api-key", std::string("sk-real")));
  restore_backup_secrets(credentials, *checked);
  EXPECT_EQ(secrets::secret_get(credentials, "a:password"), "1");
  EXPECT_EQ(secrets::secret_get(credentials, "a:sudo"), "7");
  for (const char* account : {"a:weird", "a", "b:sudo", "a:database"})
    EXPECT_FALSE(secrets::secret_get(credentials, account)) << account;
  EXPECT_EQ(secrets::secret_get(credentials, "anthropic-api-key:password"), "sk-real");
}

TEST(BackupPayloadTest, ServersOnAnIdOwnedElsewhereTakeNewIdsWithTheirSecretsAndKeys) {
  Payload payload{{make_server("anthropic-api-key", "one"), make_server("conn-1", "two"),
                   make_server("plain", "three"), make_server("conn-1", "four")},
                  {}};
  payload.secrets = TextMap{{"anthropic-api-key:password", "pw1"},
                            {"conn-1:sudo", "s2"},
                            {"plain:password", "pw3"}};
  payload.key_files = TextMap{{"conn-1", "K2"}, {"plain", "K3"}};
  auto renamed = free_backup_server_ids(payload, {"conn-1", "unrelated"});
  ASSERT_EQ(renamed.size(), 2u);
  const std::string first = renamed.at("anthropic-api-key");
  const std::string second = renamed.at("conn-1");
  EXPECT_EQ(first.size(), 36u);
  EXPECT_NE(first, second);
  EXPECT_EQ(payload.servers[0].id, first);
  EXPECT_EQ(payload.servers[1].id, second);
  EXPECT_EQ(payload.servers[2].id, "plain");
  EXPECT_EQ(payload.servers[3].id, second);  // one id in the file stays one id
  EXPECT_EQ(payload.secrets, (TextMap{{first + ":password", "pw1"},
                                      {second + ":sudo", "s2"},
                                      {"plain:password", "pw3"}}));
  EXPECT_EQ(payload.key_files, (TextMap{{second, "K2"}, {"plain", "K3"}}));
}

TEST(BackupPayloadTest, SummaryListsSixServersAndWarnsWhenTheLockGoesOff) {
  Payload payload{{}, {}};
  for (int i = 1; i <= 7; ++i)
    payload.servers.push_back(make_server(std::to_string(i), "s" + std::to_string(i)));
  payload.servers[1].jump_host = "ops@bastion:2222";
  const std::string head = "7 server(s): 5 new, 2 replacing ones you have.\n\n";
  const std::string lines =
      "s1 (deploy@203.0.113.10)\ns2 (deploy@203.0.113.10 via ops@bastion:2222)\n"
      "s3 (deploy@203.0.113.10)\ns4 (deploy@203.0.113.10)\ns5 (deploy@203.0.113.10)\n"
      "s6 (deploy@203.0.113.10)\n\u2026";
  EXPECT_EQ(backup_summary(payload, {"1", "7", "unrelated"}, true),
            head + lines + "\n\nYour preferences are replaced, and the app lock is turned off.");
  payload.settings.require_unlock = true;
  EXPECT_EQ(backup_summary(payload, {"1", "7"}, true),
            head + lines + "\n\nYour preferences are replaced.");
  payload.servers.pop_back();
  EXPECT_EQ(backup_summary(payload, {}, false).find("\u2026"), std::string::npos);
  EXPECT_EQ(backup_summary(Payload{{}, {}}, {}, false),
            "0 server(s): 0 new, 0 replacing ones you have.\n\nYour preferences are replaced.");
}

TEST_F(BackupFileTest, KeyFilesAreRestoredPrivatelyUnlessTheKeyIsAlreadyHere) {
  const auto existing = file("existing_key");
  write_text(existing, "mine");
  Server has_key = make_server("a");
  has_key.key_path = existing;
  Server lost_key = make_server("b");
  lost_key.key_path = "/nonexistent/id_rsa";
  Server no_key = make_server("c");
  Payload payload{{has_key, lost_key, no_key}, {}};
  payload.key_files = TextMap{{"a", "A"}, {"b", "B"}, {"c", "C"}};

  std::vector<Server> servers = payload.servers;
  const std::filesystem::path keys = dir.path() + "/data/keys";
  restore_backup_key_files(servers, payload, keys);
  EXPECT_EQ(servers[0].key_path, existing);
  EXPECT_EQ(read_file(existing).value_or(""), "mine");
  EXPECT_FALSE(std::filesystem::exists(keys / "a"));
  EXPECT_EQ(servers[1].key_path, (keys / "b").string());
  EXPECT_EQ(servers[2].key_path, (keys / "c").string());
  EXPECT_EQ(read_file(keys / "c").value_or(""), "C");

  struct stat info {};
  ASSERT_EQ(::stat((keys / "b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(keys.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A second import overwrites the restored file.
  payload.key_files = TextMap{{"c", "C2"}};
  servers = payload.servers;
  restore_backup_key_files(servers, payload, keys);
  EXPECT_EQ(read_file(keys / "c").value_or(""), "C2");
}

TEST_F(BackupFileTest, DatabaseConnectionsAreWrittenOnlyWhenThereAreNoneYet) {
  Payload payload{{}, {}};
  payload.db_connections = "[1]";
  const std::filesystem::path target = file("db-connections.json");
  restore_backup_db_connections(payload, target);
  EXPECT_EQ(read_file(target).value_or(""), "[1]");
  payload.db_connections = "[2]";
  restore_backup_db_connections(payload, target);
  EXPECT_EQ(read_file(target).value_or(""), "[1]");
}

TEST(BackupMergeTest, ReplacesInPlaceAndAppendsTheRest) {
  std::vector<Server> library = {make_server("x", "x"), make_server("y", "y")};
  Server replacing = make_server("y", "y2");
  replacing.status = ConnectionStatus::Connected;
  Server first = make_server("new", "n1");
  Server second = make_server("new", "n2");
  auto merge = merge_backup_servers(library, {replacing, first, second});
  EXPECT_EQ(merge.added, 1u);
  EXPECT_EQ(merge.updated, (std::vector<std::string>{"y", "new"}));
  ASSERT_EQ(library.size(), 3u);
  EXPECT_EQ(library[1].name, "y2");
  EXPECT_EQ(library[1].status, ConnectionStatus::Disconnected);
  EXPECT_EQ(library[2].name, "n2");
}

TEST(BackupBase64Test, OnlyCanonicalPaddedTextDecodes) {
  EXPECT_EQ(decode_base64_text("aGk="), "hi");
  EXPECT_EQ(decode_base64_text(""), "");
  for (const char* text : {"aGk", "aGl=", "aG k=", "aGk=\n", "aGk=aGk=", "a-k="}) {
    EXPECT_FALSE(decode_base64_text(text)) << text;
  }
}

}  // namespace
}  // namespace quarn::store
