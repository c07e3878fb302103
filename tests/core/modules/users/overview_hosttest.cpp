// The users overview reads password states, key counts and sudo rules for all accounts at once
// and asks `sudo -l -U` only about accounts that the sudoers text can name. On the test host, for
// a table of sudoers layouts (a user, a user's group by name and by number, a uid, an alias, every
// user, an include of another file), its sections must equal what the tools print when asked
// account by account.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/modules/users/overview.hpp"
#include "core/modules/users/sections.hpp"
#include "core/ssh/script_text.hpp"
#include "tests/support/test_env.hpp"

namespace quarn {
namespace {

// The same facts asked one account at a time: the slow way the overview must agree with.
constexpr std::string_view kPerAccount = R"sh(
echo "@@PASSWD_S"; for u in $(getent passwd | cut -d: -f1); do passwd -S "$u" 2>/dev/null; done
echo "@@KEYS"; getent passwd | while IFS=: read -r u _ _ _ _ h _; do f="$h/.ssh/authorized_keys"; if [ -f "$f" ]; then echo "$u:$(grep -cE '^[[:space:]]*[^#[:space:]]' "$f")"; fi; done
echo "@@SUDO"; for u in $(getent passwd | awk -F: '$7 !~ /(nologin|false)$/ {print $1}'); do echo "##$u"; sudo -l -U "$u" 2>/dev/null | sed -n '/may run the following/,$p' | sed 1d; done
echo "@@END"
)sh";

// Runs a script as root on the test host, the script on standard input.
std::string run_as_root(const std::string& script) {
  char path[] = "/tmp/quarn-users-overview-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE* file = fdopen(fd, "w");
  std::fputs(script.c_str(), file);
  std::fclose(file);
  const std::string command =
      "ssh -q -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o "
      "UserKnownHostsFile=" +
      test::require_env("QUARN_TESTHOST_KNOWN_HOSTS") + " -p " +
      test::require_env("QUARN_TESTHOST_SSH_PORT") + " -i " + test::require_env("QUARN_TESTHOST_KEY") +
      " root@" + test::require_env("QUARN_TESTHOST_SSH_HOST") + " sh -s < " + path;
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  std::remove(path);
  return out;
}

// A section of the per-account script's "@@NAME" headers, or of the overview's records.
std::string section(const std::string& output, const char* name) {
  auto sections = users::read_section_records(output);
  if (sections.empty()) sections = users::split_script_sections(output);
  const auto* text = users::find_section(sections, name);
  if (!text) return "(no " + std::string(name) + " section)";
  std::string trimmed = *text;
  while (trimmed.ends_with('\n')) trimmed.pop_back();
  return trimmed;
}

TEST(UsersOverviewScript, AgreesWithTheToolsAskedPerAccount) {
  const auto reset = test::require_env("QUARN_SOURCE_DIR") + "/tools/testhost/reset " +
                     test::require_env("QUARN_TEST_ENV_DIR") + " --image >/dev/null 2>&1";
  ASSERT_EQ(std::system(reset.c_str()), 0);
  // Accounts u1..u12 with keys of several shapes, a group "devs" with a supplementary member,
  // one account without a login shell and one locked password.
  const auto setup = run_as_root(R"sh(
set -e
groupadd devs
for i in $(seq 1 12); do useradd -m -s /bin/bash ov-u$i; install -d -m 700 -o ov-u$i /home/ov-u$i/.ssh; done
useradd -m -s /usr/sbin/nologin ov-nologin; install -d -m 700 /home/ov-nologin/.ssh
usermod -aG devs ov-u7; usermod -L ov-u8
printf 'ssh-ed25519 AAAA one\n# note\n\n   \n  ssh-ed25519 AAAA two\nlast-without-newline' > /home/ov-u2/.ssh/authorized_keys
: > /home/ov-u3/.ssh/authorized_keys
mkdir /home/ov-u4/.ssh/authorized_keys
echo 'ssh-ed25519 AAAA n' > /home/ov-nologin/.ssh/authorized_keys
echo "uid5=$(id -u ov-u5) devs=$(getent group devs | cut -d: -f3) SETUP-OK"
)sh");
  ASSERT_NE(setup.find("SETUP-OK"), std::string::npos) << setup;
  unsigned uid5 = 0, devs = 0;
  ASSERT_EQ(std::sscanf(setup.c_str() + setup.find("uid5="), "uid5=%u devs=%u", &uid5, &devs), 2);

  struct Case {
    const char* name;
    std::string drop_in;
    std::string extra;  // /etc/sudoers-extra, for the include case
    const char* rule_seen;  // a command that the per-account listing must show
  };
  const Case cases[] = {
      {"named users, groups, uid, gid, alias, continued line",
       "%ov-u3 ALL=(ALL) ALL\n#" + std::to_string(uid5) + " ALL=(ALL) /bin/ls\n%#" +
           std::to_string(devs) +
           " ALL=(ALL) /bin/cat\nUser_Alias OPS = ov-u9, %ov-u10\nOPS ALL=(ALL) NOPASSWD: ALL\n"
           "ov-u11 , ov-u12 ALL = /bin/true\nov-u1,\\\n  ov-u2 ALL=/bin/echo\n"
           "Defaults:ov-u6 !lecture\n",
       "", "/bin/echo"},
      {"every user but one", "ALL, !ov-u1 ALL=(root) /usr/bin/id\n", "", "/usr/bin/id"},
      {"an alias of every user", "User_Alias EVERY = ALL\nEVERY ALL=(root) /usr/bin/id\n", "",
       "/usr/bin/id"},
      {"a rule in an included file", "@include /etc/sudoers-extra\n",
       "ov-u6 ALL=(root) /usr/bin/whoami\n", "/usr/bin/whoami"},
  };
  const std::string fast = users::users_overview_script();
  const std::string slow = std::string(users::kScriptPrefix) + std::string(kPerAccount);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = run_as_root(
        "rm -f /etc/sudoers-extra; printf %s " + ssh::shell_single_quote(c.extra) +
        " > /etc/sudoers-extra; chmod 440 /etc/sudoers-extra; printf %s " +
        ssh::shell_single_quote(c.drop_in) +
        " > /etc/sudoers.d/zz-case; chmod 440 /etc/sudoers.d/zz-case; visudo -c >/dev/null && "
        "echo PLACED");
    ASSERT_NE(placed.find("PLACED"), std::string::npos) << placed;
    const auto expected = run_as_root(slow);
    const auto actual = run_as_root(fast);
    ASSERT_NE(section(expected, "SUDO").find(c.rule_seen), std::string::npos) << expected;
    EXPECT_EQ(section(actual, "SUDO"), section(expected, "SUDO"));
    EXPECT_EQ(section(actual, "KEYS"), section(expected, "KEYS"));
    EXPECT_EQ(section(actual, "PASSWD_S"), section(expected, "PASSWD_S"));
  }
}

}  // namespace
}  // namespace quarn
