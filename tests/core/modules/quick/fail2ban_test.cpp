// fail2ban quick actions: the ban list read from captured output, the ban checks, and the install
// script run against a scratch folder with stand-in tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "core/modules/firewall/fail2ban_jail.hpp"
#include "core/modules/firewall/runner.hpp"
#include "core/modules/quick/fail2ban.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::quick {
namespace {

TEST(QuickFail2banBans, CapturedListings) {
  // Two jails, one without bans: only the bans give entries, in the printed order.
  const auto bans = ban_lines(test::read_fixture("quick/fail2ban_bans.txt"));
  ASSERT_EQ(bans.size(), 3u);
  EXPECT_EQ(bans[0].jail, "sshd");
  EXPECT_EQ(bans[0].ip, "203.0.113.7");
  EXPECT_EQ(bans[1].ip, "2001:db8::beef");
  EXPECT_EQ(bans[2].ip, "198.51.100.23");
  EXPECT_EQ(to_json(bans)[1].dump(), R"({"jail":"sshd","ip":"2001:db8::beef"})");
  // fail2ban not running: its message, and no entry.
  EXPECT_TRUE(ban_lines(test::read_fixture("quick/fail2ban_bans_stopped.txt")).empty());
  EXPECT_TRUE(ban_lines("JAIL|sshd\nBAN|sshd\nBAN||\r\nban|sshd|1.2.3.4\n").size() == 1);
  EXPECT_EQ(to_json(std::vector<BanEntry>{}).dump(), "[]");
}

TEST(QuickFail2banBans, AddressAndJailChecks) {
  struct Case {
    const char* jail;
    const char* ip;
    bool ok;
  };
  const std::string too_long(46, '1');
  for (const auto& c : std::vector<Case>{
           {"sshd", "203.0.113.7", true},
           {"nginx-http-auth", "2001:DB8::BeeF", true},
           {"a.b_c-1", "::1", true},
           {"sshd", "10.0.0.0/8", false},
           {"sshd", too_long.c_str(), false},
           {"sshd", "", false},
           {"sshd", "1.2.3.4;reboot", false},
           {"ss hd", "1.2.3.4", false},
           {"j\xc3\xa4il", "1.2.3.4", false},
           {"", "1.2.3.4", false},
       }) {
    SCOPED_TRACE(std::string(c.jail) + " " + c.ip);
    const auto command = unban_command(c.jail, c.ip);
    EXPECT_EQ(command.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(command.error(), "Invalid ban.");
    }
  }
  EXPECT_TRUE(is_valid_ban_address(std::string(45, 'f')));
  EXPECT_EQ(*unban_command("sshd", "203.0.113.7"), "fail2ban-client set 'sshd' unbanip '203.0.113.7' 2>&1");
}

// The install script against a scratch folder: the paths it touches moved there, and stand-ins of
// apt-get, systemctl and fail2ban-client that log their calls.
class QuickFail2banInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quarn-quick-f2b-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    for (const char* sub : {"bin", "etc/fail2ban/jail.d", "var/log", "run/systemd/system"})
      std::filesystem::create_directories(dir_ / sub);
    for (const char* tool : {"apt-get", "systemctl", "fail2ban-client"}) {
      const auto path = dir_ / "bin" / tool;
      // fail2ban's own test fails while a file "reject" is there.
      write(path, "#!/bin/sh\necho \"" + std::string(tool) + " $*\" >> \"" + (dir_ / "calls").string() +
                      "\"\n[ \"$1 $2\" = 'status sshd' ] && echo 'Status for the jail: sshd'\n"
                      "[ \"$1\" = -t ] && [ -f \"" + (dir_ / "reject").string() + "\" ] && "
                      "{ echo 'ERROR  No section: bad'; exit 1; }\nexit 0\n");
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string jail_file() { return read(dir_ / "etc/fail2ban/jail.d/quarn.local"); }

  int run(const std::string& client) {
    std::string script = firewall::with_prefix(
        fail2ban_install_script(client, firewall::sshd_jail_text({22}, "1h", "10m", 5)));
    for (const char* path : {"/etc/fail2ban", "/var/log/", "/run/systemd/"})
      for (size_t at = 0; (at = script.find(path, at)) != std::string::npos;) {
        script.replace(at, 0, dir_.string());
        at += dir_.string().size() + 1;
      }
    write(dir_ / "script.sh", script);
    const std::string command = "PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin sh " +
                                (dir_ / "script.sh").string() + " > " + (dir_ / "out").string() +
                                " 2>&1 < /dev/null";
    return WEXITSTATUS(std::system(command.c_str()));
  }

  std::filesystem::path dir_;
};

TEST_F(QuickFail2banInstall, WritesTheManagedJailOrAddsTheClientToIt) {
  const std::string jail = firewall::sshd_jail_text({22}, "1h", "10m", 5);
  // A journal-only server and a known client: both lines follow the jail text.
  ASSERT_EQ(run("203.0.113.7"), 0) << read(dir_ / "out");
  EXPECT_EQ(jail_file(), jail + "backend = systemd\nignoreip = 127.0.0.1/8 ::1 203.0.113.7\n");
  EXPECT_NE(read(dir_ / "out").find("Status for the jail: sshd"), std::string::npos);
  EXPECT_EQ(read(dir_ / "calls"),
            "apt-get update -q\napt-get install -y fail2ban\nfail2ban-client -t\nsystemctl enable fail2ban\n"
            "systemctl restart fail2ban\nfail2ban-client ping\nfail2ban-client status sshd\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "etc/fail2ban/jail.d/quarn-sshd.local"));

  // A file that is there keeps every line and the user's own addresses; only the client address
  // is added to the ignore list of [sshd] or [DEFAULT], and the service is still started.
  struct Existing {
    std::string what, client, before, after;
  };
  const std::string firewall_page = "# Managed by Quarn\n[sshd]\nenabled = true\nport = 22\nmaxretry = 9\nbackend = systemd\n";
  const std::string further_line = "[sshd]\nignoreip = 127.0.0.1/8,\n    203.0.113.7\nmaxretry = 9\n";
  for (const auto& c : std::vector<Existing>{
           {"the Firewall page's file", "203.0.113.7", firewall_page,
            firewall_page + "ignoreip = 127.0.0.1/8 ::1 203.0.113.7\n"},
           {"the user's addresses", "203.0.113.7", "[sshd]\nignoreip = 127.0.0.1/8 ::1 203.0.113.70\nmaxretry = 9\n",
            "[sshd]\nignoreip = 127.0.0.1/8 ::1 203.0.113.70 203.0.113.7\nmaxretry = 9\n"},
           {"already there, after a comma on a further line", "203.0.113.7", further_line, further_line},
           {"an inline comment", "2001:db8::7", "[sshd]\nignoreip = 198.51.100.4 ; office\n",
            "[sshd]\nignoreip = 198.51.100.4 2001:db8::7 ; office\n"},
           {"the list of another jail", "203.0.113.7",
            "[sshd]\nenabled = true\n\n[nginx-http-auth]\nignoreip = 192.0.2.1\n",
            "[sshd]\nenabled = true\nignoreip = 127.0.0.1/8 ::1 203.0.113.7\n\n[nginx-http-auth]\nignoreip = 192.0.2.1\n"},
           {"the defaults' list", "203.0.113.7", "[DEFAULT]\nignoreip = 192.0.2.1\n[sshd]\nenabled = true\n",
            "[DEFAULT]\nignoreip = 192.0.2.1 203.0.113.7\n[sshd]\nenabled = true\n"},
           {"no sshd section", "203.0.113.7", "[DEFAULT]\nbantime = 1h\n",
            "[DEFAULT]\nbantime = 1h\n[sshd]\nignoreip = 127.0.0.1/8 ::1 203.0.113.7\n"},
           {"no client address", "", firewall_page, firewall_page},
       }) {
    SCOPED_TRACE(c.what);
    write(dir_ / "etc/fail2ban/jail.d/quarn.local", c.before);
    std::filesystem::remove(dir_ / "calls");
    ASSERT_EQ(run(c.client), 0) << read(dir_ / "out");
    EXPECT_EQ(jail_file(), c.after);
    EXPECT_NE(read(dir_ / "calls").find("systemctl restart fail2ban"), std::string::npos);
  }

  // fail2ban refuses the changed file: the old one is back and nothing is restarted.
  write(dir_ / "etc/fail2ban/jail.d/quarn.local", firewall_page);
  write(dir_ / "reject", "");
  std::filesystem::remove(dir_ / "calls");
  EXPECT_NE(run("203.0.113.7"), 0) << read(dir_ / "out");
  EXPECT_EQ(jail_file(), firewall_page);
  EXPECT_NE(read(dir_ / "out").find("No section: bad"), std::string::npos) << read(dir_ / "out");
  EXPECT_EQ(read(dir_ / "calls").find("systemctl"), std::string::npos) << read(dir_ / "calls");
  std::filesystem::remove(dir_ / "reject");

  // An auth log and no usable client address (empty, or not an address): neither line.
  write(dir_ / "var/log/auth.log", "");
  for (const char* client : {"", "$(reboot)"}) {
    std::filesystem::remove(dir_ / "etc/fail2ban/jail.d/quarn.local");
    ASSERT_EQ(run(client), 0) << read(dir_ / "out");
    EXPECT_EQ(jail_file(), jail) << client;
  }
}

}  // namespace
}  // namespace quarn::quick
