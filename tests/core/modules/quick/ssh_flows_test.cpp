// The guarded SSH changes against a scripted server: which step scripts run in which order,
// what each step and the result say, the proof's three attempts and the undo on failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/modules/changes/change_marker.hpp"
#include "core/modules/changes/rollback_waiter.hpp"
#include "core/modules/firewall/rollback_scripts.hpp"
#include "core/modules/quick/fail2ban.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/ssh_flows.hpp"
#include "core/modules/quick/sshd_scripts.hpp"
#include "core/text/lines.hpp"
#include "tests/support/scratch_server.hpp"

namespace quarn::quick {
namespace {

// A server that answers each step script by its name; the logins by a list of answers.
struct FakeServer {
  std::map<std::string, ssh::ExecOutput> answers;  // by script name
  std::vector<ssh::ExecOutput> logins;              // the last one repeats
  std::vector<std::string> ran;                     // script names, in order, with their vars
  std::map<std::string, std::string> stdin_of;      // by script name
  std::vector<std::vector<FlowStep>> emitted;
  int login_count = 0;
  double slept = 0;

  static std::string name_of(std::string_view script) {
    const std::pair<std::string_view, const char*> names[] = {
        {kLoginArmScript, "arm"},           {kLoginDisarmScript, "disarm"},
        {kLoginRestoreScript, "restore"},   {kLoginWriteScript, "write"},
        {kPortCheckScript, "check"},        {kPortAddScript, "add"},
        {kPortFirewallOpenScript, "open"},  {kPortListenScript, "listen"},
        {kPortRemoveOldScript, "remove"},   {kPortFirewallCloseScript, "close"},
        {kPortRestoreScript, "port-restore"}, {kFail2banReleaseScript, "release"},
        {kLoginArmCleanupScript, "arm-cleanup"}, {kPortAddStoppedScript, "add-stopped"}};
    for (const auto& [text, name] : names)
      if (script == text) return name;
    return "?";
  }

  FlowEnv env() {
    FlowEnv e;
    e.run_step = [this](std::string vars, std::string script, std::optional<std::string> in) -> runtime::Task<ssh::ExecOutput> {
      const auto name = name_of(script);
      ran.push_back(name + (vars.empty() ? "" : " " + vars));
      if (in) stdin_of[name] = *in;
      auto found = answers.find(name);
      co_return found != answers.end() ? found->second : ssh::ExecOutput{"", "", 0};
    };
    e.run_plain = [this](std::string command) -> runtime::Task<ssh::ExecOutput> {
      if (command == kNologinCommand) {
        ran.push_back("nologin");
        co_return answers.count("nologin") ? answers["nologin"] : ssh::ExecOutput{"", "", 0};
      }
      if (command == kClientAddressCommand) {
        ran.push_back("client");
        co_return answers.count("client") ? answers["client"] : ssh::ExecOutput{"198.51.100.7\n", "", 0};
      }
      ran.push_back("count");
      co_return answers.count("count") ? answers["count"] : ssh::ExecOutput{"2\n", "", 0};
    };
    e.login = [this](std::uint16_t port, bool key_only, std::string) -> runtime::Task<FreshLogin> {
      ran.push_back("login " + std::to_string(port) + (key_only ? " key-only" : ""));
      const auto& out = logins[std::min<size_t>(login_count++, logins.size() - 1)];
      co_return FreshLogin{out, ssh::HostKey{"key"}};
    };
    e.sleep = [this](std::chrono::seconds d) -> runtime::Task<void> {
      slept += static_cast<double>(d.count());
      co_return;
    };
    e.nonce = [] { return std::string("0a1b2c3d-0000-4000-8000-000000000001"); };
    e.emit = [this](const std::vector<FlowStep>& steps) { emitted.push_back(steps); };
    return e;
  }
};

const ssh::ExecOutput kWithNonce{"0a1b2c3d-0000-4000-8000-000000000001\nQUARN_OK\n", "", 0};
const ssh::ExecOutput kRefused{"", "Connection refused", -1};

store::Server key_server(std::string user = "deploy") {
  store::Server s;
  s.id = "s1";
  s.host = "203.0.113.5";
  s.port = 22;
  s.username = std::move(user);
  s.auth_method = store::AuthMethod::PrivateKey;
  return s;
}

FlowResult login(FakeServer& fake, store::Server server, bool password, std::string root,
                 ssh::SudoMode mode = ssh::SudoMode::root) {
  auto env = fake.env();
  FlowSteps steps(ssh_login_titles(server, password), env.emit);
  return runtime::block_on(ssh_login_flow(std::move(env), steps, server, mode, password, root));
}

TEST(SshLoginFlow, RefusalsLeaveTheServerUntouched) {
  auto pw_root = key_server("root");
  pw_root.auth_method = store::AuthMethod::Password;
  struct Case {
    store::Server server;
    bool password;
    std::string root;
    ssh::SudoMode mode;
    std::string detail;
  };
  for (const auto& c : std::vector<Case>{
           {key_server(), true, "yes", ssh::SudoMode::unavailable,
            "This needs administrator rights. Log in as root, or save a sudo password in the server's settings."},
           {key_server(), true, "Prohibit-Password", ssh::SudoMode::root, "Unknown root login setting."},
           {pw_root, false, "yes", ssh::SudoMode::root,
            "Quarn logs in to this server with a password. Switch the saved connection to an SSH key first (edit the server), then turn password login off."},
           {key_server("root"), true, "no", ssh::SudoMode::root,
            "You are logged in as root. Create another user with sudo and connect as that user before blocking root login."},
           {pw_root, true, "prohibit-password", ssh::SudoMode::root,
            "You are logged in as root with a password. Switch the saved connection to an SSH key first."}}) {
    FakeServer fake;
    const auto result = login(fake, c.server, c.password, c.root, c.mode);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.summary, "Step 1 failed. Nothing was changed.");
    EXPECT_EQ(fake.emitted.back()[0].state, "failed");
    EXPECT_EQ(fake.emitted.back()[0].detail, c.detail);
    EXPECT_TRUE(fake.ran.empty()) << fake.ran[0];
  }
}

TEST(SshLoginFlow, KeyOnlyChangeProvedAndKept) {
  FakeServer fake;
  fake.answers["arm"] = {"ARMED|120\n", "", 0};
  fake.answers["write"] = {"APPLIED|no|prohibit-password\n", "", 0};
  fake.logins = {{"QUARN_OK\n", "", 0}, kWithNonce};
  const auto result = login(fake, key_server(), false, "prohibit-password");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.summary, "The new login rules are active.");
  EXPECT_EQ(fake.ran, (std::vector<std::string>{
                          "count", "login 22 key-only", "client",
                          "arm DELAY=120; NONCE=0a1b2c3d-0000-4000-8000-000000000001; CLIENT='198.51.100.7'",
                          "write PW=no; ROOT='prohibit-password'", "login 22", "disarm"}));
  const auto& last = fake.emitted.back();
  EXPECT_EQ(last[0].detail, "A key-only test login works (2 keys in authorized_keys)");
  EXPECT_EQ(last[2].detail, "Password login off, root login prohibit-password");
  EXPECT_EQ(last[4].state, "done");
  EXPECT_EQ(last[4].detail, "");
  // Each step is emitted running, then with its outcome.
  EXPECT_EQ(fake.emitted.size(), 1u + 5 * 2);
}

