#include "core/modules/deploy/scripts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/modules/deploy/listing.hpp"
#include "core/text/record.hpp"
#include "tests/support/test_env.hpp"

namespace quarn::deploy {
namespace {

// The name holds double quotes, a dollar sign and single quotes, so a slip in the quoting shows up
// in the fixture comparison or in the syntax check.
App ssh_app() {
  App app;
  app.id = "ab12cd34";
  app.name = "Shop \"$HOME\" 'x'";
  app.repo = "git@github.com:acme/shop.git";
  app.branch = "main";
  app.path = "/var/www/shop";
  app.user = "www-data";
  app.commands = "npm ci\nnpm run build --if-present";
  app.auto_deploy = true;
  return app;
}

// `dash -n` reads the script without running it. The stream is a temporary that closes at the end
// of its statement, so the file is complete before dash opens it. A machine without dash makes
// this false as well.
bool parses(const std::string& script) {
  test::TempDir dir;
  const std::string path = dir.path() + "/s.sh";
  std::ofstream(path) << script;
  return std::system(("dash -n " + path).c_str()) == 0;
}

// The added line breaks let the first and last line match too, and only whole lines count: "b" is
// found in "a\nb" but not in "ab". Leading blanks are part of the line.
bool has_line(const std::string& script, const std::string& line) {
  return ("\n" + script + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST(DeployScripts, SaveScriptOfAnSshAppWithAutoDeploy) {
  const std::string script = build_deploy_save_script(ssh_app());
  EXPECT_EQ(script, test::read_fixture("deploy/save_ssh.sh"));
  EXPECT_TRUE(parses(script));
  EXPECT_TRUE(parses(build_deploy_runner(ssh_app())));
  EXPECT_TRUE(parses(build_deploy_user_script(ssh_app())));
}

TEST(DeployScripts, HttpsAppsGetNoKeyAndNoSshCommand) {
  App app = ssh_app();
  app.repo = "https://token@example.com/acme/shop.git";
  app.auto_deploy = false;
  const std::string save = build_deploy_save_script(app);
  EXPECT_EQ(save.find("ssh-keygen"), std::string::npos);
  EXPECT_TRUE(has_line(save, "true"));
  const std::string user = build_deploy_user_script(app);
  EXPECT_TRUE(has_line(user, "export GIT_TERMINAL_PROMPT=0"));
  // The `--` ends git's options, so neither the URL nor the folder can be taken for one.
  EXPECT_TRUE(has_line(user, "  git clone --branch 'main' -- 'https://token@example.com/acme/shop.git' '/var/www/shop'"));
  // Without auto-deploy the app's line is only dropped.
  EXPECT_TRUE(has_line(save, "( crontab -l 2>/dev/null | grep -v -e '# quarn-deploy:ab12cd34$' || true ) | crontab -"));
  EXPECT_EQ(save.find("*/5"), std::string::npos);
  // The runner holds neither the URL nor the commands.
  const std::string runner = build_deploy_runner(app);
  EXPECT_EQ(runner.find("example.com"), std::string::npos);
  EXPECT_EQ(runner.find("npm"), std::string::npos);
  EXPECT_TRUE(parses(save));

  // Only the repository changes and auto-deploy stays off, so the key depends on the repository
  // alone.
  app.repo = "ssh://git@example.com:2222/shop.git";
  EXPECT_NE(build_deploy_save_script(app).find("ssh-keygen -q -t ed25519"), std::string::npos);
}

TEST(DeployScripts, UserScriptEndsWithTheCommandsAsTyped) {
  App app = ssh_app();
  app.commands = "";
  EXPECT_TRUE(build_deploy_user_script(app).ends_with("--pretty=%s)\"\n"));
  app.commands = "a\n  b \\\n  c";
  // The commands come last and get no line break added, and a trailing backslash keeps joining its
  // two lines.
  EXPECT_TRUE(build_deploy_user_script(app).ends_with("--pretty=%s)\"\na\n  b \\\n  c"));
}

TEST(DeployScripts, DeleteScriptSaysDeletedOnlyWhenAllIsGone) {
  // The order counts: the crontab line and the files go first, then both are looked for again, and
  // either check exits before DELETED is printed. The `$` in the pattern ends the id, so deleting
  // "ab" leaves the line of "ab12cd34" alone.
  EXPECT_EQ(build_deploy_delete_script("ab"),
            "( crontab -l 2>/dev/null | grep -v -e '# quarn-deploy:ab$' || true ) | crontab -\n"
            "rm -f /etc/quarn/deploy/ab.json /etc/quarn/deploy/ab_key /etc/quarn/deploy/ab_key.pub "
            "/usr/local/lib/quarn/deploy-ab.sh /usr/local/lib/quarn/deploy-ab.user.sh\n"
            "if crontab -l 2>/dev/null | grep -q -e '# quarn-deploy:ab$'; then echo 'The app is "
            "still in the crontab.' >&2; exit 1; fi\n"
            "if [ -e /etc/quarn/deploy/ab.json ] || [ -e /etc/quarn/deploy/ab_key ] || [ -e "
            "/etc/quarn/deploy/ab_key.pub ] || [ -e /usr/local/lib/quarn/deploy-ab.sh ] || [ -e "
            "/usr/local/lib/quarn/deploy-ab.user.sh ]; then echo 'The app files could not be "
            "removed.' >&2; exit 1; fi\n"
            "echo DELETED\n");
  EXPECT_EQ(build_deploy_run_command("ab"), "/usr/local/lib/quarn/deploy-ab.sh");
}

TEST(DeployScripts, GitInstallAndListing) {
  EXPECT_EQ(deploy_git_install_command().size(), 346u);
  EXPECT_TRUE(parses(std::string(deploy_git_install_command())));
  const std::string listing(deploy_listing_script());
  EXPECT_TRUE(listing.starts_with(text::kRecordShell));
  EXPECT_TRUE(listing.ends_with("\nqr_rec END 1\n"));
  EXPECT_TRUE(parses(listing));
}

}  // namespace
}  // namespace quarn::deploy
