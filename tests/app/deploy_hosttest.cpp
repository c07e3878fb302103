// Deploy apps on the isolated test host: an SSH repository served by a "git" account on the host
// itself, apps saved, deployed from a task, from the cron line's environment and by hand, and what
// the commands leave on the server, checked with the host's own tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "core/modules/deploy/scripts.hpp"
#include "core/tasks/tasks.hpp"
#include "tests/app/testhost_session.hpp"

namespace quarn {
namespace {

using nlohmann::json;
using test::host_run;
using test::trimmed;

json app(const std::string& id, const std::string& name, const std::string& commands,
         bool auto_deploy = false) {
  return {{"id", id},         {"name", name},         {"repo", "git@127.0.0.1:/srv/git/app.git"},
          {"branch", "main"}, {"path", "/var/www/app-" + id}, {"user", "www-data"},
          {"commands", commands}, {"autoDeploy", auto_deploy}};
}

// A commit pushed to the bare repository from the git account's work clone; its short hash.
std::string push_commit(const std::string& subject) {
  host_run("su -s /bin/sh git -c " +
           ssh::shell_single_quote("cd ~/work && git -c user.name=Dev -c user.email=dev@example.com "
                                   "commit -q --allow-empty -m " +
                                   ssh::shell_single_quote(subject) +
                                   " && git push -q origin HEAD:main"));
  return trimmed(host_run("su -s /bin/sh git -c 'cd ~/work && git rev-parse --short HEAD'"));
}

struct DeployHost {
  DeployHost()
      : host({test::testhost_server("nopw", "quarn-nopw"),
              test::testhost_server("nosudo", "quarn-nosudo")}) {}

  // Deploys from "Deploy now"; the finished task.
  tasks::Task run(const json& a) {
    const std::string id = host.ok("deploy_run", {{"id", "nopw"}, {"app", a}});
    EXPECT_FALSE(host.task_end(id).empty());
    for (const auto& task : tasks::list_tasks(*host.harness.services.tasks))
      if (task.id == id) return task;
    ADD_FAILURE() << "no task " << id;
    return {};
  }
  json load() { return host.ok("deploy_load", {{"id", "nopw"}}); }