TEST(SshLoginFlow, FailuresUndoAsFarAsTheyGot) {
  // The write step fails and puts the backup back: the timer is disarmed. "In place" only when
  // the step confirmed the settings from before.
  // sshd's words that quote a configuration line holding the marker do not count as it.
  for (const bool undone : {true, false}) {
    FakeServer write_fails;
    write_fails.answers["arm"] = {"ARMED|120\n", "", 0};
    write_fails.answers["write"] = {
        std::string("The settings did not take effect (another configuration file overrides them: password=yes root=yes).\n") +
            (undone ? "UNDONE|1\n"
                    : "sshd -T fails on the restored configuration: /etc/ssh/sshd_config line 2: Bad configuration option: UNDONE|1\n"),
        "", 1};
    write_fails.logins = {kWithNonce};
    auto result = login(write_fails, key_server(), true, "no");
    EXPECT_EQ(result.summary, undone ? "Step 3 failed. The previous configuration is in place."
                                     : "Step 3 failed, and the previous configuration could not be confirmed back in place. Keep this session "
                                       "open and check /etc/ssh/sshd_config and /etc/ssh/sshd_config.d by hand; the backup is at "
                                       "/etc/ssh/quarn-sshd-backup.tar.");
    EXPECT_EQ(write_fails.ran.back(), "disarm");
    const auto& detail = write_fails.emitted.back()[2].detail;
    EXPECT_TRUE(detail.starts_with("The settings did not take effect (another configuration file overrides them: password=yes root=yes)."));
    // The marker line is not shown; the quoted line is.
    EXPECT_EQ(detail.find("UNDONE") == std::string::npos, undone) << detail;
  }

  // The new login is refused three times: the restore runs through this session, a new login
  // proves the old rules, and fail2ban's ignore for this computer ends after it.
  FakeServer refused;
  refused.answers["arm"] = {"ARMED|120\nF2B|added\n", "", 0};
  refused.answers["write"] = {"APPLIED|yes|no\n", "", 0};
  refused.answers["restore"] = {"RESTORED|1\n", "", 0};
  refused.logins = {{"", "first", -1}, {"", "second", -1}, {"", "third", -1}, {"QUARN_OK\n", "", 0}};
  auto result = login(refused, key_server(), true, "no");
  EXPECT_EQ(result.summary, "Step 4 failed: a new login was refused, so the change was undone. The previous configuration is active again.");
  EXPECT_EQ(refused.emitted.back()[3].detail, "third");
  const std::vector<std::string> tail(refused.ran.end() - 4, refused.ran.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"restore", "nologin", "login 22", "release"}));
  EXPECT_EQ(refused.slept, 4.0);

  // What the restore answers decides what the summary says of the server.
  struct Case {
    std::string what;
    std::string arm;
    ssh::ExecOutput restore;
    std::vector<ssh::ExecOutput> logins;
    std::string summary;
  };
  const std::string refused_head = "Step 4 failed: a new login was refused";
  const std::string hint = " Keep this session open and check /etc/ssh/sshd_config and /etc/ssh/sshd_config.d by hand; the backup is at /etc/ssh/quarn-sshd-backup.tar.";
  const std::string banned = " fail2ban runs on this server and could not be told to ignore this computer, so the refused logins may have got this computer's address banned.";
  const Case cases[] = {
      {"the session is gone: the timer stays armed", "ARMED|120\n", {"", "Socket error: disconnected", -1}, {kRefused},
       refused_head + ". Restoring through this session failed (Socket error: disconnected); the server will restore itself within 120 seconds."},
      {"the restore ran but sshd -T differs", "ARMED|120\n",
       {"sshd -T shows permitrootlogin no where it showed permitrootlogin yes before the change.\n", "", 1}, {kRefused},
       refused_head + ", and the undo did not finish: sshd -T shows permitrootlogin no where it showed permitrootlogin yes before the change." + hint},
      {"restored, but a new login still fails, fail2ban unprotected", "ARMED|120\nF2B|unprotected\n", {"RESTORED|1\n", "", 0}, {kRefused},
       refused_head + ". The previous configuration is back (sshd -T shows the settings from before), but a new login still fails (Connection refused). "
                      "Keep this session open and check sshd on the server." + banned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer fake;
    fake.answers["arm"] = {c.arm, "", 0};
    fake.answers["write"] = {"APPLIED|yes|no\n", "", 0};
    fake.answers["restore"] = c.restore;
    fake.logins = c.logins;
    EXPECT_EQ(login(fake, key_server(), true, "no").summary, c.summary);
    EXPECT_EQ(std::count(fake.ran.begin(), fake.ran.end(), "release"), 0);
  }

  // Another machine answers: one attempt, then the restore.
  FakeServer impostor;
  impostor.answers["arm"] = {"ARMED|120\n", "", 0};
  impostor.answers["write"] = {"APPLIED|yes|no\n", "", 0};
  impostor.answers["restore"] = {"RESTORED|1\n", "", 0};
  impostor.logins = {{"\nQUARN_OK\n", "", 0}};
  result = login(impostor, key_server(), true, "no");
  EXPECT_EQ(impostor.login_count, 2);
  EXPECT_EQ(impostor.emitted.back()[3].detail,
            "Something answered on 203.0.113.5:22 and accepted the login, but it is not this server (another machine or a port forward to a different host).");

  // The disarm finds that the timer's rollback claimed itself first: the change is undone.
  FakeServer late;
  late.answers["arm"] = {"ARMED|120\n", "", 0};
  late.answers["write"] = {"APPLIED|yes|no\n", "", 0};
  late.answers["disarm"] = {"ROLLEDBACK|1\n", "", 1};
  late.logins = {kWithNonce};
  result = login(late, key_server(), true, "no");
  EXPECT_EQ(result.summary, "Step 5 failed.");
  EXPECT_EQ(late.emitted.back()[4].detail,
            "The automatic rollback ran before it could be cancelled, so the previous configuration is back; apply the change again.");

  // A disarm that got no answer may have disarmed: it says it cannot tell.
  FakeServer unanswered;
  unanswered.answers["arm"] = {"ARMED|120\n", "", 0};
  unanswered.answers["write"] = {"APPLIED|yes|no\n", "", 0};
  unanswered.answers["disarm"] = {"", "Timed out after 60s", -1};
  unanswered.logins = {kWithNonce};
  EXPECT_EQ(login(unanswered, key_server(), true, "no").summary, "Step 5 failed.");
  EXPECT_EQ(unanswered.emitted.back()[4].detail,
            "Could not tell whether the automatic rollback was cancelled (Timed out after 60s). If it was "
            "not, the server puts the previous configuration back within 120 s: check the login rules "
            "once the server answers, and apply the change again if they are the old ones.");

  // A new login refused under a scheduled shut-down says why.
  FakeServer nologin;
  nologin.answers["arm"] = {"ARMED|120\n", "", 0};
  nologin.answers["write"] = {"APPLIED|yes|no\n", "", 0};
  nologin.answers["restore"] = {"RESTORED|1\n", "", 0};
  nologin.answers["nologin"] = {"NOLOGIN|/run/nologin\n", "", 0};
  nologin.logins = {{"", "Socket error: disconnected", -1}};
  EXPECT_TRUE(login(nologin, key_server(), true, "no").summary.ends_with(
      "Keep this session open and check sshd on the server. A shut-down or restart is scheduled on "
      "this server: until it happens, /run/nologin makes it refuse every new login but root's."));

  // The arm step without its marker: what it may have left is taken back, and only a step that
  // refused or took back all it made by itself needs no clean-up.
  struct Arm {
    std::string what;
    ssh::ExecOutput arm;
    ssh::ExecOutput cleanup;
    bool cleaned;
    std::string summary;
  };
  const Arm arms[] = {
      {"no marker", {"", "", 0}, {"UNCHANGED|1\n", "", 0}, true, "Step 2 failed. Nothing was changed."},
      {"it took back what it made", {"Could not write the rollback script.\nUNCHANGED|1\n", "", 1}, {}, false,
       "Step 2 failed. Nothing was changed."},
      {"stopped at its time limit", {"", "Timed out after 60s", -1}, {"UNCHANGED|1\n", "", 0}, true,
       "Step 2 failed. Nothing was changed."},
      {"stopped, and the clean-up cannot run", {"", "Timed out after 60s", -1}, {"", "Socket error: disconnected", -1}, true,
       "Step 2 failed. The configuration was not changed, but what the step left on the server could not be "
       "removed (Socket error: disconnected): a rollback it scheduled puts the same configuration back within 120 s."},
  };
  for (const auto& c : arms) {
    SCOPED_TRACE(c.what);
    FakeServer fake;
    fake.answers["arm"] = c.arm;
    fake.answers["arm-cleanup"] = c.cleanup;
    fake.logins = {kWithNonce};
    EXPECT_EQ(login(fake, key_server(), true, "no").summary, c.summary);
    EXPECT_EQ(fake.ran.back() == "arm-cleanup NONCE=0a1b2c3d-0000-4000-8000-000000000001", c.cleaned) << fake.ran.back();
  }
}

