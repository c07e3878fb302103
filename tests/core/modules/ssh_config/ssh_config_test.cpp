/*
 * Checks how ssh configuration text turns into a list of hosts. Parsing appends blocks to a vector
 * in reading order, included files in place, and list_hosts then resolves every plain alias
 * against those blocks, where the first value found wins. Most tests do this in memory through one
 * helper, while the include test writes real files and loads them. The last tests cover the JSON
 * form of a host.
 */
#include "core/modules/ssh_config/ssh_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_env.hpp"

namespace quarn::ssh_config {
namespace {

// Starts at depth 0 and gives no directory, so texts passed here should not rely on Include lines.
std::vector<SshConfigHost> parse(std::string_view text) {
  std::vector<SshConfigBlock> blocks;
  parse_ssh_config_file(text, blocks, std::nullopt, 0);
  return list_hosts(blocks);
}

// The result points into `hosts`, so the vector must outlive it and stay unchanged. The tests
// dereference it directly; ask for aliases that the text lists.
const SshConfigHost* find(const std::vector<SshConfigHost>& hosts, std::string_view alias) {
  for (const auto& h : hosts)
    if (h.alias == alias) return &h;
  return nullptr;
}

TEST(SshConfig, AliasesAndFirstValueWins) {
  auto hosts = parse(
      "User early\n"
      "Host web db\n"
      "  HostName 10.0.0.5\n"
      "  HOSTNAME ignored\n"
      "Host *\n"
      "  User admin\n"
      "  Port=+2222\n"
      "Host web-*  !nope\n"
      "  User never\n"
      "Host db\n"
      "  User root\n"
      "Match host db\n"
      "  IdentityFile ~/.ssh/matched\n");
  // "db" stands in two Host lines but is listed once, and patterns such as "*" or "web-*" give no
  // entry of their own.
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].alias, "web");
  EXPECT_EQ(hosts[0].host, "10.0.0.5");
  EXPECT_EQ(hosts[1].alias, "db");
  EXPECT_EQ(hosts[1].host, "10.0.0.5");
  // Options before the first host line apply to everything and come first.
  EXPECT_EQ(hosts[1].user, "early");
  // Comes from "Port=+2222" under "Host *": an equals sign may separate the value, and a leading
  // plus is accepted.
  EXPECT_EQ(hosts[1].port, 2222);
  // The Match block names db, yet its IdentityFile is not applied.
  EXPECT_FALSE(hosts[1].key_path);
}

TEST(SshConfig, NegationPortsAndProxyJump) {
  auto hosts = parse(
      "Host * !bastion\n"
      "  ProxyJump bastion\n"
      "Host bastion\n"
      "  Port \"70000\"\n"
      "Host app\n"
      "  Port letters\n"
      "Host off\n"
      "  ProxyJump NONE\n"
      "  IdentityFile = \"~/.ssh/id_off\"\n");
  ASSERT_EQ(hosts.size(), 3u);
  // The negated pattern outweighs the "*" beside it, so bastion is not told to jump through
  // itself.
  EXPECT_FALSE(find(hosts, "bastion")->jump_host);
  // 70000 does not fit in a 16-bit port, so the default stays, as it does for "letters" below.
  EXPECT_EQ(find(hosts, "bastion")->port, 22);
  EXPECT_EQ(find(hosts, "app")->jump_host, "bastion");
  EXPECT_EQ(find(hosts, "app")->port, 22);
  // "* !bastion" applies to "off" first, so its own "none" never wins.
  EXPECT_EQ(find(hosts, "off")->jump_host, "bastion");
  // The quotes are removed but the tilde is kept as written.
  EXPECT_EQ(find(hosts, "off")->key_path, "~/.ssh/id_off");
}

TEST(SshConfig, WildcardRule) {
  EXPECT_TRUE(wildcard_match("web-*", "web-1"));
  EXPECT_TRUE(wildcard_match("w?b*", "web"));
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_FALSE(wildcard_match("Web", "web"));
  // The pattern has to cover the whole text: "*" could take the "c", but then nothing is left for
  // "b".
  EXPECT_FALSE(wildcard_match("a*b", "ac"));
  EXPECT_TRUE(wildcard_match("\xC3\xA9?", "\xC3\xA9x"));
}

