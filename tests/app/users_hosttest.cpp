// The users commands on the isolated test host, through the dispatcher as the page calls them:
// the overview and the reports, creating an account, every typed change, and the sudo rules
// that the application writes. The host's own state is checked over a separate root login.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "core/secrets/credential_store.hpp"
#include "core/secrets/memory_store.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/session_manager.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/support/test_env.hpp"

// A namespace of this file's own: its helpers share names with other host tests' helpers.
namespace quarn::users_host {
namespace {

using nlohmann::json;
using ssh::shell_single_quote;

// Answers what the command wrote to standard output. The exit status is dropped and a failed start
// gives an empty text, so callers judge by the output and add 2>&1 where they need the errors.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Cuts line breaks and spaces from the end alone; those at the start or in the middle stay, so
// outputs of several lines can still be compared.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// BatchMode makes ssh fail rather than ask, and strict checking means that the host's key must
// already be in the known hosts file. The low log level matters because on_host mixes the error
// stream into its answer. password_login looks for the exact text "BatchMode=yes" in here, so keep
// it when changing the options.
std::string ssh_options() {
  return "-o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o "
         "UserKnownHostsFile=" +
         test::require_env("QUARN_TESTHOST_KNOWN_HOSTS") +
         " -o ConnectTimeout=10 -o LogLevel=ERROR -p " + test::require_env("QUARN_TESTHOST_SSH_PORT");
}

// Runs a command on the host as `user`, by key (the test login key unless another is given).
std::string on_host(const std::string& user, const std::string& command, std::string key = "") {
  if (key.empty()) key = test::require_env("QUARN_TESTHOST_KEY");
  // Quoted once for the local shell, so the command arrives whole and the host's shell expands its
  // tildes, variables and pipes. With the error stream merged, a refused login answers ssh's error
  // text and so cannot equal the expected output.
  return run("ssh " + ssh_options() + " -i " + key + " " + user + "@" +
             test::require_env("QUARN_TESTHOST_SSH_HOST") + " " + shell_single_quote(command) +
             " 2>&1");
}

std::string as_root(const std::string& command) { return on_host("root", command); }

// Logs in with a password through an askpass helper that reads it from the environment.
bool password_login(const std::string& user, const std::string& password, const std::string& dir) {
  // The helper script is written anew on each call and prints the variable that is set below.
  const std::string askpass = dir + "/askpass";
  {
    // The block closes the file before ssh runs it: a script that is still open for writing cannot
    // be executed.
    std::ofstream out(askpass);
    out << "#!/bin/sh\nprintf '%s\\n' \"$QUARN_TEST_ASKPASS\"\n";
  }
  std::system(("chmod 700 " + askpass).c_str());
  // Through the environment the password needs no quoting in the command line. The variable stays
  // set in this process until the next call replaces it.
  setenv("QUARN_TEST_ASKPASS", password.c_str(), 1);
  std::string options = ssh_options();
  // "BatchMode=yes" is 13 characters long. Batch mode would switch off password questions
  // altogether.
  options.replace(options.find("BatchMode=yes"), 13, "BatchMode=no");
  // Key logins are switched off, so a success can come from the password alone. One prompt means
  // one attempt per call, and the counts of failed logins in OverviewAndReports rely on that.
  const auto out = run("SSH_ASKPASS=" + askpass + " SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ssh " +
                       options +
                       " -o PubkeyAuthentication=no -o PreferredAuthentications=password -o "
                       "NumberOfPasswordPrompts=1 " +
                       user + "@" + test::require_env("QUARN_TESTHOST_SSH_HOST") +
                       " 'echo LOGIN-OK' </dev/null 2>&1");
  // The marker is printed by the host after the login, so it is the proof; the exit status is not
  // looked at.
  return out.find("LOGIN-OK") != std::string::npos;
}

// The tests create accounts, rules and sessions on the host, so each one starts from a reset and
// does not depend on what ran before it.
void reset_host() {
  const auto command = test::require_env("QUARN_SOURCE_DIR") + "/tools/testhost/reset " +
                       test::require_env("QUARN_TEST_ENV_DIR") + " --image >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// All the entries use the same host and key; the user is what sets their rights apart. The id is
// also the name under which the commands address the server.
store::Server login(const std::string& id, const std::string& user) {
  store::Server server;
  server.id = id;
  server.name = id;
  server.host = test::require_env("QUARN_TESTHOST_SSH_HOST");
  server.port = static_cast<std::uint16_t>(std::stoi(test::require_env("QUARN_TESTHOST_SSH_PORT")));
  server.username = user;
  server.auth_method = store::AuthMethod::PrivateKey;
  server.key_path = test::require_env("QUARN_TESTHOST_KEY");
  return server;
}

// Before each test the host is reset and a new application harness is built. Commands go through
// call, which matches a reply to its request by id; load and change build on it for reading the
// overview and for making one change.
class UsersHost : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_host();
    auto store = std::make_shared<secrets::MemoryStore>();
    // The password is stored for the server with the id "sudo" alone. The other logins must manage
    // without one.
    ASSERT_TRUE(secrets::secret_set_kind(*store, secrets::SecretKind::sudo, "sudo",
                                         test::require_env("QUARN_TESTHOST_PASSWORD")));
    // Four levels of rights: root itself, sudo without a password, sudo with the stored password,
    // and no sudo at all.
    harness = std::make_unique<test::Harness>(
        dir.path(), store::AppSettings{},
        std::vector<store::Server>{login("root", "root"), login("nopw", "quarn-nopw"),
                                   login("sudo", "quarn-sudo"), login("nosudo", "quarn-nosudo")});
    // Works on the same store that holds the sudo password, and must be in place before the first
    // command opens a session.
    harness->services.app_state->sessions = std::make_shared<ssh::SessionManager>(store, 20);
  }

