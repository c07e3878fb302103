// The guarded SSH changes against a scripted server: which step scripts run in which order,
// what each step and the result say, the proof's three attempts and the undo on failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/modules/firewall/rollback_scripts.hpp"
#include "core/modules/quick/frame.hpp"
#include "core/modules/quick/ssh_flows.hpp"
#include "core/modules/quick/sshd_scripts.hpp"

namespace quarn::quick {
namespace {

// A server that answers each step script by its name; the logins by a list of answers.
struct FakeServer {
  std::map<std::string, ssh::ExecOutput> answers;  // by script name
  std::vector<ssh::ExecOutput> logins;              // the last one repeats
  std::vector<std::string> ran;                     // script names, in order, with their vars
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
        {kPortRestoreScript, "port-restore"}};
    for (const auto& [text, name] : names)
      if (script == text) return name;
    return "?";
  }

  FlowEnv env() {
    FlowEnv e;
    e.run_step = [this](std::string vars, std::string script, std::optional<std::string>) -> runtime::Task<ssh::ExecOutput> {
      const auto name = name_of(script);
      ran.push_back(name + (vars.empty() ? "" : " " + vars));
      auto found = answers.find(name);
      co_return found != answers.end() ? found->second : ssh::ExecOutput{"", "", 0};
    };
    e.run_plain = [this](std::string) -> runtime::Task<ssh::ExecOutput> {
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
           {key_server(), true, "yes", ssh::SudoMode::unavailable, std::string(kNeedsRoot)},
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
                          "count", "login 22 key-only",
                          "arm DELAY=120; NONCE=0a1b2c3d-0000-4000-8000-000000000001",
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
  // The write step fails: the timer is disarmed.
  FakeServer write_fails;
  write_fails.answers["arm"] = {"ARMED|120\n", "", 0};
  write_fails.answers["write"] = {"The settings did not take effect (another configuration file overrides them: password=yes root=yes). Previous configuration restored.\n", "", 1};
  write_fails.logins = {kWithNonce};
  auto result = login(write_fails, key_server(), true, "no");
  EXPECT_EQ(result.summary, "Step 3 failed. The previous configuration is in place.");
  EXPECT_EQ(write_fails.ran.back(), "disarm");
  EXPECT_NE(write_fails.emitted.back()[2].detail.find("password=yes root=yes"), std::string::npos);

  // The new login is refused three times: the restore runs through this session.
  FakeServer refused;
  refused.answers["arm"] = {"ARMED|120\n", "", 0};
  refused.answers["write"] = {"APPLIED|yes|no\n", "", 0};
  refused.logins = {{"", "first", -1}, {"", "second", -1}, {"", "third", -1}};
  result = login(refused, key_server(), true, "no");
  EXPECT_EQ(result.summary, "Step 4 failed: a new login was refused, so the change was undone. The previous configuration is active again.");
  EXPECT_EQ(refused.emitted.back()[3].detail, "third");
  EXPECT_EQ(refused.ran.back(), "restore");
  EXPECT_EQ(refused.slept, 4.0);

  // Another machine answers: one attempt, then the restore, which fails too.
  FakeServer impostor;
  impostor.answers["arm"] = {"ARMED|120\n", "", 0};
  impostor.answers["write"] = {"APPLIED|yes|no\n", "", 0};
  impostor.answers["restore"] = {"", "boom", 1};
  impostor.logins = {{"\nQUARN_OK\n", "", 0}};
  result = login(impostor, key_server(), true, "no");
  EXPECT_EQ(impostor.login_count, 1);
  EXPECT_EQ(impostor.emitted.back()[3].detail,
            "Something answered on 203.0.113.5:22 and accepted the login, but it is not this server (another machine or a port forward to a different host).");
  EXPECT_NE(result.summary.find("Restoring through this session failed (boom); the server will restore itself within 120 seconds."), std::string::npos);

  // The arm step without its marker.
  FakeServer unarmed;
  unarmed.logins = {kWithNonce};
  EXPECT_EQ(login(unarmed, key_server(), true, "no").summary, "Step 2 failed. Nothing was changed.");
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
  EXPECT_EQ(fake.ran.back(), "close OLDS='22'");

  // The new port is dropped on the way: the old configuration and the new port's rule go back.
  FakeServer dropped;
  dropped.answers["check"] = {"CUR|22 \n", "", 0};
  dropped.answers["open"] = {"FW|ufw\n", "", 0};
  dropped.logins = {kRefused};
  outcome = port(dropped, 2222);
  EXPECT_FALSE(outcome.result.ok);
  EXPECT_FALSE(outcome.result.new_port);
  EXPECT_EQ(dropped.emitted.back()[2].detail, "Allowed 2222/tcp in ufw");
  EXPECT_EQ(dropped.emitted.back()[4].detail, "Could not log in to 203.0.113.5 on port 2222: Connection refused");
  EXPECT_EQ(outcome.result.summary,
            "Step 5 failed, so the old port was kept. If a cloud firewall or security group sits in front of the server, allow port 2222 there first. "
            "The previous sshd configuration was restored; the server still listens on its old port.");
  const std::vector<std::string> tail(dropped.ran.end() - 2, dropped.ran.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"port-restore NEW=2222; NONCE=0a1b2c3d-0000-4000-8000-000000000001", "close OLDS='2222'"}));