// Each case as OpenSSH 9.2 resolves it (`ssh -G -F file alias`): a "#" that begins a word outside
// double quotes starts a comment, and "%h" (the alias) and "%%" are expanded in the host name.
TEST(SshConfig, TrailingCommentsAndHostNameTokensAsOpenSshReadsThem) {
  struct Case {
    std::string text;
    std::vector<std::string> aliases;  // as listed
    std::string host;                  // of the first alias
    std::uint16_t port = 22;
    // A row that ends early leaves these empty, which means the option must come out unset.
    std::optional<std::string> user, key, jump;
  };
  // Tokens are read once from left to right: in "%%h" the pair gives "%" and the "h" after it is
  // plain text, so the result is "%h" and not "%web1". A "#" inside a word, as in "deploy#x",
  // belongs to the value.
  for (const auto& c : std::vector<Case>{
           {"Host web1 # staging\n  User deploy\n", {"web1"}, "web1", 22, "deploy"},
           {"Host web1\n  Port 2201 # old\n", {"web1"}, "web1", 2201},
           {"Host web1\n  User deploy # x\n", {"web1"}, "web1", 22, "deploy"},
           {"Host web1\n  User \"deploy # x\"\n", {"web1"}, "web1", 22, "deploy # x"},
           {"Host web1\n  User deploy#x\n", {"web1"}, "web1", 22, "deploy#x"},
           {"Host web1#x web2\n  Port=2202 #x\n", {"web1#x", "web2"}, "web1#x", 2202},
           {"Host web1\n  Port = 2203 #\n", {"web1"}, "web1", 2203},
           {"Host web1\n  Port\t2204\t# tab\n", {"web1"}, "web1", 2204},
           {"Host web1\n  IdentityFile ~/.ssh/id_web1 # key\n  ProxyJump bastion # via\n", {"web1"}, "web1", 22,
            std::nullopt, "~/.ssh/id_web1", "bastion"},
           {"Host web1\n  ProxyJump none # direct\n", {"web1"}, "web1"},
           {"# top\nUser early # first\nHost web1\n  User late\n", {"web1"}, "web1", 22, "early"},
           {"Host web1\n  HostName %h.example.com\n", {"web1"}, "web1.example.com"},
           {"Host web1\n  HostName db-%%-%h\n", {"web1"}, "db-%-web1"},
           {"Host web1\n  HostName %%h\n", {"web1"}, "%h"},
           {"Host web1\n  HostName \"%h.lan\" # quoted\n", {"web1"}, "web1.lan"},
           {"Host web1\n  HostName 10.0.0.6#x\n", {"web1"}, "10.0.0.6#x"},
           {"Host *\n  HostName %h.internal\nHost web1\n  HostName ignored\n", {"web1"}, "web1.internal"},
       }) {
    SCOPED_TRACE(c.text);
    const auto hosts = parse(c.text);
    std::vector<std::string> aliases;
    for (const auto& h : hosts) aliases.push_back(h.alias);
    // Stops the test on a mismatch, because the checks below index the first host.
    ASSERT_EQ(aliases, c.aliases);
    EXPECT_EQ(hosts[0].host, c.host);
    EXPECT_EQ(hosts[0].port, c.port);
    EXPECT_EQ(hosts[0].user, c.user);
    EXPECT_EQ(hosts[0].key_path, c.key);
    EXPECT_EQ(hosts[0].jump_host, c.jump);
  }
  // Every alias of a block gets its own name in the host name.
  const auto both = parse("Host web1 web2\n  HostName %h.example.com # both\n");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].host, "web2.example.com");
}

// Creates the parent directories first, since opening a file for writing does not. The stream
// closes within the statement, so the content can be read right after the call.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(SshConfig, IncludesAreSortedRelativeAndBounded) {
  quarn::test::TempDir dir;
  std::filesystem::path ssh = std::filesystem::path(dir.path()) / ".ssh";
  write(ssh / "config", "Include conf.d/*.conf\nHost top\n");
  write(ssh / "conf.d" / "b.conf", "Host second\n");
  // "nested/more" is looked up beside a.conf, in conf.d, and not in the directory of the top file.
  write(ssh / "conf.d" / "a.conf", "Host first\nInclude nested/more\n");
  write(ssh / "conf.d" / "nested" / "more", "Host nested first\n  User n\n");
  write(ssh / "conf.d" / "skip.txt", "Host skipped\n");
  // A file that includes itself is read again at most down to the depth limit.
  write(ssh / "loop", "Host looped\nInclude loop\n");
  auto hosts = load_ssh_config_hosts(ssh / "config");
  std::vector<std::string> aliases;
  for (const auto& h : hosts) aliases.push_back(h.alias);
  // a.conf comes before b.conf although it was written later, and "top" is last because the
  // Include line stands above it. "first" keeps its earliest place when nested/more names it
  // again.
  EXPECT_EQ(aliases, (std::vector<std::string>{"first", "nested", "second", "top"}));
  // The block in a.conf sets no user, so the value comes from the later block in nested/more.
  EXPECT_EQ(find(hosts, "first")->user, "n");

  std::vector<SshConfigBlock> blocks;
  // The text itself is depth 0. Each reading of "loop" adds one block and includes the file again,
  // so depths 1 to 5 give the five blocks expected below.
  parse_ssh_config_file("Include loop\n", blocks, ssh, 0);
  EXPECT_EQ(blocks.size(), 5u);  // five levels below the top file
  EXPECT_TRUE(load_ssh_config_hosts(ssh / "missing").empty());
}

TEST(SshConfig, JsonShape) {
  SshConfigHost h{"web", "10.0.0.5", 22, std::nullopt, "~/.ssh/k", std::nullopt};
  // Compares the written text, so the order of the keys matters too, and unset options must appear
  // as null instead of being left out.
  EXPECT_EQ(
      to_json(h).dump(),
      R"({"alias":"web","host":"10.0.0.5","port":22,"user":null,"keyPath":"~/.ssh/k","jumpHost":null})");
}

// A configuration written in another encoding (here Latin-1) still lists its hosts, and the
// list can be sent to the page.
TEST(SshConfig, BytesOfAnotherEncodingBecomeReplacementCharacters) {
  auto hosts = parse("Host caf\xe9\n  User \"J\xfcrgen\"\n  IdentityFile ~/keys/\xa4\n");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].alias, "caf\uFFFD");
  EXPECT_EQ(hosts[0].user, "J\uFFFDrgen");
  // Also covers the key path, whose stray byte is not compared above: writing the JSON must accept
  // all fields.
  EXPECT_NO_THROW((void)to_json(hosts[0]).dump());
}

}  // namespace
}  // namespace quarn::ssh_config