  // Each request gets a fresh id. A missing reply fails the test after 120 seconds but is turned
  // into a failed reply, so the caller can go on without testing for an absent value.
  test::RecordingFrontEnd::Reply call(const std::string& command, json args) {
    const auto id = ++next_id;
    EXPECT_TRUE(harness->dispatch(id, command, std::move(args)));
    auto reply = harness->front_end.wait_reply(id, std::chrono::seconds(120));
    EXPECT_TRUE(reply) << command << " did not answer";
    return reply ? *reply : test::RecordingFrontEnd::Reply{id, false, json("no answer"), ""};
  }

  // The answer text of a change (success sentence or refusal), with its outcome.
  std::pair<bool, std::string> change(const std::string& server, json change) {
    auto reply = call("users_change", {{"id", server}, {"change", std::move(change)}});
    // A value that is not a text is written out as JSON, so an unexpected answer still shows in
    // the failure message.
    return {reply.ok, reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump()};
  }

  json load(const std::string& server) {
    auto reply = call("users_load", {{"id", server}});
    EXPECT_TRUE(reply.ok) << reply.value;
    return reply.value;
  }

  // Points into the overview it was given, so that value must be kept in a variable while the
  // pointer is used. Null means the account is not listed.
  static const json* account(const json& loaded, const std::string& name) {
    for (const auto& a : loaded["directory"]["users"])
      if (a["name"] == name) return &a;
    return nullptr;
  }

  test::TempDir dir;
  std::unique_ptr<test::Harness> harness;
  std::uint64_t next_id = 0;
};

TEST_F(UsersHost, OverviewAndReports) {
  auto root = load("root");
  EXPECT_EQ(root["me"]["user"], "root");
  EXPECT_FALSE(root["me"]["sessionId"].get<std::string>().empty()) << root["me"];
  const auto* r = account(root, "root");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["adminVia"], json::array({"root account (UID 0)"}));
  // quarn-nopw and quarn-sudo are both administrators. What separates them is nopasswd, the mark
  // of a rule that asks for no password.
  const auto* nopw = account(root, "quarn-nopw");
  ASSERT_TRUE(nopw);
  EXPECT_TRUE((*nopw)["isAdmin"].get<bool>());
  EXPECT_TRUE((*nopw)["nopasswd"].get<bool>());
  EXPECT_EQ((*nopw)["adminVia"], json::array({"a sudoers rule for this user"}));
  const auto* sudo = account(root, "quarn-sudo");
  ASSERT_TRUE(sudo);
  EXPECT_TRUE((*sudo)["isAdmin"].get<bool>());
  EXPECT_FALSE((*sudo)["nopasswd"].get<bool>());
  // The expected count comes from the host: lines of the key file whose first visible character is
  // not "#", so blank lines and comments are left out. The tilde is expanded by the host's shell.
  for (const char* user : {"root", "quarn-key", "quarn-nopw"})
    EXPECT_EQ((*account(root, user))["keyCount"].get<int>(),
              std::stoi(as_root("grep -cE '^[[:space:]]*[^#[:space:]]' ~" + std::string(user) +
                                "/.ssh/authorized_keys")))
        << user;