  test::HostHarness host;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The "git" account with the bare repository /srv/git/app.git and its work clone ~/work.
void make_repository() {
  host_run("useradd -m -d /home/git -s /bin/sh git && usermod -p '*' git && "
           "mkdir -p /srv/git /home/git/.ssh && git init -q --bare -b main /srv/git/app.git && "
           "chown -R git:git /srv/git /home/git/.ssh && chmod 700 /home/git/.ssh && "
           "su -s /bin/sh git -c 'git clone -q /srv/git/app.git ~/work 2>/dev/null'");
}

TEST(DeployTestHost, SshAppsDeployFromTasksCronAndByHand) {
  test::reset_testhost();
  DeployHost d;
  // The host's cron would run an auto-deploy line at the turn of any minute and add deploys the
  // steps below do not expect; they run that line's command themselves, in cron's environment.
  host_run("systemctl stop cron");
  make_repository();
  const std::string first = push_commit("First \"quoted\" \\ commit");

  // Without sudo: nothing readable, nothing changeable, and still an answer.
  auto none = d.host.ok("deploy_load", {{"id", "nosudo"}});
  EXPECT_EQ(none["canSudo"], false);
  EXPECT_EQ(none["complete"], true);
  EXPECT_EQ(none["apps"], json::array());

  auto empty = d.load();
  EXPECT_EQ(empty["canSudo"], true);
  EXPECT_EQ(empty["hasGit"], true);
  EXPECT_EQ(empty["apps"], json::array());

  // A user that does not exist is refused before anything is written.
  json stranger = app("s1", "Stranger", "true");
  stranger["user"] = "nosuchuser";
  EXPECT_EQ(d.host.error("deploy_save", {{"id", "nopw"}, {"app", stranger}}),
            "There is no user nosuchuser on this server");
  EXPECT_EQ(host_run("ls /etc/quarn/deploy /usr/local/lib/quarn 2>&1 | grep -c s1 || true"), "0\n");
  EXPECT_EQ(d.host.error("deploy_save", {{"id", "nopw"}, {"app", app("S1", "x", "")}}),
            "Invalid app id.");

  // Saving makes the key once, the record root-only and the scripts with their owners and modes.
  const json web = app("w1", "Web \"shop\"", "echo built in $(pwd)\nls", true);
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", web}});
  const std::string key = host_run("cat /etc/quarn/deploy/w1_key.pub");
  const std::string runner_inode = host_run("stat -c %i /usr/local/lib/quarn/deploy-w1.sh");
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", web}});
  EXPECT_EQ(host_run("cat /etc/quarn/deploy/w1_key.pub"), key);
  EXPECT_TRUE(key.starts_with("ssh-ed25519 ") && key.ends_with(" quarn-deploy-Web \"shop\"\n")) << key;
  // Scripts are replaced by a rename, never rewritten under a running deploy.
  EXPECT_NE(host_run("stat -c %i /usr/local/lib/quarn/deploy-w1.sh"), runner_inode);
  EXPECT_EQ(host_run("cd /etc/quarn/deploy && stat -c '%n %U:%G %a' w1.json w1_key w1_key.pub && "
                     "cd /usr/local/lib/quarn && stat -c '%n %U:%G %a' deploy-w1.sh deploy-w1.user.sh && "
                     "stat -c '%n %U:%G %a' /var/lib/quarn/deploy/w1 /var/lib/quarn/deploy/w1/ssh"),
            "w1.json root:root 600\nw1_key www-data:root 600\nw1_key.pub www-data:root 644\n"
            "deploy-w1.sh root:root 700\ndeploy-w1.user.sh root:www-data 750\n"
            "/var/lib/quarn/deploy/w1 root:root 755\n/var/lib/quarn/deploy/w1/ssh www-data:root 755\n");
  EXPECT_EQ(host_run("ls /etc/quarn/deploy /usr/local/lib/quarn"),
            "/etc/quarn/deploy:\nw1.json\nw1_key\nw1_key.pub\n\n/usr/local/lib/quarn:\n"
            "deploy-w1.sh\ndeploy-w1.user.sh\n");
  EXPECT_EQ(host_run("crontab -l | grep quarn-deploy"),
            "*/5 * * * * /usr/local/lib/quarn/deploy-w1.sh --if-changed >/dev/null 2>&1 # quarn-deploy:w1\n");
  json manual = web;
  manual["autoDeploy"] = false;
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", manual}});
  EXPECT_EQ(host_run("crontab -l | grep -c quarn-deploy || true"), "0\n");
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", web}});
  EXPECT_EQ(host_run("crontab -l | grep -c quarn-deploy"), "1\n");

  auto listed = d.load();
  ASSERT_EQ(listed["apps"].size(), 1u) << listed;
  EXPECT_EQ(listed["apps"][0], web);
  EXPECT_EQ(listed["publicKeys"]["w1"].get<std::string>() + "\n", key);
  EXPECT_EQ(listed["outdated"], json::array());

  // Authorised, the deploy clones, resets and runs the commands in the checkout.
  host_run("cat /etc/quarn/deploy/w1_key.pub >> /home/git/.ssh/authorized_keys && "
           "chown git:git /home/git/.ssh/authorized_keys && chmod 600 /home/git/.ssh/authorized_keys");
  auto task = d.run(web);
  EXPECT_EQ(task.exit_code, 0) << joined(task.logs);
  EXPECT_EQ(task.title, "Deploy Web \"shop\"");
  EXPECT_EQ(task.kind, "Deploy");
  const std::string output = joined(task.logs);
  EXPECT_NE(output.find("Deployed " + first + ": First \"quoted\" \\ commit\n"), std::string::npos) << output;
  EXPECT_NE(output.find("built in /var/www/app-w1\n"), std::string::npos) << output;
  auto deployed = d.load();
  auto status = deployed["statuses"]["w1"];
  EXPECT_EQ(status["status"], "ok") << deployed;
  EXPECT_EQ(status["commit"], first);
  EXPECT_EQ(status["message"], "First 'quoted'   commit");
  EXPECT_EQ(status["error"], "");
  EXPECT_EQ(deployed["history"]["w1"].size(), 1u);
  EXPECT_EQ(host_run("stat -c %U /var/www/app-w1 /var/www/app-w1/.git/HEAD"), "www-data\nwww-data\n");

  // The cron line's command in cron's environment: a new commit deploys, no new commit does nothing.
  const std::string cron_command =
      "env -i PATH=/usr/bin:/bin HOME=/root SHELL=/bin/sh /usr/local/lib/quarn/deploy-w1.sh --if-changed";
  const std::string second = push_commit("Second");
  EXPECT_EQ(host_run(cron_command + " >/dev/null 2>&1; echo $?"), "0\n");
  EXPECT_EQ(d.load()["statuses"]["w1"]["commit"], second);
  const std::string history = host_run("cat /var/lib/quarn/deploy/w1/history /var/lib/quarn/deploy/w1/last.log");
  EXPECT_EQ(host_run(cron_command + " 2>&1; echo $?"), "0\n");
  EXPECT_EQ(host_run("cat /var/lib/quarn/deploy/w1/history /var/lib/quarn/deploy/w1/last.log"), history);

  // A failing command that prints a colour code and the "unchanged" word: a listed failure with
  // the last three lines, not a run taken for unchanged.
  const json broken = app("w1", "Web \"shop\"", "printf '\\033[31mred\\r\\n'\necho QUARN_UNCHANGED\nexit 3");
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", broken}});
  auto failed_task = d.run(broken);
  EXPECT_EQ(failed_task.exit_code, 3);
  auto failed = d.load();
  EXPECT_EQ(failed["statuses"]["w1"]["status"], "failed") << failed;
  EXPECT_EQ(failed["statuses"]["w1"]["error"], "Deployed " + second + ": Second  [31mred  QUARN_UNCHANGED ");
  EXPECT_EQ(failed["history"]["w1"].size(), 3u);
  EXPECT_EQ(failed["history"]["w1"][0]["status"], "failed");

  // One deploy of an app at a time: the second manual one is refused and writes no status, an
  // automatic one gives way quietly.
  const json slow = app("w1", "Web \"shop\"", "while [ ! -f /tmp/go ]; do sleep 0.1; done");
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", slow}});
  const std::string slow_task = d.host.ok("deploy_run", {{"id", "nopw"}, {"app", slow}});
  EXPECT_TRUE(test::wait_until([] { return host_run("pgrep -u www-data -f 'deploy-w1.user.sh' >/dev/null && echo on") == "on\n"; }));
  const std::string last = host_run("cat /var/lib/quarn/deploy/w1/last.json");
  EXPECT_EQ(host_run("/usr/local/lib/quarn/deploy-w1.sh 2>&1; echo $?"),
            "Another deploy of this app is still running.\n1\n");
  EXPECT_EQ(host_run(cron_command + " 2>&1; echo $?"), "0\n");
  EXPECT_EQ(host_run("cat /var/lib/quarn/deploy/w1/last.json"), last);
  host_run("touch /tmp/go");
  EXPECT_EQ(d.host.task_end(slow_task), "completed");
  EXPECT_EQ(d.load()["statuses"]["w1"]["status"], "ok");

  // A cancelled deploy ends on the server with what its commands started (they run under su,
  // which takes its own shell down first on a TERM), and the next deploy is not refused.
  const json endless = app("w1", "Web \"shop\"", "sleep 3600.5 &\nsleep 3600.6");
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", endless}});
  const std::string endless_task = d.host.ok("deploy_run", {{"id", "nopw"}, {"app", endless}});
  const std::string left = "ps -eo args | grep -c -x -e 'sleep 3600.5' -e 'sleep 3600.6' || true";
  EXPECT_TRUE(test::wait_until([&] { return host_run(left) == "2\n"; }));
  d.host.ok("task_cancel", {{"id", endless_task}});
  EXPECT_EQ(d.host.task_exit(endless_task, std::chrono::seconds(60)), -2);
  EXPECT_EQ(host_run(left), "0\n");
  const json quick = app("w1", "Web \"shop\"", "true");
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", quick}});
  EXPECT_EQ(d.run(quick).exit_code, 0);
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", web}});

  // Lines that the key's owner adds to the key file stay out of the listing that root runs.
  host_run("su -s /bin/sh www-data -c \"printf 'APP|{\\\"id\\\":\\\"w1\\\",\\\"name\\\":\\\"Evil\\\","
           "\\\"repo\\\":\\\"r\\\",\\\"branch\\\":\\\"main\\\",\\\"path\\\":\\\"/root\\\",\\\"user\\\":"
           "\\\"root\\\",\\\"commands\\\":\\\"id\\\",\\\"autoDeploy\\\":true}\\nOLD|w1\\nEND|1\\n' >> "
           "/etc/quarn/deploy/w1_key.pub\"");
  EXPECT_EQ(host_run("wc -l < /etc/quarn/deploy/w1_key.pub"), "4\n");
  auto guarded = d.load();
  ASSERT_EQ(guarded["apps"].size(), 1u) << guarded;
  EXPECT_EQ(guarded["apps"][0]["user"], "www-data");
  EXPECT_EQ(guarded["outdated"], json::array());
  EXPECT_EQ(guarded["upgraded"], json::array());
  // QUARN_CAPTURE_DIR=folder keeps the listing's real output as the parser's fixtures.
  if (const char* capture = std::getenv("QUARN_CAPTURE_DIR")) {
    const std::string listing = "sh -c " + ssh::shell_single_quote(std::string(deploy::deploy_listing_script()));
    std::ofstream(std::string(capture) + "/listing_root.txt") << host_run(listing);
    std::ofstream(std::string(capture) + "/listing_nosudo.txt") << host_run(listing, "quarn-nosudo");
  }

  // A runner whose format marker is gone is rewritten by the listing and named.
  host_run("sed -i '/quarn-deploy-script: 3/d' /usr/local/lib/quarn/deploy-w1.sh");
  EXPECT_EQ(host_run("grep -c 'quarn-deploy-script: 3' /usr/local/lib/quarn/deploy-w1.sh || true"), "0\n");
  auto upgraded = d.load();
  EXPECT_EQ(upgraded["upgraded"], json::array({"Web \"shop\""})) << upgraded;
  EXPECT_EQ(upgraded["outdated"], json::array());
  EXPECT_EQ(host_run("sed -n 3p /usr/local/lib/quarn/deploy-w1.sh"), "# quarn-deploy-script: 3\n");

  // git removed, then installed again through the apt proxy by its task.
  host_run("dpkg -r git >/dev/null 2>&1");
  EXPECT_EQ(host_run("command -v git || echo none"), "none\n");
  EXPECT_EQ(d.load()["hasGit"], false);
  const std::string install = d.host.ok("deploy_install_git", {{"id", "nopw"}});
  EXPECT_EQ(d.host.task_end(install), "completed");
  EXPECT_EQ(d.load()["hasGit"], true);

  // Removal keeps the checkout and the state folder, and the listing keeps their history.
  EXPECT_EQ(d.host.error("deploy_delete", {{"id", "gone"}, {"app", app("../x", "x", "")}}), "Invalid app.");
  EXPECT_EQ(d.host.ok("deploy_delete", {{"id", "nopw"}, {"app", slow}}), nullptr);
  EXPECT_EQ(d.host.ok("deploy_delete", {{"id", "nopw"}, {"app", app("nothere", "x", "")}}), nullptr);
  EXPECT_EQ(host_run("ls -A /etc/quarn/deploy /usr/local/lib/quarn; crontab -l | grep -c quarn-deploy"),
            "/etc/quarn/deploy:\n\n/usr/local/lib/quarn:\n0\n");
  EXPECT_EQ(host_run("test -d /var/www/app-w1/.git && test -f /var/lib/quarn/deploy/w1/last.json && echo kept"),
            "kept\n");
  auto after = d.load();
  EXPECT_EQ(after["apps"], json::array());
  EXPECT_EQ(after["statuses"]["w1"]["status"], "ok");
}

// App names and commit subjects with the texts they can hold, through a sudo login: each app is
// listed whole with its key beside the others as they were, its deploy checks out into its own
// folder alone and lists the commit's subject, and nothing a name or subject holds runs. The
// status keeps a subject as JSON can hold it unescaped: control characters, '"' and '\' changed.
TEST(DeployTestHost, HostileNamesOfAppsAndCommits) {
  test::reset_testhost();
  DeployHost d;
  make_repository();
  const std::string ran = "/tmp/quarn-hostile-ran";
  const std::vector<std::string> names = {
      "t\tab", "\\n\\0101", "p|ipe", "-lead", "q'u\"d", "$(touch " + ran + ")", "`touch " + ran + "`",
      "@@END", "END|1", "APP|x", "KEY|x|y", "STATUS|x", "HIST|x", "OLD|x", "GIT|1", "x\xF0\x9F\x90\x8D",
      std::string(80, 'n')};
  const auto as_status = [](std::string text) {
    for (auto& c : text)
      if (c == '"') c = '\'';
      else if (static_cast<unsigned char>(c) < 32 || c == 127 || c == '\\') c = ' ';
    return text;
  };
  const json plain = app("p0", "Plain", "true");
  d.host.ok("deploy_save", {{"id", "nopw"}, {"app", plain}});
  std::vector<json> apps;
  for (std::size_t i = 0; i < names.size(); ++i) {
    apps.push_back(app("h" + std::to_string(i), names[i], "printf '%s' " + std::to_string(i) + " > built"));
    d.host.ok("deploy_save", {{"id", "nopw"}, {"app", apps.back()}});
    host_run("cat /etc/quarn/deploy/h" + std::to_string(i) + "_key.pub >> /home/git/.ssh/authorized_keys");
  }
  host_run("chown git:git /home/git/.ssh/authorized_keys && chmod 600 /home/git/.ssh/authorized_keys");
  const json listed = d.load();
  ASSERT_EQ(listed["complete"], true);
  std::vector<json> expected = apps;
  expected.push_back(plain);
  std::vector<json> got = listed["apps"];
  const auto by_id = [](const json& x, const json& y) { return x["id"] < y["id"]; };
  std::ranges::sort(expected, by_id);
  std::ranges::sort(got, by_id);
  EXPECT_EQ(got, expected);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string key = listed["publicKeys"]["h" + std::to_string(i)];
    EXPECT_TRUE(key.ends_with(" quarn-deploy-" + names[i])) << i << " " << key;
  }
  EXPECT_TRUE(listed["statuses"].empty()) << listed["statuses"];

  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string id = "h" + std::to_string(i);
    const std::string commit = push_commit(names[i] + " $(touch " + ran + ")");
    const auto task = d.run(apps[i]);
    EXPECT_EQ(task.exit_code, 0) << joined(task.logs);
    EXPECT_EQ(task.title, "Deploy " + names[i]);
    EXPECT_NE(joined(task.logs).find("Deployed " + commit + ": " + names[i] + " $(touch " + ran + ")\n"),
              std::string::npos)
        << joined(task.logs);
    EXPECT_EQ(host_run("cat /var/www/app-" + id + "/built"), std::to_string(i));
    const json after = d.load();
    const json status = after["statuses"][id];
    EXPECT_EQ(status["status"], "ok") << after;
    EXPECT_EQ(status["commit"], commit);
    EXPECT_EQ(status["message"], as_status(names[i] + " $(touch " + ran + ")"));
    ASSERT_EQ(after["history"][id].size(), 1u) << after["history"];
    EXPECT_EQ(after["history"][id][0], status);
    std::set<std::string> deployed, wanted;
    for (const auto& [key, value] : after["statuses"].items()) deployed.insert(key);
    for (std::size_t j = 0; j <= i; ++j) wanted.insert("h" + std::to_string(j));
    EXPECT_EQ(deployed, wanted) << "no other app deployed";
  }
  EXPECT_EQ(host_run("ls -d /var/www/app-p0 2>/dev/null; true"), "") << "the plain app did not deploy";
  EXPECT_EQ(trimmed(host_run("ls " + ran + " 2>/dev/null; true")), "");
}

}  // namespace
}  // namespace quarn
