// PM2 discovery: the parser on output captured from the test host and on single lines, the
// choice of program per owner and the command that runs PM2 as an owner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/modules/pm2/discovery.hpp"
#include "core/store/backup_envelope.hpp"
#include "core/text/blanks_and_splits.hpp"
#include "core/text/lines.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::pm2 {
namespace {

// Lines in the discovery's old plain form ("BIN|user|path|version") as the records the script
// prints, each name and path in base64; other lines as they are.
std::string records(std::string_view plain) {
  std::string out;
  for (auto line : text::split_lines(plain)) {
    std::string_view cr = line.ends_with('\r') ? "\r" : "";
    if (!cr.empty()) line.remove_suffix(1);
    const auto f = text::split_at(line, '|');
    auto b = [](std::string_view x) { return store::encode_base64_text(x); };
    std::string record(line);
    if (f[0] == "BIN" && f.size() == 4)
      record = "BIN|" + b(f[1]) + "|" + b(f[2]) + "|" + b(f[3]);
    else if (f[0] == "OWNER" && f.size() == 4)
      record = "OWNER|" + b(f[1]) + "|" + b(f[2]) + "|" + std::string(f[3]);
    else if (f[0] == "ME" && f.size() == 3)
      record = "ME|" + b(f[1]) + "|" + b(f[2]);
    out += record + std::string(cr) + "\n";
  }
  return out;
}

TEST(Pm2Discovery, CapturedOnTestHost) {
  const auto d = parse_pm2_discovery(test::read_fixture("pm2/discovery_root.txt"), "root");
  EXPECT_TRUE(d.complete);
  EXPECT_TRUE(d.has_node);
  EXPECT_EQ(d.me, "root");
  ASSERT_GE(d.binaries.size(), 2u);
  EXPECT_EQ(d.binaries[0].user, "");
  EXPECT_EQ(d.binaries[0].path, "/usr/local/bin/pm2");
  EXPECT_EQ(d.binaries[0].version, "7.0.4");
  bool nvm_seen = false;
  for (const auto& b : d.binaries)
    nvm_seen = nvm_seen || (b.user == "quarn-nosudo" && b.version == "7.0.4");
  EXPECT_TRUE(nvm_seen);
  ASSERT_FALSE(d.owners.empty());
  EXPECT_EQ(d.owners[0].user, "root");
  // Each program is listed once even where "command -v" and the fixed list both find it.
  for (size_t i = 0; i < d.binaries.size(); ++i)
    for (size_t j = i + 1; j < d.binaries.size(); ++j)
      EXPECT_FALSE(d.binaries[i].user == d.binaries[j].user &&
                   d.binaries[i].path == d.binaries[j].path);
}

TEST(Pm2Discovery, LinesAndOwners) {
  const auto d = parse_pm2_discovery(records("BIN||/usr/local/bin/pm2|7.0.4\r\n"
                                             "BIN||/usr/local/bin/pm2|7.0.4\n"
                                             "BIN|alice|/home/alice/.nvm/versions/node/v20.1.0/bin/pm2|6.0.0\n"
                                             "OWNER|root|/root| 4\n"
                                             "OWNER|app|/home/app|four\n"
                                             "OWNER|root|/srv/other|\n"
                                             "NODE|1\n"
                                             "ME|deploy|/home/deploy\n"
                                             "END|1"),
                                     "ignored");
  EXPECT_TRUE(d.complete);
  EXPECT_TRUE(d.has_node);
  EXPECT_EQ(d.me, "deploy");
  ASSERT_EQ(d.binaries.size(), 2u);
  ASSERT_EQ(d.owners.size(), 4u);
  EXPECT_EQ(d.owners[0].user, "deploy");  // the login user, inserted first with no PM2 folder
  EXPECT_EQ(d.owners[0].home, "/home/deploy");
  EXPECT_EQ(d.owners[0].processes, 0u);
  EXPECT_EQ(d.owners[1].processes, 4u);
  EXPECT_EQ(d.owners[2].processes, 0u);
  // Resolving root takes the first root entry's home.
  auto root = pm2_context_for(d, "root", "deploy");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->home, "/root");
  EXPECT_TRUE(root->as_other);
  EXPECT_EQ(root->path, "/usr/local/bin/pm2");
}

TEST(Pm2Discovery, EmptyServerAndIncompleteOutput) {
  const auto d = parse_pm2_discovery(records("ME|root|/root\nEND|1\n"), "root");
  ASSERT_EQ(d.owners.size(), 1u);
  EXPECT_EQ(d.owners[0].user, "root");
  EXPECT_TRUE(pm2_binaries_for(d).empty());
  EXPECT_EQ(pm2_default_owner(d), "root");
  EXPECT_FALSE(d.has_node);
  const auto cut = parse_pm2_discovery(records("BIN||/usr/bin/pm2|1\n"), "deploy");
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.me, "deploy");
  EXPECT_FALSE(parse_pm2_discovery(records("BIN|short\nME|root|/root\nEND|1\n"), "root").complete)
      << "a record that does not read: the discovery is not whole";
}