  // Read through sudo, with or without a password, the overview must list as many users as root
  // sees.
  auto as_nopw = load("nopw");
  EXPECT_EQ(as_nopw["me"]["user"], "quarn-nopw");
  EXPECT_EQ(as_nopw["directory"]["users"].size(), root["directory"]["users"].size());
  auto as_sudo = load("sudo");
  EXPECT_EQ(as_sudo["me"]["user"], "quarn-sudo");
  // Without sudo the overview is refused as a whole, and the message has to mention sudo.
  auto refused = call("users_load", {{"id", "nosudo"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("sudo"), std::string::npos) << refused.value;

  auto sudoers = call("users_sudo", {{"id", "root"}});
  ASSERT_TRUE(sudoers.ok) << sudoers.value;
  EXPECT_NE(sudoers.value["check"].get<std::string>().find("parsed OK"), std::string::npos);
  EXPECT_EQ(sudoers.value["files"][0]["path"], "/etc/sudoers");
  // Stays false when the file is not listed at all, so the check below covers both its presence
  // and its mark.
  bool managed = false;
  for (const auto& f : sudoers.value["files"])
    if (f["name"] == "quarn-test") managed = f["managedByQuarn"].get<bool>();
  EXPECT_TRUE(managed);

  // One user reads another's key file, which works here through sudo with the stored password.
  auto keys = call("users_keys", {{"id", "sudo"}, {"user", "quarn-key"}});
  ASSERT_TRUE(keys.ok) << keys.value;
  ASSERT_EQ(keys.value["keys"].size(), 1u);
  // The second field of ssh-keygen's listing is the fingerprint. The file holds a single key, so
  // the output is a single value.
  const auto fingerprint =
      trimmed(as_root("ssh-keygen -lf ~quarn-key/.ssh/authorized_keys | cut -d' ' -f2"));
  EXPECT_EQ(keys.value["keys"][0]["fingerprint"], fingerprint);
  // The quote in the name would break a command that did not quote it. The unknown user has no
  // home folder, so the path is "/.ssh/authorized_keys" with nothing before it, and the answer is
  // still a success.
  auto missing = call("users_keys", {{"id", "root"}, {"user", "no'body"}});
  ASSERT_TRUE(missing.ok) << missing.value;
  EXPECT_EQ(missing.value["file"], "/.ssh/authorized_keys");

  // quarn-pw's processes before: its user manager, which lingers from boot.
  const int processes_before = call("users_process_count", {{"id", "root"}, {"user", "quarn-pw"}}).value.get<int>();
  // The shell ends at once and leaves its three sleeps behind, hence the difference of 3. Their
  // output is redirected because ssh would otherwise wait for them to close it.
  as_root("runuser -u quarn-pw -- sh -c 'sleep 300 & sleep 300 & sleep 300 &' >/dev/null 2>&1");
  auto count = call("users_process_count", {{"id", "root"}, {"user", "quarn-pw"}});
  EXPECT_EQ(count.value, processes_before + 3);
  EXPECT_EQ(call("users_process_count", {{"id", "root"}, {"user", "no such"}}).value, 0);

  // A second login with a terminal, held open while the sessions are read.
  const std::string second = "ssh " + ssh_options() + " -tt -i " +
                             test::require_env("QUARN_TESTHOST_KEY") + " quarn-key@" +
                             test::require_env("QUARN_TESTHOST_SSH_HOST") +
                             " 'sleep 60' >/dev/null 2>&1 & echo $!";
  const auto second_pid = trimmed(run(second));
  // quarn-key may also have sessions without a terminal (its user manager's): the login is the
  // one on a terminal.
  json sessions;
  bool own = false, other = false;
  std::string other_tty;
  // The login needs a moment to appear. Every try is a full request to the host, and the loop ends
  // with the first that shows it.
  for (int i = 0; i < 50 && !other; ++i) {
    auto reply = call("users_sessions", {{"id", "root"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    sessions = reply.value;
    for (const auto& s : sessions["sessions"]) {
      // Kept true once seen: the connection's own session has to appear in at least one of the
      // answers.
      own = own || s["sessionId"] == root["me"]["sessionId"];
      if (s["user"] == "quarn-key" && !s["tty"].get<std::string>().empty()) {
        other = true;
        other_tty = s["tty"];
      }
    }
  }
  EXPECT_TRUE(own) << sessions;
  EXPECT_TRUE(other) << sessions;
  EXPECT_FALSE(sessions["historyNote"].get<std::string>().empty());
  // The history names its users whole (last -w), not by their first 8 characters ("quarn-ke").
  bool whole_name = false;
  for (const auto& h : sessions["history"]) whole_name = whole_name || h["user"] == "quarn-key";
  EXPECT_TRUE(whole_name) << sessions["history"];
  // The empty session id leaves the terminal as the only thing that identifies the session to end.
  auto ended = change("root", {{"kind", "endSession"}, {"sessionId", ""}, {"tty", other_tty}});
  EXPECT_TRUE(ended.first) << ended.second;
  EXPECT_EQ(ended.second, "Session ended on " + other_tty);
  EXPECT_EQ(trimmed(as_root("who -u | grep -c " + other_tty + " || true")), "0");
  // Ends the local ssh client if it is still there; the message for one that has already gone is
  // hidden.
  run("kill " + second_pid + " 2>/dev/null");

  // A login without a terminal is known to logind only: it ends through its session id. The
  // app's own pooled logins of quarn-nosudo are sessions too: only a new one is this login.
  std::set<std::string> before;
  {
    // The ids that exist before the login. A session of this user that is not in the set is the
    // new one.
    auto reply = call("users_sessions", {{"id", "root"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    for (const auto& s : reply.value["sessions"])
      if (s["user"] == "quarn-nosudo") before.insert(s["sessionId"].get<std::string>());
  }
  const std::string third = "ssh " + ssh_options() + " -i " + test::require_env("QUARN_TESTHOST_KEY") +
                            " quarn-nosudo@" + test::require_env("QUARN_TESTHOST_SSH_HOST") +
                            " 'sleep 120' >/dev/null 2>&1 & echo $!";
  const auto third_pid = trimmed(run(third));
  std::string third_id;
  for (int i = 0; i < 50 && third_id.empty(); ++i) {
    auto reply = call("users_sessions", {{"id", "root"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    for (const auto& s : reply.value["sessions"])
      if (s["user"] == "quarn-nosudo" && !before.contains(s["sessionId"].get<std::string>())) {
        EXPECT_EQ(s["tty"], "") << s;
        third_id = s["sessionId"];
      }
  }
  ASSERT_FALSE(third_id.empty()) << "no logind session of quarn-nosudo";
  auto by_id = change("root", {{"kind", "endSession"}, {"sessionId", third_id}, {"tty", ""}});
  EXPECT_TRUE(by_id.first) << by_id.second;
  EXPECT_EQ(by_id.second, "Session ended");
  // The login's command ends on the host, and logind no longer counts the session as open.
  std::string left = "1";
  // At most 100 rounds with pauses of 200 milliseconds, so about 20 seconds plus the time of the
  // checks. The process may outlive the answer for a moment.
  for (int i = 0; i < 100 && left != "0"; ++i) {
    left = trimmed(as_root("pgrep -c -u quarn-nosudo -x sleep || true"));
    if (left != "0") std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(left, "0") << "the terminal-less login still runs";
  std::string state;
  for (int i = 0; i < 100; ++i) {
    // For a session it no longer knows, loginctl prints nothing on standard output, so an empty
    // state means that the session is gone.
    state = trimmed(as_root("loginctl show-session " + third_id + " -p State --value 2>/dev/null || true"));
    if (state.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(state, "") << "session " << third_id;
  run("kill " + third_pid + " 2>/dev/null");

  // Two bad passwords and one unknown user from this side of the link, and a banned address.
  password_login("quarn-pw", "not-the-password", dir.path());
  password_login("quarn-pw", "not-the-password", dir.path());
  password_login("nosuchuser", "not-the-password", dir.path());
  // The address is not the one these logins come from, so the ban does not cut off the test
  // itself.
  as_root("fail2ban-client set sshd banip 198.51.100.7");
  json failed;
  // The log entries can appear later than the logins, so the report is read again until all three
  // attempts and the ban are in it.
  for (int i = 0; i < 50; ++i) {
    auto reply = call("users_failed", {{"id", "root"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    failed = reply.value;
    if (failed["entries"].size() >= 3 && !failed["banned"].empty()) break;
  }
  EXPECT_EQ(failed["source"], "journalctl -u ssh -u sshd (last 7 days)");
  EXPECT_TRUE(failed["fail2banInstalled"].get<bool>());
  EXPECT_EQ(failed["banned"], json::array({"198.51.100.7"}));
  int bad_passwords = 0, unknown = 0;
  for (const auto& e : failed["entries"]) {
    if (e["user"] == "quarn-pw" && e["method"] == "password" && e["userExists"] == true) ++bad_passwords;
    if (e["user"] == "nosuchuser" && e["userExists"] == false) ++unknown;
  }
  EXPECT_EQ(bad_passwords, 2) << failed;
  EXPECT_EQ(unknown, 1) << failed;
  ASSERT_FALSE(failed["offenders"].empty());
  // Attempts are added up by where they came from, over all user names: 2 for quarn-pw and 1 for
  // the unknown user make 3.
  EXPECT_EQ(failed["offenders"][0]["last24h"], 3);

  // A rule path that leaves /etc/sudoers.d is refused before anything runs.
  as_root("echo keep > /tmp/quarn-x");
  // The path begins with /etc/sudoers.d/ and its file name begins with "quarn-", yet the two steps
  // up lead to /tmp/quarn-x. A check of the beginning or of the name alone would let it through,
  // and the file is read afterwards to show that it was not removed.
  auto escaped = change("root", {{"kind", "removeNopasswd"}, {"path", "/etc/sudoers.d/../../tmp/quarn-x"}});
  EXPECT_FALSE(escaped.first);
  EXPECT_EQ(escaped.second, "Only rules created by Quarn can be removed here.");
  EXPECT_EQ(trimmed(as_root("cat /tmp/quarn-x")), "keep");
}

// Makes a key pair without a passphrase and answers the public line without its line break. The
// name becomes the key's comment, so it ends that line.
std::string make_key(const std::string& dir, const std::string& name) {
  run("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " + dir + "/" + name + " </dev/null");
  std::ifstream in(dir + "/" + name + ".pub");
  std::string line;
  std::getline(in, line);
  return line;
}

// One long story on the same accounts: the later steps rely on the keys, groups and password that
// the earlier ones left, so their order matters.
TEST_F(UsersHost, CreateAndChangeAccounts) {
  const std::string key = make_key(dir.path(), "alice_key");
  const std::string key_path = dir.path() + "/alice_key";
  auto password = call("users_generate_password", json::object());
  ASSERT_TRUE(password.ok);
  const std::string initial = password.value;
  ASSERT_EQ(initial.size(), 20u);

  json alice = {{"name", "alice"},  {"fullName", "Alice Doe"}, {"shell", "/bin/bash"},
                {"createHome", true}, {"password", initial},    {"keys", key + "\n"},
                {"admin", true},     {"groups", json::array()}};
  auto created = call("users_create", {{"id", "root"}, {"user", alice}});
  ASSERT_TRUE(created.ok) << created.value;
  EXPECT_EQ(created.value["warnings"], json::array());
  // The account is tried out by real logins, once with the pasted key and once with the generated
  // password.
  EXPECT_EQ(trimmed(on_host("alice", "id -un", key_path)), "alice");
  EXPECT_TRUE(password_login("alice", initial, dir.path()));
  EXPECT_NE(as_root("id -nG alice").find("sudo"), std::string::npos);
  // The folder and the file must belong to the new user and be closed to others, although root
  // created them.
  EXPECT_EQ(trimmed(as_root("stat -c '%a %U' ~alice/.ssh ~alice/.ssh/authorized_keys")),
            "700 alice\n600 alice");
  EXPECT_EQ(trimmed(as_root("getent passwd alice | cut -d: -f5")), "Alice Doe");

  // The sums are compared again after the three refusals, to show that none of them left an
  // account or a group behind.
  const auto passwd_before = as_root("sha256sum /etc/passwd /etc/group");
  auto again = call("users_create", {{"id", "root"}, {"user", alice}});
  EXPECT_EQ(again.value, "\u201Calice\u201D already exists.");
  // The field is not empty but holds no key. That is refused, since an account made without the
  // key would not be what was asked for.
  json comments = alice;
  comments["name"] = "bob";
  comments["keys"] = "# only a comment\n";
  EXPECT_EQ(call("users_create", {{"id", "root"}, {"user", comments}}).value,
            "Paste at least one public key.");
  // Still bob, now with an empty key field, which is allowed, so the group is what gets refused. A
  // name like "-rf" could be taken for options by a command.
  json dashed = comments;
  dashed["keys"] = "";
  dashed["groups"] = json::array({"-rf"});
  EXPECT_EQ(call("users_create", {{"id", "root"}, {"user", dashed}}).value,
            "Group \u201C-rf\u201D does not exist.");
  EXPECT_EQ(as_root("sha256sum /etc/passwd /etc/group"), passwd_before);

  // The full name, the password and the groups are left out, which is accepted. Keys without a
  // home folder have no place to go: the account is made all the same and the answer carries a
  // warning.
  json homeless = {{"name", "carol"}, {"shell", "/bin/sh"}, {"createHome", false},
                   {"keys", key},     {"admin", false}};
  auto carol = call("users_create", {{"id", "root"}, {"user", homeless}});
  ASSERT_TRUE(carol.ok) << carol.value;
  EXPECT_EQ(carol.value["warnings"],
            json::array({"SSH keys were not added because no home folder was created."}));

  const std::string other_key = make_key(dir.path(), "second");
  // The password contains a colon, which is also the separator in name:password input. Logging in
  // with it further down proves that it was stored whole.
  const std::string new_password = "N3w-pass:word";
  // The answer shows what the user is told, and the check shows through a separate login that the
  // host really changed.
  struct Step {
    json change;
    std::string answer;
    std::string check;     // a root command on the host
    std::string expected;  // its trimmed output
  };
  // The steps build on each other: devs must exist before alice joins it and is deleted after she
  // has left. The first addKeys pastes two keys of which one is already there, so one is added and
  // the file has 2 lines; the second adds nothing. setPassword has no check of its own because the
  // logins below try the password, and keyOnly comes last because those logins start from a locked
  // one.
  const Step steps[] = {
      {{{"kind", "setFullName"}, {"user", "alice"}, {"fullName", "Alice Q"}},
       "Full name updated: alice", "getent passwd alice | cut -d: -f5", "Alice Q"},
      {{{"kind", "setShell"}, {"user", "alice"}, {"shell", "/bin/sh"}},
       "Shell changed: alice \u2192 /bin/sh", "getent passwd alice | cut -d: -f7", "/bin/sh"},
      {{{"kind", "setPassword"}, {"user", "alice"}, {"password", new_password}},
       "Password set: alice", "true", ""},
      {{{"kind", "createGroup"}, {"name", "devs"}}, "Group created: devs",
       "getent group devs | cut -d: -f1", "devs"},
      {{{"kind", "addToGroup"}, {"user", "alice"}, {"group", "devs"}}, "Added alice to group devs",
       "id -nG alice | tr ' ' '\\n' | grep -c '^devs$'", "1"},
      {{{"kind", "removeFromGroup"}, {"user", "alice"}, {"group", "devs"}},
       "Removed alice from group devs", "id -nG alice | tr ' ' '\\n' | grep -c '^devs$' || true", "0"},
      {{{"kind", "deleteGroup"}, {"name", "devs"}}, "Group deleted: devs",
       "getent group devs || echo gone", "gone"},
      {{{"kind", "removeAdmin"}, {"user", "alice"}}, "Admin rights removed: alice left group sudo",
       "id -nG alice | tr ' ' '\\n' | grep -c '^sudo$' || true", "0"},
      {{{"kind", "makeAdmin"}, {"user", "alice"}}, "Admin rights granted: alice was added to group sudo",
       "id -nG alice | tr ' ' '\\n' | grep -c '^sudo$'", "1"},
      {{{"kind", "addKeys"}, {"user", "alice"}, {"pasted", other_key + "\n" + key}},
       "1 key added for alice", "grep -c . ~alice/.ssh/authorized_keys", "2"},
      {{{"kind", "addKeys"}, {"user", "alice"}, {"pasted", other_key}},
       "Key already present: nothing was changed for alice.", "grep -c . ~alice/.ssh/authorized_keys", "2"},
      {{{"kind", "keyOnly"}, {"user", "alice"}, {"on", true}},
       "Key-only login enabled: alice password locked", "passwd -S alice | cut -d' ' -f2", "L"},
  };
  for (const auto& step : steps) {
    auto [ok, answer] = change("root", step.change);
    EXPECT_TRUE(ok) << step.change << ": " << answer;
    EXPECT_EQ(answer, step.answer) << step.change;
    EXPECT_EQ(trimmed(as_root(step.check)), step.expected) << step.change;
  }
  // The password is right but locked, while the key still works.
  EXPECT_FALSE(password_login("alice", new_password, dir.path()));
  EXPECT_EQ(trimmed(on_host("alice", "id -un", key_path)), "alice");
  auto unlocked = change("root", {{"kind", "keyOnly"}, {"user", "alice"}, {"on", false}});
  EXPECT_EQ(unlocked.second, "Password login allowed again: alice");
  // Unlocking brings the same password back, so locking must not discard it.
  EXPECT_TRUE(password_login("alice", new_password, dir.path()));

  auto disabled = change("root", {{"kind", "account"}, {"user", "alice"}, {"enabled", false}});
  EXPECT_EQ(disabled.second, "Account disabled: alice can no longer log in");
  // A disabled account refuses the key too, which is what separates it from key-only login.
  EXPECT_NE(trimmed(on_host("alice", "id -un", key_path)), "alice");
  auto enabled = change("root", {{"kind", "account"}, {"user", "alice"}, {"enabled", true}});
  EXPECT_EQ(enabled.second, "Account enabled: alice");
  EXPECT_EQ(trimmed(on_host("alice", "id -un", key_path)), "alice");

  // Key lines that would reach grep as no pattern or as two are refused; the file stays as it is.
  const auto keys_before = as_root("sha256sum ~alice/.ssh/authorized_keys; cat ~alice/.ssh/authorized_keys");
  for (const std::string& raw : {std::string(""), key + "\n" + other_key}) {
    auto refused = change("root", {{"kind", "removeKey"}, {"user", "alice"}, {"raw", raw}, {"keyCount", 2}});
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second, raw.empty() ? "Choose a key to remove."
                                          : "A key line cannot contain a line break.");
  }
  EXPECT_EQ(as_root("sha256sum ~alice/.ssh/authorized_keys; cat ~alice/.ssh/authorized_keys"), keys_before);
  // keyCount is the number of keys in the file at this moment. The line is removed as a whole, and
  // what remains is exactly the key alice was created with.
  auto removed = change("root", {{"kind", "removeKey"}, {"user", "alice"}, {"raw", other_key}, {"keyCount", 2}});
  EXPECT_EQ(removed.second, "SSH key removed: alice");
  EXPECT_EQ(trimmed(as_root("cat ~alice/.ssh/authorized_keys")), key);
  EXPECT_EQ(trimmed(as_root("stat -c '%a %U' ~alice/.ssh/authorized_keys")), "600 alice");

  // A key added on a full disk (a small tmpfs over the folder, the file just short of a page): the
  // addition fails with the system's error and the file is as it was, never cut inside a line.
  as_root("cp -p ~alice/.ssh/authorized_keys /root/quarn-ak && "
          "mount -t tmpfs -o size=16k,mode=700,uid=$(id -u alice),gid=$(id -g alice) tmpfs ~alice/.ssh && "
          "cp -p /root/quarn-ak ~alice/.ssh/authorized_keys && "
          "while [ $(wc -c < ~alice/.ssh/authorized_keys) -lt 4000 ]; do echo '# kept' >> ~alice/.ssh/authorized_keys; done && "
          "head -c $(df -B1 --output=avail ~alice/.ssh | tail -n 1) /dev/zero > ~alice/.ssh/fill; "
          "ssh-keygen -q -t ed25519 -N '' -C third -f /root/quarn-k3");
  const std::string third = trimmed(as_root("cat /root/quarn-k3.pub"));
  // The sum shows the content; stat adds the mode, the owner and the size, which a file rewritten
  // on failure might lose.
  const auto full_before = as_root("sha256sum < ~alice/.ssh/authorized_keys; stat -c '%a %U %s' ~alice/.ssh/authorized_keys");
  auto no_room = change("root", {{"kind", "addKeys"}, {"user", "alice"}, {"pasted", third}});
  EXPECT_FALSE(no_room.first) << no_room.second;
  EXPECT_NE(no_room.second.find("No space left on device"), std::string::npos) << no_room.second;
  EXPECT_EQ(as_root("sha256sum < ~alice/.ssh/authorized_keys; stat -c '%a %U %s' ~alice/.ssh/authorized_keys"),
            full_before);
  // Unmounting uncovers the real folder again, with the key file as it was before the mount.
  as_root("umount ~alice/.ssh; rm -f /root/quarn-ak /root/quarn-k3 /root/quarn-k3.pub");
  EXPECT_EQ(trimmed(as_root("cat ~alice/.ssh/authorized_keys")), key);

  // A group name the server does not have never reaches gpasswd.
  auto dashed_group = change("root", {{"kind", "removeFromGroup"}, {"user", "alice"}, {"group", "-r"}});
  EXPECT_EQ(dashed_group.second, "Group \u201C-r\u201D does not exist.");

  // The own-account guards, as quarn-nopw.
  const auto shadow_before = as_root("sha256sum /etc/passwd /etc/shadow /etc/group");
  // Each change would cut off the connection that asks for it: a shell without logins, a disabled
  // or deleted account, or the loss of its sudo rule. They are sent through the server "nopw",
  // whose login is the very account they name.
  const std::pair<json, std::string> guards[] = {
      {{{"kind", "setShell"}, {"user", "quarn-nopw"}, {"shell", "/usr/sbin/nologin"}},
       "\u201Cquarn-nopw\u201D is the account this connection uses. A shell that refuses logins would lock you out."},
      {{{"kind", "account"}, {"user", "quarn-nopw"}, {"enabled", false}},
       "\u201Cquarn-nopw\u201D is the account this connection uses. Disabling it would lock you out."},
      {{{"kind", "delete"}, {"user", "quarn-nopw"}, {"removeHome", false}, {"killProcesses", false}},
       "\u201Cquarn-nopw\u201D is the account this connection uses. It cannot delete itself."},
      {{{"kind", "removeNopasswd"}, {"path", "/etc/sudoers.d/quarn-quarn-nopw"}},
       "This file is the only thing that gives \u201Cquarn-nopw\u201D, the account this connection uses, its sudo rights. Removing it would leave Quarn unable to manage this server."},
  };
  for (const auto& [guarded, text] : guards) {
    auto refused = change("nopw", guarded);
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second, text);
  }
  EXPECT_EQ(as_root("sha256sum /etc/passwd /etc/shadow /etc/group"), shadow_before);

  // Deleting a user ends its processes first; the home folder goes or stays as asked.
  // alice's earlier logins may leave her user manager running for a while: end it first, so the
  // count is the one process started here.
  as_root("loginctl terminate-user alice >/dev/null 2>&1; i=0; "
          "while pgrep -u alice >/dev/null && [ $i -lt 100 ]; do sleep 0.2; i=$((i+1)); done");
  // The shell that starts the sleep ends at once, so the sleep is the one process left to count.
  as_root("runuser -u alice -- sh -c 'sleep 300 >/dev/null 2>&1 &'");
  EXPECT_EQ(call("users_process_count", {{"id", "root"}, {"user", "alice"}}).value, 1);
  auto deleted = change("root", {{"kind", "delete"}, {"user", "alice"}, {"removeHome", true},
                                 {"killProcesses", true}});
  EXPECT_EQ(deleted.second, "alice and its home folder were removed");
  // Three answers in one output: the account, the home folder and the process. The last counts the
  // sleeps of all users, so it relies on the freshly reset host having none of its own.
  EXPECT_EQ(trimmed(as_root("getent passwd alice || echo gone; test -d /home/alice || echo no-home; "
                            "ps -eo comm= | grep -c '^sleep$' || true")),
            "gone\nno-home\n0");
  // The answer follows the removeHome flag: carol was created without a home folder, and the
  // sentence is the same.
  auto kept = change("root", {{"kind", "delete"}, {"user", "carol"}, {"removeHome", false},
                              {"killProcesses", false}});
  EXPECT_EQ(kept.second, "carol was removed; the home folder was kept");
}

TEST_F(UsersHost, PasswordlessSudoRules) {
  // dave gets a copy of quarn-key's authorized_keys, so the test login key opens his account too.
  // His password means that sudo without one can come from the rule alone.
  as_root("useradd -m -s /bin/bash dave && echo 'dave:Dave-pw-1' | chpasswd && mkdir -p ~dave/.ssh && cp ~quarn-key/.ssh/authorized_keys ~dave/.ssh/ && chown -R dave ~dave/.ssh");
  auto added = change("root", {{"kind", "addNopasswd"}, {"user", "dave"}});
  EXPECT_TRUE(added.first) << added.second;
  EXPECT_EQ(added.second, "Passwordless sudo enabled: dave: /etc/sudoers.d/quarn-dave");
  // The whole rule file is compared: owned by root, readable by owner and group, writable by
  // nobody, and one line of content.
  EXPECT_EQ(as_root("stat -c '%u:%g %a' /etc/sudoers.d/quarn-dave; cat /etc/sudoers.d/quarn-dave"),
            "0:0 440\ndave ALL=(ALL:ALL) NOPASSWD: ALL\n");
  // With -n sudo fails rather than asks, so "yes" appears only if no password is needed.
  EXPECT_EQ(trimmed(on_host("dave", "sudo -n true && echo yes")), "yes");

  // A broken drop-in read before ours: the whole configuration fails, the earlier file is back.
  as_root("printf 'dave ALL=(ALL:ALL) NOPASSWD: /bin/true\\n' > /etc/sudoers.d/quarn-dave; chmod 440 /etc/sudoers.d/quarn-dave; "
          "printf 'this is not sudoers\\n' > /etc/sudoers.d/00-broken; chmod 440 /etc/sudoers.d/00-broken");
  auto rolled_back = change("root", {{"kind", "addNopasswd"}, {"user", "dave"}});
  EXPECT_FALSE(rolled_back.first);
  // Looks for the sentence inside the answer, as more text may stand around it.
  EXPECT_NE(rolled_back.second.find("The sudo configuration did not validate with the new file, so it was removed again."),
            std::string::npos)
      << rolled_back.second;
  // The earlier rule is back and no work file is left behind.
  EXPECT_EQ(as_root("cat /etc/sudoers.d/quarn-dave; ls -a /etc/sudoers.d | grep -c '^\\.quarn-' || true"),
            "dave ALL=(ALL:ALL) NOPASSWD: /bin/true\n0\n");
  // The removal below needs a sudo configuration that parses again.
  as_root("rm -f /etc/sudoers.d/00-broken");

  auto removed = change("root", {{"kind", "removeNopasswd"}, {"path", "/etc/sudoers.d/quarn-dave"}});
  EXPECT_EQ(removed.second, "Sudo rule removed: /etc/sudoers.d/quarn-dave");
  EXPECT_EQ(trimmed(as_root("test -e /etc/sudoers.d/quarn-dave && echo there || echo gone")), "gone");

  // After a rule change the session's privilege level is probed again.
  const auto before = load("sudo");
  EXPECT_FALSE((*account(before, "quarn-sudo"))["nopasswd"].get<bool>());
  auto own = change("sudo", {{"kind", "addNopasswd"}, {"user", "quarn-sudo"}});
  EXPECT_TRUE(own.first) << own.second;
  // Fetches the session through the same manager that the commands use, so the test sees the level
  // that they stored or cleared.
  auto session = ssh::session_manager_get(*harness->services.app_state->sessions,
                                          *app::app_state_server_by_id(*harness->services.app_state, "sudo"));
  ASSERT_TRUE(session);
  {
    // The level is shared with the commands, so it is read under its lock. The block gives the
    // lock back before the next load. An empty value means that the change discarded the old
    // level.
    std::lock_guard lock(session->privilege_mutex);
    EXPECT_FALSE(session->privilege.has_value());
  }
  const auto after = load("sudo");
  // The overview tells that a passwordless rule exists for the user. How this session itself gets
  // its rights is a separate matter, checked next.
  EXPECT_TRUE((*account(after, "quarn-sudo"))["nopasswd"].get<bool>());
  // Probed again by that load. The level itself stays "password" here: the host's quarn-test
  // file sorts after quarn-quarn-sudo, and sudo's last matching rule asks for the password.
  {
    std::lock_guard lock(session->privilege_mutex);
    EXPECT_EQ(session->privilege, ssh::SudoMode::password);
  }
}

}  // namespace
}  // namespace quarn::users_host