PortFlowOutcome port(FakeServer& fake, std::uint16_t to) {
  auto env = fake.env();
  FlowSteps steps(ssh_port_titles(to), env.emit);
  return runtime::block_on(ssh_port_flow(std::move(env), steps, key_server(), ssh::SudoMode::root, to));
}

TEST(SshPortFlow, MovesAndUndoes) {
  FakeServer fake;
  fake.answers["check"] = {"CUR|22 x \n", "", 0};
  fake.answers["open"] = {"FW|none\n", "", 0};
  fake.answers["close"] = {"", "", 0};
  fake.answers["disarm"] = {"DISARMED|1\n", "", 0};
  fake.logins = {kWithNonce};
  auto outcome = port(fake, 2222);
  EXPECT_TRUE(outcome.result.ok);
  EXPECT_EQ(outcome.result.new_port, 2222);
  EXPECT_EQ(outcome.result.summary, "SSH now runs on port 2222. The old configuration is kept at /etc/ssh/quarn-sshd-backup.tar.");
  const auto& steps = fake.emitted.back();
  EXPECT_EQ(steps[0].detail, "sshd currently listens on 22");
  EXPECT_EQ(steps[2].state, "skipped");
  EXPECT_EQ(steps[7].state, "skipped");
  EXPECT_EQ(steps[8].state, "running");  // saved by the command
  // The server's own rollback, armed with the add step and released with this change's marker,
  // is cancelled once the new port is proved and before the old port's rule goes.
  EXPECT_EQ(fake.stdin_of["add"], rollback_script(changes::kSshPortChange));
  EXPECT_NE(fake.stdin_of["add"], rollback_script(changes::kSshLoginChange));
  const std::vector<std::string> last(fake.ran.end() - 3, fake.ran.end());
  EXPECT_EQ(last, (std::vector<std::string>{"login 2222", "disarm", "close OLDS='22'"}));

  // The new port is dropped on the way: the old configuration and the new port's rule go back,
  // and a new login on the old port proves it.
  FakeServer dropped;
  dropped.answers["check"] = {"CUR|22 \n", "", 0};
  dropped.answers["open"] = {"FW|ufw\n", "", 0};
  dropped.answers["port-restore"] = {"RESTORED|1\n", "", 0};
  dropped.logins = {kRefused, kRefused, kRefused, {"QUARN_OK\n", "", 0}};
  outcome = port(dropped, 2222);
  EXPECT_FALSE(outcome.result.ok);
  EXPECT_FALSE(outcome.result.new_port);
  EXPECT_EQ(dropped.emitted.back()[2].detail, "Allowed 2222/tcp in ufw");
  EXPECT_EQ(dropped.emitted.back()[4].detail, "Could not log in to 203.0.113.5 on port 2222: Connection refused");
  EXPECT_EQ(outcome.result.summary,
            "Step 5 failed, so the old port was kept. If a cloud firewall or security group sits in front of the server, allow port 2222 there first. "
            "The previous sshd configuration was restored; the server still listens on its old port.");
  const std::vector<std::string> tail(dropped.ran.end() - 3, dropped.ran.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"port-restore NEW=2222; NONCE=0a1b2c3d-0000-4000-8000-000000000001", "login 22", "close OLDS='2222'"}));
  EXPECT_EQ(dropped.ran[2], "add NEW=2222; NONCE=0a1b2c3d-0000-4000-8000-000000000001; DELAY=120; CLIENT='198.51.100.7'");

  // The reload at step 4 fails and so does the reload after the restore: the summary says that
  // the files are back and what sshd runs with, not that the restore failed.
  FakeServer reload_fails;
  reload_fails.answers["check"] = {"CUR|22 \n", "", 0};
  reload_fails.answers["open"] = {"FW|none\n", "", 0};
  reload_fails.answers["add"] = {"PORTS|22 2222 \nF2B|unprotected\n", "", 0};
  reload_fails.answers["listen"] = {"Could not reload sshd.\n", " * rc-service: service `sshd' does not exist\n", 1};
  reload_fails.answers["port-restore"] = {
      "The previous configuration is back in the files (sshd -T shows the settings from before), but sshd could not be reloaded, "
      "so the running sshd keeps what it loaded last: * rc-service: service `sshd' does not exist\n", "", 1};
  outcome = port(reload_fails, 2222);
  EXPECT_EQ(reload_fails.emitted.back()[3].detail, "* rc-service: service `sshd' does not exist");
  EXPECT_EQ(outcome.result.summary,
            "Step 4 failed. The undo did not finish: The previous configuration is back in the files "
            "(sshd -T shows the settings from before), but sshd could not be reloaded, so the running sshd keeps what it loaded last: "
            "* rc-service: service `sshd' does not exist. Keep this session open and check /etc/ssh/sshd_config and "
            "/etc/ssh/sshd_config.d by hand; the backup is at /etc/ssh/quarn-sshd-backup.tar.");

  // The add step fails before it changed anything (it could not write to /run): unchanged, in the
  // step's own words.
  FakeServer add_unchanged;
  add_unchanged.answers["check"] = {"CUR|22 \n", "", 0};
  add_unchanged.answers["add"] = {
      "Could not record what sshd -T shows in /run/quarn-ssh-before: sort: write failed: standard output: No space left on device\nUNCHANGED|1\n", "", 1};
  outcome = port(add_unchanged, 2222);
  EXPECT_EQ(outcome.result.summary, "Step 2 failed. The configuration is unchanged.");
  EXPECT_EQ(add_unchanged.emitted.back()[1].detail,
            "Could not record what sshd -T shows in /run/quarn-ssh-before: sort: write failed: standard output: No space left on device");

  // The add step is stopped part-way (its time limit): what it wrote goes back when it got as far
  // as its marker, and the summary says so only from that step's answer.
  for (const bool undone : {true, false}) {
    SCOPED_TRACE(undone);
    FakeServer add_stopped;
    add_stopped.answers["check"] = {"CUR|22 \n", "", 0};
    add_stopped.answers["add"] = {"", "Timed out after 60s", -1};
    add_stopped.answers["add-stopped"] = {undone ? "UNDONE|1\n" : "", undone ? "" : "Socket error", undone ? 0 : -1};
    outcome = port(add_stopped, 2222);
    EXPECT_EQ(add_stopped.ran.back(), "add-stopped NEW=2222; NONCE=0a1b2c3d-0000-4000-8000-000000000001");
    EXPECT_EQ(outcome.result.summary, undone ? std::string("Step 2 failed. The configuration is unchanged.")
                                             : "Step 2 failed, and the previous configuration could not be confirmed back in place. "
                                               "Keep this session open and check /etc/ssh/sshd_config and /etc/ssh/sshd_config.d by "
                                               "hand; the backup is at /etc/ssh/quarn-sshd-backup.tar.");
  }

  // The add step fails without confirming the backup back in place; sshd's words may quote a
  // line of the configuration that holds a marker, which is no marker of the step's own.
  for (const std::string bad : {"bad", "/etc/ssh/sshd_config line 3: Bad configuration option: UNDONE|1",
                                "/etc/ssh/sshd_config line 3: Bad configuration option: UNCHANGED|1"}) {
    SCOPED_TRACE(bad);
    FakeServer add_fails;
    add_fails.answers["check"] = {"CUR|22 \n", "", 0};
    add_fails.answers["add"] = {"sshd rejected the new configuration: " + bad +
                                    "\nThe backup /etc/ssh/quarn-sshd-backup.tar is missing.\n",
                                "", 1};
    outcome = port(add_fails, 2222);
    EXPECT_TRUE(outcome.result.summary.starts_with("Step 2 failed, and the previous configuration could not be confirmed back in place."))
        << outcome.result.summary;
    EXPECT_EQ(add_fails.emitted.back()[1].detail,
              "sshd rejected the new configuration: " + bad + " The backup /etc/ssh/quarn-sshd-backup.tar is missing.");
  }

  // A port in use: step 1 refuses with the script's words and nothing else runs.
  FakeServer busy;
  busy.answers["check"] = {"Port 80 is already in use:\nLISTEN 0 511 0.0.0.0:80\n", "", 2};
  outcome = port(busy, 80);
  EXPECT_EQ(outcome.result.summary, "Step 1 failed. Nothing was changed.");
  EXPECT_EQ(busy.ran.size(), 1u);
  EXPECT_EQ(busy.emitted.back()[0].detail, "Port 80 is already in use:\nLISTEN 0 511 0.0.0.0:80");
}

