// The checks and command lines of the PM2 changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/modules/pm2/operations.hpp"
#include "core/text/shell_quote.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::pm2 {
namespace {

// The two contexts differ in as_other, the last field. With false the command runs directly in the
// login's shell. With true it is wrapped in su, so the same operation gives two different command
// lines.
const Pm2Context kMine{"deploy", "/home/deploy", "/usr/bin/pm2", false};
const Pm2Context kOther{"www", "/var/www", "/usr/bin/pm2", true};

// Each refusal is the first check that fails, so the order of the checks is part of what is
// tested. "app.js" with the name "a b" breaks two rules and gets the message about the path.
TEST(Pm2Operations, StartChecksInOrder) {
  struct Case {
    StartRequest request;
    std::optional<std::string> refusal;
  };
  // The fields of a request are script, name, instances and working folder. A leading space makes
  // the path not absolute, since nothing is trimmed. The no-break space U+00A0 and the control
  // U+0085 count as spaces in a name just like a tab. An empty name or folder means not given and
  // passes.
  const Case cases[] = {
      {{"/srv/app.js", "api", 1, ""}, std::nullopt},
      {{" /srv/app.js", "api", 1, ""}, "Enter the absolute path of the script or ecosystem file."},
      {{"app.js", "a b", 1, ""}, "Enter the absolute path of the script or ecosystem file."},
      {{"/srv/app.js", "a\tb", 1, ""}, "The name cannot contain spaces."},
      {{"/srv/app.js", "a\u00a0b", 1, ""}, "The name cannot contain spaces."},
      {{"/srv/app.js", "a\u0085b", 1, ""}, "The name cannot contain spaces."},
      {{"/srv/app.js", "", 1, "srv"}, "The working folder must be an absolute path."},
      {{"/srv/app.js", "", 65, ""}, "At most 64 instances."},
      {{"/srv/app.js", "", 64, "/srv"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_start(c.request), c.refusal) << c.request.name;
}

TEST(Pm2Operations, StartCommandAndTitle) {
  // One instance and an empty name add no options. Each half stands in its own parentheses, so the
  // changed PATH stays in that subshell, and && ties the save to the start.
  EXPECT_EQ(start_command(kMine, {"/srv/app.js", "", 1, ""}),
            "(export PATH='/usr/bin':$PATH; pm2 start '/srv/app.js') && "
            "(export PATH='/usr/bin':$PATH; pm2 save)");
  // Without a name the title falls back to the last part of the script's path.
  EXPECT_EQ(start_title({"/srv/x/app.js", "", 1, ""}), "pm2 start app.js");
  EXPECT_EQ(start_title({"/srv/x/app.js", "api", 1, ""}), "pm2 start api");
  // Zero instances stand for "-i max". The quote in o'k closes the quoted word, adds an escaped
  // quote and opens the word again, so the shell sees the folder unchanged.
  const auto max = start_command(kMine, {"/srv/app.js", "api", 0, "/srv/o'k"});
  EXPECT_NE(max.find("start '/srv/app.js' --name 'api' -i max --cwd '/srv/o'\\''k') &&"),
            std::string::npos)
      << max;
  EXPECT_NE(start_command(kMine, {"/a.js", "", 4, ""}).find(" -i 4"), std::string::npos);
  // For another owner both the start and the save run as that owner.
  const auto other = start_command(kOther, {"/a.js", "", 1, ""});
  // Position 0 means the whole command begins with su; the second search finds the save wrapped
  // the same way.
  EXPECT_EQ(other.find("(su -s /bin/sh 'www' -c "), 0u);
  EXPECT_NE(other.find(") && (su -s /bin/sh 'www' -c "), std::string::npos);
}

// The login user's start and save through a stand-in pm2 that notes each call and fails the
// start of one script: the list is saved only after a start that worked, and the command ends
// with the start's failure.
TEST(Pm2Operations, ListIsSavedOnlyAfterAStartThatWorked) {
  test::TempDir dir;
  const std::string program = dir.path() + "/pm2";
  std::ofstream(program) << "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/calls\"\n"
                            "[ \"$2\" != /srv/broken.js ]\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // as_other is false, so no su is involved and no account named deploy has to exist.
  const Pm2Context mine{"deploy", dir.path(), program, false};
  struct Case {
    std::string script;
    bool succeeds;
    std::string calls;
  };
  for (const Case& c : {Case{"/srv/app.js", true, "start\nsave\n"}, Case{"/srv/broken.js", false, "start\n"}}) {
    std::filesystem::remove(dir.path() + "/calls");
    // The command is quoted as one word, so the shell behind std::system passes it whole to dash,
    // which then reads the parentheses and the && itself.
    const int status =
        std::system(("dash -c " + text::shell_single_quote(start_command(mine, {c.script, "", 1, ""}))).c_str());
    EXPECT_EQ(status == 0, c.succeeds) << c.script;
    std::stringstream calls;
    calls << std::ifstream(dir.path() + "/calls").rdbuf();
    EXPECT_EQ(calls.str(), c.calls) << c.script;
  }
}

// Scaling refuses 0, although a start request takes 0 as max. A name with a space is accepted
// here, because an app that already runs may have one, while a control character such as DEL is
// refused.
TEST(Pm2Operations, ScaleActionAndLogChecks) {
  EXPECT_EQ(check_scale("api", 0), "Choose 1 to 64 instances.");
  EXPECT_EQ(check_scale("api", 65), "Choose 1 to 64 instances.");
  EXPECT_EQ(check_scale("", 2), "Invalid app name.");
  EXPECT_EQ(check_scale("a\x7f", 2), "Invalid app name.");
  EXPECT_EQ(check_scale("my app", 2), std::nullopt);
  EXPECT_EQ(scale_command(kMine, "my app", 2), "export PATH='/usr/bin':$PATH; pm2 scale 'my app' 2");
  // Action names are compared with their case, and an existing pm2 verb such as kill is still
  // unknown here.
  EXPECT_EQ(check_action("Restart", "api"), "Unknown action.");
  EXPECT_EQ(check_action("kill", "api"), "Unknown action.");
  EXPECT_EQ(check_action("flush", ""), "Invalid app name.");
  EXPECT_EQ(check_action("reload", "api"), std::nullopt);
  // A plain name goes into the command quoted, and the ids passed with it are left out. The ids
  // replace the name where pm2 would take it as an option, as "all" or as a pattern between
  // slashes.
  EXPECT_EQ(action_command(kMine, "delete", "a'b", {3}), "export PATH='/usr/bin':$PATH; pm2 delete 'a'\\''b'");
  for (std::string_view other : {"-lead", "--x", "all", "/p.*/"})
    EXPECT_EQ(action_command(kMine, "stop", other, {3, 12}), "export PATH='/usr/bin':$PATH; pm2 stop 3 12") << other;
  // These come close to the special forms without matching them: one slash instead of two, a dash
  // that is not first, a capital in "All".
  for (std::string_view name : {"7", "/", "/p", "x-", "All"}) EXPECT_TRUE(pm2_reads_as_name(name)) << name;
  for (std::string_view bad : {"", "logs/out.log", "/x\n.log"})
    EXPECT_EQ(check_log_path(bad), "This app has no log file.") << bad;
  // With -F tail follows the file by name, so it goes on after the log has been rotated.
  EXPECT_EQ(log_follow_command("/root/.pm2/logs/a-out.log"),
            "tail -n 300 -F '/root/.pm2/logs/a-out.log'");
}

TEST(Pm2Operations, BootStartWritesAFixedUnitAndSavesAsTheOwner) {
  const auto command = enable_boot_command(kMine);
  ASSERT_TRUE(command);
  EXPECT_NE(command->find("systemctl enable 'pm2-deploy.service'"), std::string::npos);
  // The login user's save runs through su too: the task runs as root.
  EXPECT_NE(command->find("; su -s /bin/sh 'deploy' -c "), std::string::npos);
  // The command writes and enables the unit itself and does not call pm2's own startup command.
  EXPECT_EQ(command->find("startup"), std::string::npos);
  // The program's folder comes first in PATH, which is why /usr/bin appears twice in the expected
  // line.
  const auto unit = boot_unit_text(kMine);
  for (std::string_view line :
       {"Type=forking\n", "User=deploy\n",
        "Environment=PATH=/usr/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n",
        "Environment=PM2_HOME=/home/deploy/.pm2\n", "PIDFile=/home/deploy/.pm2/pm2.pid\n",
        "Restart=on-failure\n", "ExecStart=/usr/bin/pm2 resurrect\n",
        "ExecReload=/usr/bin/pm2 reload all\n", "ExecStop=/usr/bin/pm2 kill\n",
        "After=network.target\n", "WantedBy=multi-user.target\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  // One case for each value that ends up in the unit: a user name with a capital, a home with a
  // space, and a program path whose line break would begin a directive of its own.
  for (const Pm2Context& bad : {Pm2Context{"Deploy", "/home/d", "/usr/bin/pm2", false},
                                Pm2Context{"d", "/home/d d", "/usr/bin/pm2", false},
                                Pm2Context{"d", "/home/d", "/usr/bin/pm2\nExecStartPre=x", false}})
    EXPECT_EQ(enable_boot_command(bad).error(), "This PM2 cannot be started on boot from here.");
}

}  // namespace
}  // namespace quarn::pm2