  // A port in use: step 1 refuses with the script's words and nothing else runs.
  FakeServer busy;
  busy.answers["check"] = {"Port 80 is already in use:\nLISTEN 0 511 0.0.0.0:80\n", "", 2};
  outcome = port(busy, 80);
  EXPECT_EQ(outcome.result.summary, "Step 1 failed. Nothing was changed.");
  EXPECT_EQ(busy.ran.size(), 1u);
  EXPECT_EQ(busy.emitted.back()[0].detail, "Port 80 is already in use:\nLISTEN 0 511 0.0.0.0:80");
}

// A second change while an earlier one's rollback is armed on the server would be undone by it,
// and its backup would replace the one that rollback restores: both flows refuse first.
TEST(SshFlows, RefusedWhileAnEarlierRollbackIsPending) {
  EXPECT_TRUE(std::string(kLoginArmScript).starts_with("umask 077\nif qn_pending; then exit 1; fi\ncat > /etc/ssh/quarn-rollback.sh"));
  const std::string check(kPortCheckScript);
  EXPECT_TRUE(check.starts_with(firewall::rollback_pending_check() + "if qn_pending; then exit 2; fi\n")) << check;

  FakeServer firewall_pending;
  firewall_pending.answers["check"] = {"QUARN_ROLLBACK_BUSY|ab12|42\n", "", 3};
  const auto outcome = port(firewall_pending, 2222);
  EXPECT_EQ(outcome.result.summary, "Step 1 failed. Nothing was changed.");
  EXPECT_EQ(firewall_pending.ran.size(), 1u);
  EXPECT_EQ(firewall_pending.emitted.back()[0].detail, firewall::rollback_pending_text(42));

  // qn_pending itself, on scratch paths, with a process standing in for the timer's waiter.
  const std::string prelude(kSshdFlowPrelude);
  const auto from = prelude.find("qn_pending() {");
  std::string fn = prelude.substr(from, prelude.find("\n}\n", from) + 3 - from);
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
      {"armed, the waiter counts down", "touch rollback.sh; sleep 30 & echo $! > rb.pid; echo $(( $(date +%s) + 100 )) > rb.ends",
       "An automatic rollback of an earlier SSH change is pending on this server: it restores the previous sshd configuration in "},
      {"restoring now", "touch rollback.sh; sleep 30 & echo $! > rb.pid; date +%s > rb.ends",
       "An automatic rollback of an earlier SSH change is restoring the previous sshd configuration on this server now. Try again in a few seconds.\n"},
      {"a script left without a timer", "touch rollback.sh; sh -c 'exit 0' & p=$!; wait $p; echo $p > rb.pid", "free\n"},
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

TEST(SshFlowFrame, MarkersNonceAndResult) {
  EXPECT_EQ(marker_fields("x\nCUR|22 2222 \nCUR|9\n", "CUR"), (std::vector<std::string>{"22 2222 "}));
  EXPECT_FALSE(marker_fields("CUR\n", "CUR"));
  const auto nonce = new_nonce();
  EXPECT_EQ(nonce.size(), 36u);
  EXPECT_EQ(nonce[14], '4');
  EXPECT_NE(nonce, new_nonce());
  EXPECT_EQ(to_json(FlowResult{false, "x", {}}).dump(), R"({"ok":false,"summary":"x","newPort":null})");
  // The rollback the timer runs restores and removes itself; the timer keeps to the second.
  EXPECT_TRUE(rollback_script().ends_with("qn_restore && qn_apply\nrm -f /etc/ssh/quarn-rollback.sh /run/quarn-ssh-rollback.pid /run/quarn-ssh-rollback.ends /run/quarn-ssh-verify\n"));
  EXPECT_NE(std::string(kLoginArmScript).find("--timer-property=AccuracySec=1s"), std::string::npos);
}

}  // namespace
}  // namespace quarn::quick