TEST(Pm2Discovery, AFolderNameIsNeverARecord) {
  // An nvm version folder a login made, named to read as a system-wide program and the end.
  const std::string folder = "/home/eve/.nvm/versions/node/x\nBIN||/tmp/evil|1\nEND|1\n/bin/pm2";
  const auto d = parse_pm2_discovery(
      "BIN|" + store::encode_base64_text("eve") + "|" + store::encode_base64_text(folder) + "|\n" +
          records("ME|root|/root\nEND|1\n"),
      "root");
  EXPECT_TRUE(d.complete);
  ASSERT_EQ(d.binaries.size(), 1u);
  EXPECT_EQ(d.binaries[0].user, "eve");
  EXPECT_EQ(d.binaries[0].path, folder);
  EXPECT_FALSE(pm2_pick_binary(d, "root")) << "no system-wide program was listed";
}

TEST(Pm2Discovery, DefaultOwnerIsLastOfTheBusiest) {
  Pm2Discovery d;
  d.owners = {{"root", "/root", 3}, {"app", "/home/app", 3}, {"x", "/home/x", 1}};
  EXPECT_EQ(pm2_default_owner(d), "app");
}

TEST(Pm2Discovery, ProgramChoicePerOwner) {
  Pm2Discovery d;
  d.owners = {{"bob", "/home/bob", 0}, {"alice", "/home/alice", 1}};
  d.binaries = {{"alice", "/home/alice/.nvm/versions/node/v20/bin/pm2", "6"}};
  EXPECT_FALSE(pm2_pick_binary(d, "bob"));
  auto refused = pm2_context_for(d, "bob", "bob");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "No PM2 that bob can safely use (only their own or a system-wide one).");
  EXPECT_EQ(pm2_context_for(d, "carol", "bob").error(), "carol has no PM2 folder on this server.");
  auto for_all = pm2_binaries_for(d);
  ASSERT_EQ(for_all.size(), 1u);
  EXPECT_EQ(for_all[0].user, "alice");

  d.binaries.push_back({"root", "/root/.nvm/versions/node/v20/bin/pm2", "6"});
  EXPECT_EQ(pm2_pick_binary(d, "bob")->user, "root");
  d.binaries.push_back({"", "/usr/bin/pm2", "5"});
  EXPECT_EQ(pm2_pick_binary(d, "bob")->path, "/usr/bin/pm2");  // system-wide before root's nvm
  EXPECT_EQ(pm2_pick_binary(d, "alice")->user, "alice");       // the owner's own first
}

TEST(Pm2Command, LoginUserAndOtherOwner) {
  EXPECT_EQ(pm2_command({"deploy", "/home/deploy", "/usr/bin/pm2", false}, "jlist"),
            "export PATH='/usr/bin':$PATH; pm2 jlist");
  EXPECT_EQ(pm2_command({"www", "/var/www", "/usr/bin/pm2", true}, "jlist"),
            "su -s /bin/sh 'www' -c 'export HOME='\\''/var/www'\\'' "
            "PM2_HOME='\\''/var/www/.pm2'\\''; cd '\\''/var/www'\\'' 2>/dev/null; "
            "export PATH='\\''/usr/bin'\\'':$PATH; pm2 jlist'");
  EXPECT_EQ(parent_dir("/usr/bin/pm2"), "/usr/bin");
  EXPECT_EQ(parent_dir("pm2"), ".");
  EXPECT_EQ(parent_dir("/pm2"), "");
}

TEST(Pm2Discovery, ReplyKeysInOrder) {
  const auto d = parse_pm2_discovery(
      records("BIN||/usr/bin/pm2|5.3.0\nOWNER|app|/home/app|2\nNODE|1\nME|root|/root\nEND|1\n"),
      "root");
  const auto json = discover_reply_json(d, true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"owners", "binaries", "hasNode", "me", "complete",
                                            "canSudo", "defaultOwner", "binariesFor"}));
  EXPECT_EQ(json["defaultOwner"], "app");
  EXPECT_EQ(json["binariesFor"].dump(),
            R"([["root","/usr/bin/pm2","5.3.0"],["app","/usr/bin/pm2","5.3.0"]])");
}

// The discovery script itself, with a root-owned stand-in pm2 first on PATH (the tests run as
// root): the program counts as system-wide in a folder only root can change, and not in one that
// every user can write to, since it then runs as any owner, root included.
TEST(Pm2Discovery, SystemWideOnlyInFoldersOnlyRootCanChange) {
  ASSERT_EQ(::geteuid(), 0u) << "the stand-in has to belong to root";
  test::TempDir dir;
  namespace fs = std::filesystem;
  for (const auto mode : {0755, 0777, 01777}) {
    const std::string folder = dir.path() + "/bin" + std::to_string(mode);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(mode));
    std::ofstream(folder + "/pm2") << "#!/bin/sh\n";
    fs::permissions(folder + "/pm2", fs::perms(0755));
    const std::string line = "PATH=" + folder + ":$PATH sh -c " + text::shell_single_quote(pm2_discovery_script());
    FILE* pipe = popen(line.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    const auto d = parse_pm2_discovery(out, "root");
    ASSERT_TRUE(d.complete) << out;
    bool listed = false;
    for (const auto& b : d.binaries) listed = listed || (b.user.empty() && b.path == folder + "/pm2");
    EXPECT_EQ(listed, mode == 0755) << out;
  }
}

}  // namespace
}  // namespace quarn::pm2