// The cancel of the rollback after the second proof: a rollback that ran first has put the old
// port back, so the new port's rule goes and the old one stays; one that cannot be told keeps
// the old port's rule too, since the server may go back to it.
TEST(SshPortFlow, TheRollbackIsCancelledBeforeTheOldPortCloses) {
  struct Case {
    std::string what;
    ssh::ExecOutput disarm;
    std::string summary;
    std::string last;  // the last script that ran
  };
  const Case cases[] = {
      {"the rollback ran first", {"ROLLEDBACK|1\n", "", 1},
       "Step 8 failed. The automatic rollback put the previous sshd configuration back before it could be "
       "cancelled; the server listens on its old port again. Change the port again.",
       "close OLDS='2222'"},
      {"no answer", {"", "Timed out after 60s", -1},
       "Step 8 failed: could not tell whether the automatic rollback was cancelled (Timed out after 60s). If it "
       "was not, the server puts the previous configuration back within 120 s, on its old port, whose firewall "
       "rule stays open: check the port sshd listens on once the server answers.",
       "disarm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer fake;
    fake.answers["check"] = {"CUR|22 \n", "", 0};
    fake.answers["open"] = {"FW|ufw\n", "", 0};
    fake.answers["disarm"] = c.disarm;
    fake.logins = {kWithNonce};
    const auto outcome = port(fake, 2222);
    EXPECT_FALSE(outcome.result.ok);
    EXPECT_FALSE(outcome.result.new_port);
    EXPECT_EQ(outcome.result.summary, c.summary);
    EXPECT_EQ(fake.ran.back(), c.last);
    EXPECT_EQ(fake.emitted.back()[7].state, "failed");
  }
}

// A second change while an earlier one's rollback is armed on the server would be undone by it,
// and its backup would replace the one that rollback restores: both flows refuse first.
TEST(SshFlows, RefusedWhileAnEarlierRollbackIsPending) {
  EXPECT_TRUE(std::string(kLoginArmScript).starts_with("umask 077\nif qn_pending; then exit 1; fi\nqn_armed=\n"));
  const std::string check(kPortCheckScript);
  EXPECT_TRUE(check.starts_with(firewall::rollback_pending_check() + "if qn_pending; then exit 2; fi\n")) << check;

  FakeServer firewall_pending;
  firewall_pending.answers["check"] = {"QUARN_ROLLBACK_BUSY|ab12|42\n", "", 3};
  const auto outcome = port(firewall_pending, 2222);
  EXPECT_EQ(outcome.result.summary, "Step 1 failed. Nothing was changed.");
  EXPECT_EQ(firewall_pending.ran.size(), 1u);
  EXPECT_EQ(firewall_pending.emitted.back()[0].detail, firewall::rollback_pending_text(42, false));

  // qn_pending itself, on scratch paths, with a process standing in for the timer's waiter.
  const std::string prelude(sshd_flow_prelude());
  const auto from = prelude.find("qn_pending() {");
  std::string fn = std::string(changes::kBootClock) + std::string(changes::kLiveProcess) +
                   std::string(changes::kSshRollbackLeft) +
                   prelude.substr(from, prelude.find("\n}\n", from) + 3 - from);
  const auto base = std::filesystem::temp_directory_path() / ("quarn-qn-" + std::to_string(::getpid()));
  for (const std::string path : {"/etc/ssh/quarn-rollback.sh", "/run/quarn-ssh-rollback."})
    for (size_t at; (at = fn.find(path)) != std::string::npos;)
      fn.replace(at, path.size(), base.string() + "/" + (path.ends_with(".") ? "rb." : "rollback.sh"));
  struct Case {
    std::string what;
    std::string setup;
    std::string want;
  };
  const Case cases[] = {
      {"nothing armed", "", "free\n"},
      {"armed by an older Quarn, the waiter counts down", "touch rollback.sh rb.armed; sleep 30 & echo $! > rb.pid; echo $(( $(date +%s) + 100 )) > rb.ends",
       "An automatic rollback of an earlier SSH change is pending on this server: it restores the previous sshd configuration in "},
      {"armed on the boot's clock, the wall clock a day ahead",
       "touch rollback.sh; sleep 30 & echo $! > rb.pid; echo $(( $(cut -d. -f1 /proc/uptime) + 100 )) > rb.armed; "
       "echo $(( $(date +%s) + 100 )) > rb.ends; date() { echo $(( $(command date +%s) + 86400 )); }",
       "An automatic rollback of an earlier SSH change is pending on this server: it restores the previous sshd configuration in "},
      {"restoring now", "touch rollback.sh; sleep 30 & echo $! > rb.pid; date +%s > rb.ends",
       "An automatic rollback of an earlier SSH change is restoring the previous sshd configuration on this server now. Try again in a few seconds.\n"},
      {"a script left without a timer", "touch rollback.sh; sh -c 'exit 0' & p=$!; wait $p; echo $p > rb.pid", "free\n"},
      {"a restore that could not finish", "touch rollback.sh rb.started",
       "An automatic rollback of an earlier SSH change could not finish putting the previous sshd configuration back "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    const std::string script = "cd " + base.string() + "; " + c.setup + "\n" + fn +
                               "if qn_pending; then :; else echo free; fi\n[ -f rb.pid ] && kill \"$(cat rb.pid)\" 2>/dev/null\ntrue\n";
    std::ofstream(base.string() + ".sh") << script;
    const std::string command = "sh " + base.string() + ".sh > " + base.string() + ".out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(base.string() + ".out");
    const std::string out((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(out.starts_with(c.want)) << out;
  }
  std::filesystem::remove_all(base);
  std::filesystem::remove(base.string() + ".sh");
  std::filesystem::remove(base.string() + ".out");
}

// Runs the prelude with BusyBox's applets alone on the PATH, /etc/ssh and /run moved to a
// scratch folder, and `sshd` a function that prints `sshd -T`'s lines of those files (the
// drop-ins first, the first value of a key winning, as sshd reads them); then `body`. What the
// script printed.
std::string run_prelude(const std::filesystem::path& base, const std::string& body) {
  std::string prelude(sshd_flow_prelude());
  for (const std::string path : {"/etc/ssh", "/run/"})
    for (size_t at = 0; (at = prelude.find(path, at)) != std::string::npos;) {
      const std::string to = base.string() + (path == "/etc/ssh" ? "/etc" : "/run/");
      prelude.replace(at, path.size(), to);
      at += to.size();
    }
  const auto etc = base.string() + "/etc";
  const std::string script = "PATH=" + base.string() + "/bin\n" + prelude +
                             "sshd() {\n  [ \"$1\" = -T ] || return 0\n  cat " + etc + "/extra.conf " + etc + "/sshd_config.d/*.conf " + etc +
                             "/sshd_config 2>/dev/null | awk 'NF && $1 !~ /^#/ && tolower($1) != \"include\" "
                             "{ k = tolower($1); if (!(k in seen)) { seen[k] = 1; print k, $2 } }'\n}\ncd " +
                             base.string() + "\n" + body;
  std::ofstream(base / "run.sh") << script;
  const std::string command = "busybox sh " + (base / "run.sh").string() + " > " + (base / "out").string() + " 2>&1";
  std::system(command.c_str());
  std::ifstream in(base / "out");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Scratch {
  std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("quarn-sshd-prelude-" + std::to_string(::getpid()));
  Scratch() {
    std::filesystem::remove_all(base);
    for (const char* dir : {"etc", "run", "bin"}) std::filesystem::create_directories(base / dir);
    const std::string install = "busybox --install -s " + (base / "bin").string();
    EXPECT_EQ(std::system(install.c_str()), 0);
  }
  ~Scratch() { std::filesystem::remove_all(base); }
};

// The undo of both flows puts back the files the backup holds, removes what the change added,
// and says "UNDONE|1" only when sshd -T shows the settings from before: with BusyBox's find,
// tar and awk as on an Alpine server.
TEST(SshdPrelude, UndoPutsBackWhatTheChangeTouched) {
  struct Case {
    std::string what;
    std::string before;  // the server's files, made in the scratch folder
    std::string change;  // after the backup
    std::string want;    // what the undo prints, then the drop-in folder and sshd_config
  };
  const std::string main_config = "printf 'Include /etc/ssh/sshd_config.d/*.conf\\nPort 22\\nPermitRootLogin yes\\n' > etc/sshd_config\n";
  const Case cases[] = {
      {"the change added the first drop-in", main_config, "mkdir -p etc/sshd_config.d && echo 'PermitRootLogin no' > etc/sshd_config.d/00-quarn.conf",
       "UNDONE|1\n--\n--\nInclude /etc/ssh/sshd_config.d/*.conf\nPort 22\nPermitRootLogin yes\n"},
      {"a drop-in of the server's own comes back as it was, the port too",
       main_config + "mkdir etc/sshd_config.d && echo 'PasswordAuthentication no' > etc/sshd_config.d/10-own.conf\n",
       "echo 'PermitRootLogin no' > etc/sshd_config.d/00-quarn.conf; echo 'PasswordAuthentication yes' > etc/sshd_config.d/10-own.conf; "
       "sed -i 's/^Port 22/Port 2222/' etc/sshd_config",
       "UNDONE|1\n--\n10-own.conf\nPasswordAuthentication no\n--\nInclude /etc/ssh/sshd_config.d/*.conf\nPort 22\nPermitRootLogin yes\n"},
      {"a setting outside the backup still differs", main_config, "echo 'PermitRootLogin no' > etc/extra.conf",
       "sshd -T shows permitrootlogin no where it showed permitrootlogin yes before the change.\n--\n--\n"
       "Include /etc/ssh/sshd_config.d/*.conf\nPort 22\nPermitRootLogin yes\n"},
      {"the backup is gone", main_config, "rm etc/quarn-sshd-backup.tar; echo 'Port 2222' > etc/sshd_config.d/00-quarn.conf",
       "The backup " + std::string("@/etc/quarn-sshd-backup.tar is missing.\n--\n00-quarn.conf\nPort 2222\n--\n") +
           "Include /etc/ssh/sshd_config.d/*.conf\nPort 22\nPermitRootLogin yes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    auto want = c.want;
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, scratch.base.string());
    const auto out = run_prelude(
        scratch.base, c.before + "qn_backup || echo backup failed\n" + c.change +
                          "\nqn_put_back\necho --\nfor f in etc/sshd_config.d/*; do [ -f \"$f\" ] && echo \"${f##*/}\" && cat \"$f\"; done\n"
                          "echo --\ncat etc/sshd_config\nls -a etc | grep quarn-restore\n");
    EXPECT_EQ(out, want);
  }
}

// While a change runs, this computer's address is on the running sshd jail's ignore list, and
// comes off again only where the change put it there.
TEST(SshdPrelude, Fail2banIgnoresThisComputerWhileAChangeRuns) {
  // BusyBox's sh takes no "-" in a function name: the stand-in is a script on the PATH.
  const std::string stub =
      "cat > bin/fail2ban-client <<'EOF'\n#!/bin/sh\n[ -z \"$DOWN\" ] || exit 255\ncase \"$*\" in\n  'status sshd') [ -n \"$JAIL\" ];;\n"
      "  'get sshd ignoreip') printf 'These IP addresses/networks are ignored:\\n|- 127.0.0.1/8\\n`- ::1\\n'; cat ignored 2>/dev/null | sed 's/^/`- /';;\n"
      "  'set sshd addignoreip '*) echo \"$3 $4\" >> f2b.log; [ -z \"$REFUSE\" ] && echo \"$4\" >> ignored;;\n"
      "  'set sshd delignoreip '*) echo \"$3 $4\" >> f2b.log; grep -vxF -- \"$4\" ignored > ignored.new; mv ignored.new ignored; [ -z \"$REFUSE\" ];;\nesac\nEOF\n"
      "chmod +x bin/fail2ban-client\nexport JAIL REFUSE DOWN\n";
  struct Case {
    std::string what;
    std::string vars;
    std::string want;
  };
  const Case cases[] = {
      {"added, then taken off", "JAIL=1 CLIENT=198.51.100.7", "F2B|added\nrelease\naddignoreip 198.51.100.7\ndelignoreip 198.51.100.7\n"},
      {"already on the list: left there", "JAIL=1 CLIENT=::1", "F2B|listed\nrelease\n"},
      {"the address unknown", "JAIL=1 CLIENT=", "F2B|unprotected\nrelease\n"},
      {"the jail refuses", "JAIL=1 REFUSE=1 CLIENT=198.51.100.7", "F2B|unprotected\nrelease\naddignoreip 198.51.100.7\n"},
      {"no sshd jail runs", "JAIL= CLIENT=198.51.100.7", "release\n"},
      // The client's own failure (no fail2ban server to reach) is not its time limit.
      {"no fail2ban server runs", "DOWN=1 JAIL=1 CLIENT=198.51.100.7", "release\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    EXPECT_EQ(run_prelude(scratch.base, c.vars + "\n" + stub + "qn_f2b_ignore\necho release\nqn_f2b_release\nqn_f2b_release\ncat f2b.log 2>/dev/null\n"), c.want);
  }
  // The server's own rollback ends a window of refused logins: the address stays ignored a while
  // longer (here a second), so that fail2ban's late reading of the window's failures bans nobody.
  Scratch scratch;
  EXPECT_EQ(run_prelude(scratch.base, "JAIL=1 CLIENT=198.51.100.7\n" + stub +
                                          "qn_f2b_later=1\nqn_f2b_ignore\nqn_f2b_release_later\n"
                                          "[ -f run/quarn-ssh-f2b ] || echo taken\ncat f2b.log\n"
                                          "i=0; while [ $i -lt 100 ] && ! grep -q delignoreip f2b.log; do sleep 0.1; i=$((i+1)); done\n"
                                          "cat f2b.log\n"),
            "F2B|added\ntaken\naddignoreip 198.51.100.7\naddignoreip 198.51.100.7\ndelignoreip 198.51.100.7\n");
  // A change armed while the late release waits takes it over, adds nothing of its own, and its
  // release takes the address off; nothing is left for the late one.
  Scratch again;
  EXPECT_EQ(run_prelude(again.base, "JAIL=1 CLIENT=198.51.100.7\n" + stub +
                                        "qn_f2b_later=1\nqn_f2b_ignore\nqn_f2b_release_later\nqn_f2b_ignore\n"
                                        "[ -e run/quarn-ssh-f2b.later ] || echo 'nothing late'\nqn_f2b_release\n"
                                        "ls run | grep f2b; cat f2b.log\n"),
            "F2B|added\nF2B|added\nnothing late\naddignoreip 198.51.100.7\ndelignoreip 198.51.100.7\n");
}

// The paths of the server in a script body as run_prelude moves them.
std::string moved(const std::filesystem::path& base, std::string body) {
  for (const std::string path : {"/etc/ssh", "/run/"})
    for (size_t at = 0; (at = body.find(path, at)) != std::string::npos;) {
      const std::string to = base.string() + (path == "/etc/ssh" ? "/etc" : "/run/");
      body.replace(at, path.size(), to);
      at += to.size();
    }
  return body;
}

// The timer's rollback and the steps that stop it (the disarm, the restore after a refused proof)
// claim it by one rename, which a full /run does not stop: the one that comes second leaves it
// to the first, and a claim that fails for another reason (a stand-in `mv` here) leaves the
// rollback armed, and the rollback then restores.
TEST(SshRollbackClaim, TheTimerAndItsCancelsClaimOneAnother) {
  const auto rollback = rollback_script();
  const auto line_at = rollback.find("if [ \"$1\" != boot ]");
  ASSERT_NE(line_at, std::string::npos);
  // The rollback's own claim, and whether it goes on to restore.
  const std::string timer = "( set -- ; " + rollback.substr(line_at, rollback.find("\n", line_at) - line_at) +
                            "\necho RESTORING )\n";
  const std::string armed = "printf x > etc/quarn-rollback.sh; : > run/quarn-ssh-rollback.armed; "
                            "echo 1 > run/quarn-ssh-rollback.ends\n";
  const std::string failing_mv = "mv() { echo 'mv: cannot rename: Input/output error' >&2; return 1; }\n";
  struct Case {
    std::string what;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"the disarm first: the timer finds it claimed",
       armed + "( " + std::string(kLoginDisarmScript) + ")\n" + timer,
       "DISARMED|1\n"},
      {"the timer first: the disarm waits for its end and says it ran",
       armed + timer + "rm -f etc/quarn-rollback.sh\n( " + std::string(kLoginDisarmScript) + "); echo \"status $?\"\n",
       "RESTORING\nROLLEDBACK|1\nstatus 1\n"},
      {"the timer first: the restore after a refused proof does not restore beside it",
       armed + timer + "rm -f etc/quarn-rollback.sh\n( " + std::string(kLoginRestoreScript) + "); echo \"status $?\"\n",
       "RESTORING\nRESTORED|1\nstatus 0\n"},
      {"a claim that fails otherwise: the disarm says so, the timer still restores",
       armed + failing_mv + "( " + std::string(kLoginDisarmScript) + "); echo \"status $?\"\n" + timer +
           "ls etc run | grep quarn-\n",
       "The automatic rollback could not be claimed (mv: cannot rename: Input/output error), so it stays armed.\n"
       "status 1\nRESTORING\nquarn-rollback.sh\nquarn-ssh-rollback.armed\nquarn-ssh-rollback.ends\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    const auto out = run_prelude(scratch.base, moved(scratch.base, c.body + "ls run | grep quarn-ssh-rollback.cancelled\n"));
    // Busybox has no systemctl: its complaint is no part of the answer.
    std::string kept;
    for (auto line : text::split_lines(out))
      if (line.find("systemctl") == std::string_view::npos) kept += std::string(line) + "\n";
    EXPECT_EQ(kept, c.want);
  }
}

// A step that fails before it changes anything takes back what it made, says why in a sentence of
// its own, and says that nothing changed: a full /run here stands in as a folder where the file
// would go.
TEST(SshRollbackClaim, AStepThatCannotWriteLeavesNothingBehind) {
  struct Case {
    std::string what;
    std::string script;
    std::string blocked;  // made a folder in the scratch /run
    std::string sentence;
  };
  const Case cases[] = {
      {"the login change's arm: sshd -T's record", std::string(kLoginArmScript), "quarn-ssh-before",
       "Could not record what sshd -T shows in /run/quarn-ssh-before: "},
      {"the login change's arm: the verification marker", std::string(kLoginArmScript), "quarn-ssh-verify",
       "Could not write the verification marker /run/quarn-ssh-verify: "},
      {"the login change's arm: the rollback's files", std::string(kLoginArmScript), "quarn-ssh-rollback.armed",
       "Could not write the rollback's files in /run: "},
      {"the port change's add: sshd -T's record", std::string(kPortAddScript), "quarn-ssh-before",
       "Could not record what sshd -T shows in /run/quarn-ssh-before: "},
      {"the port change's add: the verification marker", std::string(kPortAddScript), "quarn-ssh-verify",
       "Could not write the verification marker /run/quarn-ssh-verify: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::filesystem::create_directories(scratch.base / "run" / c.blocked / "x");
    const auto out = run_prelude(
        scratch.base,
        "printf 'Port 22\\n' > etc/sshd_config\nDELAY=120; NONCE=n1; NEW=2222; CLIENT=\n( " +
            moved(scratch.base, c.script) + ") < /dev/null; echo \"status $?\"\nls etc; ls run\n");
    EXPECT_NE(out.find(moved(scratch.base, c.sentence)), std::string::npos) << out;
    EXPECT_NE(out.find("\nUNCHANGED|1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nstatus 1\n"), std::string::npos) << out;
    // Left: the configuration, the backup, the folder that stood in the way, and sshd's own.
    EXPECT_TRUE(out.ends_with("\nquarn-sshd-backup.tar\nsshd_config\nsshd_config.d\n" + c.blocked + "\nsshd\n")) << out;
  }
}

// A fail2ban-client that hangs (on any of its calls) ends the arm within its limit, with a
// sentence, and the arm leaves nothing of the rollback.
// The stand-in `timeout` gives each call 1 s in place of 10.
TEST(SshRollbackArm, AHangingFail2banClientEndsTheStepAndLeavesNothing) {
  const std::string stub =
      "cat > bin/fail2ban-client <<'EOF'\n#!/bin/sh\ncase \"$*\" in\n  \"$HANG\") exec sleep 30;;\n"
      "  'status sshd') exit 0;;\n  'set sshd addignoreip '*|'set sshd delignoreip '*) echo \"$3 $4\" >> f2b.log;;\nesac\nEOF\n"
      "chmod +x bin/fail2ban-client\ntimeout() { shift; command timeout 1 \"$@\"; }\n";
  const std::string late = "fail2ban-client did not answer within 10 s, so fail2ban could not be told to ignore this computer";
  struct Case {
    std::string what;
    std::string script;
    std::string hang;
    std::string end;  // what the step prints last
    std::string log;  // the ignore list's changes
  };
  const Case cases[] = {
      {"the arm: the jail's status", std::string(kLoginArmScript), "status sshd", "UNCHANGED|1", ""},
      {"the arm: the ignore list", std::string(kLoginArmScript), "get sshd ignoreip", "UNCHANGED|1", ""},
      {"the arm: the addition", std::string(kLoginArmScript), "set sshd addignoreip 198.51.100.7", "UNCHANGED|1",
       "delignoreip 198.51.100.7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::ofstream(scratch.base / "rb.txt") << moved(scratch.base, rollback_script());
    const auto out = run_prelude(
        scratch.base, stub + "printf 'Port 22\\n' > etc/sshd_config\nHANG='" + c.hang +
                          "'; export HANG; DELAY=100; NONCE=n1; NEW=2222; CLIENT=198.51.100.7\n( " +
                          moved(scratch.base, c.script) + ") < rb.txt > step.out 2>&1; echo \"status $?\"\n"
                          "grep -c 'did not answer' step.out; tail -n 1 step.out\ncat f2b.log 2>/dev/null\n"
                          "ls etc; ls run; cat etc/sshd_config\n");
    EXPECT_EQ(out, "status 1\n1\n" + c.end + "\n" + c.log +
                       "quarn-sshd-backup.tar\nsshd_config\nsshd_config.d\nsshd\nPort 22\n")
        << out;
  }
  EXPECT_NE(std::string(sshd_flow_prelude()).find(late), std::string::npos);
}

// The login change's arm stopped part-way as a run's stop does it (the processes that carry the
// run's tag, and their children, get the signal; the arm waits on a fail2ban-client that hangs):
// a TERM lets it take back all it made, a KILL leaves the whole rollback, whose waiter neither
// carries the tag nor is the arm's child, so the stop does not end it; the flow's clean-up then
// takes it back.
TEST(SshRollbackArm, AnArmStoppedPartWayLeavesAWholeRollbackOrNothing) {
  const std::string stub =
      "cat > bin/fail2ban-client <<'EOF'\n#!/bin/sh\ncase \"$*\" in\n  'status sshd') exit 0;;\n"
      "  'get sshd ignoreip') echo $$ > f2b.pid; exec sleep 30;;\nesac\nEOF\nchmod +x bin/fail2ban-client\n";
  // tree_stop's rule: the process carries the tag, or its parent is one of the run's.
  const std::string stop =
      "ours() { tr '\\0' '\\n' < /proc/$1/environ 2>/dev/null | grep -qx \"QUARN_RUN_TAG=$T\"; }\n"
      "parent() { sed 's/^.*) //' /proc/$1/stat 2>/dev/null | cut -d' ' -f2; }\n"      // Ended and not reaped counts as gone: this machine's init may leave it a zombie.
      "lives() { i=0; while [ $i -lt 10 ]; do s=$(sed 's/^.*) //' /proc/$1/stat 2>/dev/null | cut -c1); "
      "[ -n \"$s\" ] && [ \"$s\" != Z ] || return 1; sleep 0.1; i=$((i+1)); done; }\n"
      "w=$(cat run/quarn-ssh-rollback.pid)\n"
      "if ours \"$w\" || [ \"$(parent \"$w\")\" = \"$a\" ]; then echo WAITER_STOPPED; kill -9 \"$w\"; fi\n"
      "kill -$SIG \"$a\" \"$(cat f2b.pid)\"; { wait \"$a\"; } 2>/dev/null\n";
  struct Case {
    std::string signal;
    std::string left;  // what is left in /etc/ssh and /run, and whether the waiter lives
  };
  const Case cases[] = {
      {"TERM", "quarn-sshd-backup.tar\nsshd_config\nsshd_config.d\nsshd\ngone\n"},
      {"KILL",
       "quarn-rollback.d\nquarn-rollback.sh\nquarn-sshd-backup.tar\nsshd_config\nsshd_config.d\n"
       "quarn-ssh-before\nquarn-ssh-rollback.armed\nquarn-ssh-rollback.ends\nquarn-ssh-rollback.pid\n"
       "quarn-ssh-rollback.pid.start\nquarn-ssh-verify\nsshd\nlives\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    Scratch scratch;
    std::ofstream(scratch.base / "rb.txt") << moved(scratch.base, rollback_script());
    const auto out = run_prelude(
        scratch.base,
        stub + "printf 'Port 22\\n' > etc/sshd_config\nDELAY=100; NONCE=n1; CLIENT=198.51.100.7; SIG=" + c.signal +
            "\nT=t$$; export QUARN_RUN_TAG=$T\n( " + moved(scratch.base, std::string(kLoginArmScript)) +
            ") < rb.txt > arm.out 2>&1 &\na=$!\n"
            "i=0; while [ ! -s f2b.pid ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n" + stop +
            "unset QUARN_RUN_TAG\nls etc; ls run\n"
            "w=$(cat run/quarn-ssh-rollback.pid 2>/dev/null) && lives \"$w\" && echo lives || echo gone\n"
            "grep -c UNCHANGED arm.out\n"
            "( " + moved(scratch.base, std::string(kLoginArmCleanupScript)) + ")\nls etc; ls run\n"
            "[ -n \"$w\" ] && lives \"$w\" && { kill \"$w\"; echo STILL; }\n"
            // What the waiter started (BusyBox here has no pkill).
            "[ -n \"$w\" ] && /usr/bin/pkill -s \"$w\"; true\n");
    EXPECT_EQ(out.find("WAITER_STOPPED"), std::string::npos) << out;
    EXPECT_TRUE(out.starts_with(c.left + (c.signal == "TERM" ? "1\n" : "0\n"))) << out;
    // Whatever was left, the clean-up leaves nothing but the backup.
    EXPECT_TRUE(out.ends_with("UNCHANGED|1\nquarn-sshd-backup.tar\nsshd_config\nsshd_config.d\nsshd\n")) << out;
  }
}

// The rollback puts back the copy its arm unpacked, by renames: with nothing new to be written (no
// tar, mktemp, cp or mkdir works) it still restores, and leaves nothing. One that cannot finish
// keeps its script and copy for the next boot, and holds every SSH change off until then.
TEST(SshRollbackArm, TheRestoreNeedsNoNewSpaceAndOneThatFailsWaitsForTheBoot) {
  const std::string full =
      "tar() { echo 'tar: No space left on device' >&2; return 1; }\n"
      "mktemp() { echo 'mktemp: No space left on device' >&2; return 1; }\n"
      "cp() { echo 'cp: No space left on device' >&2; return 1; }\n"
      "mkdir() { echo 'mkdir: No space left on device' >&2; return 1; }\nservice() { echo \"reload $*\"; }\n";
  const std::string stuck = "mv() { case \"$*\" in *sshd_config*) echo 'mv: Read-only file system' >&2; return 1;; esac; command mv \"$@\"; }\n";
  Scratch scratch;
  std::ofstream(scratch.base / "rb.txt") << moved(scratch.base, rollback_script());
  const std::string arm =
      "printf 'Port 22\\nPermitRootLogin yes\\n' > etc/sshd_config\nDELAY=100; NONCE=n1; CLIENT=\n( " +
      moved(scratch.base, std::string(kLoginArmScript)) + ") < rb.txt >/dev/null 2>&1\n"
      "w=$(cat run/quarn-ssh-rollback.pid); kill \"$w\"; /usr/bin/pkill -s \"$w\"\n"
      "mkdir -p etc/sshd_config.d; echo 'PermitRootLogin no' > etc/sshd_config.d/00-quarn.conf\n";
  const std::string show = "echo \"status $?\"\nls etc; ls run\ncat etc/sshd_config; ls etc/sshd_config.d\n";
  auto out = run_prelude(scratch.base, arm + full + "( set --; . etc/quarn-rollback.sh ) 2>&1\n" + show);
  EXPECT_EQ(out,
            "reload ssh reload\nstatus 0\nquarn-sshd-backup.tar\nsshd_config\nsshd_config.d\nsshd\n"
            "Port 22\nPermitRootLogin yes\n")
      << out;

  out = run_prelude(scratch.base, arm + full + stuck + "( set --; . etc/quarn-rollback.sh ) 2>&1\n" + show +
                                      "qn_pending\nunset -f mv tar mktemp cp mkdir\n( set -- boot; . etc/quarn-rollback.sh ) 2>&1\n" + show);
  EXPECT_TRUE(out.starts_with(
      "mv: Read-only file system\n"
      "The automatic rollback could not put the previous sshd configuration back from " +
      (scratch.base / "etc/quarn-rollback.d").string() +
      "; it tries again when the server restarts.\nstatus 1\n"
      "quarn-rollback.d\nquarn-rollback.sh\nquarn-sshd-backup.tar\nsshd_config\nsshd_config.d\n"))
      << out;
  EXPECT_NE(out.find("\nAn automatic rollback of an earlier SSH change could not finish putting the previous sshd "
                     "configuration back (its reason is in the system journal), and tries again when the server "
                     "restarts."),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("status 0\nquarn-sshd-backup.tar\nsshd_config\nsshd_config.d\nsshd\nPort 22\nPermitRootLogin yes\n"))
      << out;
}

TEST(SshFlowFrame, MarkersNonceAndResult) {
  EXPECT_EQ(marker_fields("x\nCUR|22 2222 \nCUR|9\n", "CUR"), (std::vector<std::string>{"22 2222 "}));
  EXPECT_FALSE(marker_fields("CUR\n", "CUR"));
  const auto nonce = new_nonce();
  EXPECT_EQ(nonce.size(), 36u);
  EXPECT_EQ(nonce[14], '4');
  EXPECT_NE(nonce, new_nonce());
  EXPECT_EQ(to_json(FlowResult{false, "x", {}}).dump(), R"({"ok":false,"summary":"x","newPort":null})");
  // The rollback the timer runs restores and removes itself, and the login change's hold on the
  // server with it; the timer keeps to the second.
  for (const auto change : {changes::kSshLoginChange, changes::kSshPortChange})
    EXPECT_TRUE(rollback_script(change).ends_with(
        "qn_f2b_release_later\nrm -f /run/quarn-ssh-rollback.started /run/quarn-ssh-rollback.pid "
        "/run/quarn-ssh-rollback.pid.start /run/quarn-ssh-rollback.ends /etc/ssh/quarn-rollback.sh /run/quarn-ssh-verify "
        "/run/quarn-ssh-before\nrm -rf \"$S\"\nqn_unhook\n" + changes::change_release_of(change)))
        << change;
  EXPECT_NE(sshd_flow_prelude().find("--timer-property=AccuracySec=1s"), std::string::npos);
}

// A restart before the login change is proved or undone takes its timer: the arm puts a boot hook
// in place that runs the rollback script before sshd starts (files only, no reload), and every
// end of the change (disarm, restore, the rollback itself) takes the hook away again.
class SshRollbackBootHook : public test::ScratchServer {};

TEST_F(SshRollbackBootHook, TheArmHooksTheBootAndEveryEndUnhooksIt) {
  const std::string prelude(sshd_flow_prelude());
  const auto from = prelude.find("qn_hook() {");
  const auto to = prelude.find("qn_arm() {");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const auto hooks = std::string(changes::kBootHook) + prelude.substr(from, to - from);
  // systemd counts as running when its folder exists.
  EXPECT_EQ(run("mkdir -p \"$b/no-systemd\"\n" + hooks + "qn_hook\n"), "0:");
  std::ifstream unit(base_ / "systemd/quarn-ssh-rollback-boot.service");
  const std::string text((std::istreambuf_iterator<char>(unit)), {});
  EXPECT_NE(text.find("Before=ssh.service sshd.service ssh.socket sshd.socket\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=/bin/sh " + (base_ / "ssh-rollback.sh").string() + " boot\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ConditionPathExists=" + (base_ / "ssh-rollback.sh").string() + "\n"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::is_symlink(base_ / "systemd/multi-user.target.wants/quarn-ssh-rollback-boot.service"));
  EXPECT_EQ(run(hooks + "qn_unhook\n"), "0:");
  EXPECT_FALSE(exists("systemd/quarn-ssh-rollback-boot.service"));
  EXPECT_FALSE(std::filesystem::is_symlink(base_ / "systemd/multi-user.target.wants/quarn-ssh-rollback-boot.service"));

  // Without systemd: the OpenRC service of that name, which servers armed by an older Quarn have.
  const std::string rc = "rm -rf \"$b/no-systemd\"; mkdir -p \"$b/bin\"\nprintf '#!/bin/sh\\necho \"rc-update $*\" >> %s/rc.log\\n' \"$b\" > \"$b/bin/rc-update\"\n"
    "chmod 755 \"$b/bin/rc-update\"; PATH=\"$b/bin:$PATH\"\n";
  EXPECT_EQ(run(rc + hooks + "qn_hook\ncat \"$b/rc.log\"\n"), "0:rc-update add quarn-ssh-rollback default\n");
  std::ifstream service(base_ / "initd/quarn-ssh-rollback");
  const std::string script((std::istreambuf_iterator<char>(service)), {});
  const auto rollback = (base_ / "ssh-rollback.sh").string();
  EXPECT_NE(script.find("\ndepend() { after localmount; before sshd ssh; }\nstart() { [ ! -f " + rollback +
                        " ] || /bin/sh " + rollback + " boot; }\n"),
            std::string::npos)
      << script;
  EXPECT_EQ(run(rc + hooks + "qn_unhook\ncat \"$b/rc.log\"\n"),
            "0:rc-update add quarn-ssh-rollback default\nrc-update del quarn-ssh-rollback default\n");
  EXPECT_FALSE(exists("initd/quarn-ssh-rollback"));

  for (const auto arm : {kLoginArmScript, kPortAddScript})
    EXPECT_NE(std::string(arm).find("\nqn_arm || "), std::string::npos) << arm;
  EXPECT_NE(prelude.find("qn_hook 2>&1) || {"), std::string::npos);
  for (const auto end : {kLoginDisarmScript, kLoginRestoreScript, kPortRestoreScript, kPortAddStoppedScript})
    EXPECT_NE(std::string(end).find("\nqn_disarm\n"), std::string::npos) << end;
  EXPECT_NE(prelude.find("qn_disarm() {"), std::string::npos);
  EXPECT_LT(prelude.find("qn_unhook\n}", prelude.find("qn_disarm() {")), prelude.find("qn_rollback_ended() {"));
  // At boot the backup goes back without a reload: sshd's start waits on this script.
  EXPECT_NE(rollback_script().find("if [ \"$1\" = boot ]; then qn_put_staged; else qn_put_staged && qn_apply; fi || {\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quarn::quick
