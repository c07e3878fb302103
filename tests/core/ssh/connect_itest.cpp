/*
 * Signs in to the loopback servers in the ways a server record can ask for, and checks the exact
 * errors when that fails. Most tests go through connect and then whoami, which shows that the
 * session runs commands as the expected user. Ports, users, keys and passwords come from
 * environment variables. SSH_AUTH_SOCK and the trust file are shared by the whole process, so
 * tests that change them clear or rewrite them afterwards.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/secrets/memory_store.hpp"
#include "core/ssh/connection_test.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/host_keys.hpp"
#include "tests/core/ssh/loopback.hpp"

namespace quarn::ssh {
namespace {

using namespace std::chrono_literals;
using test::key_server;
using test::require_env;

// Blocks the calling thread until the sign-in succeeds or fails. Tests of slow servers pass a
// limit shorter than the default of 10 seconds.
std::expected<std::shared_ptr<Session>, ConnectError> connect(const store::Server& server,
                                                              const secrets::ServerSecrets& s,
                                                              std::chrono::seconds limit = 10s) {
  return runtime::block_on(ssh_connect_and_authenticate(server, s, limit));
}

// The newline that id prints is kept, so callers compare with the user name plus "\n".
std::string whoami(Session& s) {
  return runtime::block_on(ssh_exec_collect(s, "id -un", std::nullopt, 20s, false)).stdout_text;
}

struct KeyCase {
  const char* file;  // below QUARN_TEST_KEYS_DIR
  bool encrypted;
};

TEST(ConnectLoopback, EveryKeyFormatSignsIn) {
  const KeyCase cases[] = {
      {"id_ed25519_enc", true},   // OpenSSH format, encrypted
      {"rsa_pem_enc.key", true},  // PEM, encrypted
      {"ecdsa_pkcs8.key", true},  // PKCS#8, encrypted
      {"ed25519_v2.ppk", true},   // PuTTY v2
      {"ed25519_v3.ppk", true},   // PuTTY v3 (Argon2)
      {"rsa_plain.ppk", false},
  };
  const std::string dir = require_env("QUARN_TEST_KEYS_DIR");
  const std::string pass = require_env("QUARN_TEST_KEY_PASSPHRASE");
  for (const auto& c : cases) {
    auto server = key_server("QUARN_TEST_KEY_USER");
    server.key_path = dir + "/" + c.file;
    // The secrets are given in the order password, passphrase, sudo password; only the passphrase
    // matters for a key file.
    auto s = connect(
        server, {std::nullopt, c.encrypted ? std::optional(pass) : std::nullopt, std::nullopt});
    ASSERT_TRUE(s) << c.file << ": " << s.error().message;
    EXPECT_EQ(whoami(**s), require_env("QUARN_TEST_KEY_USER") + "\n") << c.file;
    if (c.encrypted) {
      // The same encrypted file without a passphrase must ask for one, not report that the key
      // could not be loaded.
      auto missing = connect(server, {});
      ASSERT_FALSE(missing) << c.file;
      EXPECT_EQ(missing.error().message, "The private key needs its passphrase.") << c.file;
    }
  }
}

TEST(ConnectLoopback, PasswordAndItsFailures) {
  auto server = test::password_server("QUARN_TEST_PASSWORD_USER");
  auto ok = connect(server, test::password_secrets());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(whoami(**ok), require_env("QUARN_TEST_PASSWORD_USER") + "\n");

  auto wrong = connect(server, {"not the password", std::nullopt, std::nullopt});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ConnectError::Kind::auth_failed);
  EXPECT_EQ(wrong.error().message,
            "Permission denied: the server did not accept these credentials.");

  // A password that was never saved gets its own sentence, distinct from one the server refused.
  auto none = connect(server, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No password saved for this server.");

  // A server that refuses plain password authentication takes it through its prompts.
  server.port = test::port_of("QUARN_TEST_KBDINT_PORT");
  auto prompted = connect(server, test::password_secrets());
  ASSERT_TRUE(prompted) << prompted.error().message;
  EXPECT_EQ(whoami(**prompted), require_env("QUARN_TEST_PASSWORD_USER") + "\n");
  // A wrong answer to the prompts must read the same as a wrong plain password, so the user does
  // not see which method the server took.
  auto wrong_prompted = connect(server, {"not the password", std::nullopt, std::nullopt});
  ASSERT_FALSE(wrong_prompted);
  EXPECT_EQ(wrong_prompted.error().message,
            "Permission denied: the server did not accept these credentials.");
}

TEST(ConnectLoopback, KeyFileProblems) {
  auto server = key_server("QUARN_TEST_KEY_USER");
  server.key_path = "/nonexistent/key";
  auto missing = connect(server, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ConnectError::Kind::auth_failed);
  EXPECT_TRUE(missing.error().message.starts_with("Could not load the key /nonexistent/key ("))
      << missing.error().message;

  server.key_path = require_env("QUARN_TEST_KEYS_DIR") + "/ed25519_v3.ppk";
  // A wrong passphrase counts as a failure to load the key, unlike a missing one, which is asked
  // for.
  auto wrong = connect(server, {std::nullopt, "wrong passphrase", std::nullopt});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message.starts_with("Could not load the key "))
      << wrong.error().message;
}

TEST(ConnectLoopback, AgentSignsIn) {
  auto server = key_server("QUARN_TEST_KEY_USER");
  server.auth_method = store::AuthMethod::Agent;
  // Without a key path, only the agent can supply the key for this sign-in.
  server.key_path.reset();
  setenv("SSH_AUTH_SOCK", require_env("QUARN_TEST_AGENT_SOCK").c_str(), 1);
  auto s = connect(server, {});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(whoami(**s), require_env("QUARN_TEST_KEY_USER") + "\n");

  // A socket path with nothing behind it is reported as no agent running, and the sentence names
  // the variable to look at.
  setenv("SSH_AUTH_SOCK", "/nonexistent/agent.sock", 1);
  auto none = connect(server, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No SSH agent is running (no agent socket in SSH_AUTH_SOCK).");
  unsetenv("SSH_AUTH_SOCK");
}

// Runs a shell command line of fixed words and paths made by the test; its standard output.
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    // A command that fails is recorded as a test failure, but its output is still returned. For a
    // pipeline the shell reports the status of the last command only.
    EXPECT_EQ(pclose(p), 0) << command;
  }
  return out;
}

TEST(ConnectLoopback, AgentOffersPlainKeysOnly) {
  quarn::test::TempDir dir;
  const std::string d = dir.path();
  const std::string user = require_env("QUARN_TEST_KEY_USER");
  // A key the server does not know, with a certificate for it beside it (ssh-add takes both),
  // and then the key the server accepts.
  shell_output("ssh-keygen -q -t ed25519 -N '' -f " + d + "/ca");
  shell_output("ssh-keygen -q -t ed25519 -N '' -f " + d + "/id");
  // The -I text is the certificate's key id, which the server writes to its log when it is offered
  // the certificate; the last check searches for it.
  shell_output("ssh-keygen -q -s " + d + "/ca -I quarn-agent-cert -n " + user + " " + d +
               "/id.pub 2>&1");
  const std::string started = shell_output("ssh-agent -s -a " + d + "/agent.sock");
  const auto pid_at = started.find("SSH_AGENT_PID=");
  ASSERT_NE(pid_at, std::string::npos) << started;
  // "SSH_AGENT_PID=" has 14 characters, and stoi stops at the semicolon after the number.
  const pid_t agent = std::stoi(started.substr(pid_at + 14));
  const std::string with_agent = "SSH_AUTH_SOCK=" + d + "/agent.sock ";
  // The unknown key is added first so that it is offered first; the other way round, the sign-in
  // could succeed before it was ever tried.
  shell_output(with_agent + "ssh-add -q " + d + "/id 2>&1");
  shell_output(with_agent + "ssh-add -q " + require_env("QUARN_TEST_KEY") + " 2>&1");
  const std::string listed = shell_output(with_agent + "ssh-add -l");
  // The fingerprint ends with the newline from cut, which is taken off before the log is searched.
  const std::string fingerprint = shell_output("ssh-keygen -lf " + d + "/id.pub | cut -d' ' -f2");

  auto server = key_server("QUARN_TEST_KEY_USER");
  server.auth_method = store::AuthMethod::Agent;
  server.key_path.reset();
  setenv("SSH_AUTH_SOCK", (d + "/agent.sock").c_str(), 1);
  auto s = connect(server, {});
  unsetenv("SSH_AUTH_SOCK");
  // The agent is stopped before the assertions, because a failing ASSERT leaves the test at once
  // and the process would keep running.
  kill(agent, SIGTERM);

  // Shows that the agent really held the certificate; otherwise its absence from the log would
  // prove nothing.
  EXPECT_NE(listed.find("ED25519-CERT"), std::string::npos) << listed;
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(whoami(**s), user + "\n");
  std::ifstream log_file(require_env("QUARN_TEST_SSH_LOG"));
  std::stringstream log;
  log << log_file.rdbuf();
  // The unknown plain key was offered and refused; its certificate never was.
  EXPECT_NE(log.str().find("ED25519 " + fingerprint.substr(0, fingerprint.size() - 1)),
            std::string::npos);
  EXPECT_EQ(log.str().find("quarn-agent-cert"), std::string::npos);
}

TEST(ConnectLoopback, ThroughTheJumpHost) {
  auto server = key_server("QUARN_TEST_KEY_USER");
  server.jump_host =
      require_env("QUARN_TEST_KEY_USER") + "@127.0.0.1:" + require_env("QUARN_TEST_JUMP_PORT");
  auto s = connect(server, {});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE((*s)->jump_client);
  // The target sees the connection coming from the jump host's side of loopback.
  auto out =
      runtime::block_on(ssh_exec_collect(**s, "echo $SSH_CONNECTION", std::nullopt, 20s, false));
  // SSH_CONNECTION ends with the port of the server that was reached, so the target's port shows
  // that the command ran there and not on the jump host.
  EXPECT_NE(out.stdout_text.find(" " + require_env("QUARN_TEST_SSH_PORT")), std::string::npos);

  // Password servers never offer their password to the jump host.
  auto pw = test::password_server("QUARN_TEST_PASSWORD_USER");
  pw.jump_host = "nobody-here@127.0.0.1:" + require_env("QUARN_TEST_JUMP_PORT");
  // Takes the agent away, so that it cannot supply a key for the jump host. The error must then
  // speak of a key, although the secrets hold a password.
  unsetenv("SSH_AUTH_SOCK");
  auto refused = connect(pw, test::password_secrets());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The jump host did not accept a key for nobody-here.");
}

TEST(ConnectLoopback, UnreachableForms) {
  auto server = key_server("QUARN_TEST_KEY_USER");
  // With its leading dash, an ssh command line would read this as an option, not a host; it must
  // be refused as a name.
  server.host = "-oProxyCommand=x";
  auto bad = connect(server, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "The host or user name is not valid.");

  // A port that takes the TCP connection and then never speaks.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls accept, yet the system completes TCP connections into the backlog. The client
  // therefore connects and then waits for an SSH greeting that does not come.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  // The address was bound with port 0, so the port the system chose has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  server = key_server("QUARN_TEST_KEY_USER");
  server.port = ntohs(addr.sin_port);
  auto start = std::chrono::steady_clock::now();
  auto silent = connect(server, {}, 3s);
  auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, ConnectError::Kind::unreachable);
  EXPECT_EQ(silent.error().message,
            "No response from 127.0.0.1:" + std::to_string(server.port) + " (timed out)");
  // The limit is 3 seconds; 6 leaves room for a slow machine and still shows that the default of
  // 10 was not used.
  EXPECT_LT(took, 6s);
}

// Reads in binary so that contents compare byte for byte; a file that cannot be opened gives an
// empty string.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConnectLoopback, HostKeysLearnedChangedAndScanned) {
  // "localhost" is its own entry in the trust file: this test owns it.
  auto server = key_server("QUARN_TEST_KEY_USER");
  server.host = "localhost";
  const auto file = known_hosts_file();
  // Entries with a port are written as [host]:port. The searches add a space so that port 22 would
  // not match an entry for 2200.
  const std::string field = "[localhost]:" + require_env("QUARN_TEST_SSH_PORT");

  // A host without an entry is accepted and its key recorded, and the rest of the test builds on
  // that line.
  auto first = connect(server, {});
  ASSERT_TRUE(first) << first.error().message;
  const auto learned = read_all(file);
  ASSERT_NE(learned.find(field + " "), std::string::npos);
  ASSERT_TRUE((*first)->presented_host_key);
  EXPECT_NE(learned.find((*first)->presented_host_key->known_hosts_line + "\n"), std::string::npos);

  // Another key of the same type on record: refused, and the file stays as it is.
  std::string changed = learned;
  auto at = changed.find(field + " ");
  // A line is host, key type and base64 key, separated by spaces. The inner find gives the space
  // after the host, the outer one the space after the type, and the key starts one further on.
  auto blob = changed.find(' ', changed.find(' ', at) + 1) + 1;
  // An A becomes a B and any other character an A, so the key always differs while its length
  // stays the same.
  changed[blob + 30] = changed[blob + 30] == 'A' ? 'B' : 'A';
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next connect reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << changed;
  auto refused = connect(server, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ConnectError::Kind::host_key_changed);
  EXPECT_EQ(read_all(file), changed);

  // The scan shows the presented key without signing in (wrong credentials do not matter).
  secrets::MemoryStore saved;
  auto wrong = server;
  wrong.username = "nobody";
  auto scanned = runtime::block_on(scan_host_key(wrong, 5s, saved));
  ASSERT_TRUE(scanned);
  // The trust file still holds the altered key here, so the scan reports what the server presents,
  // whatever is on record.
  EXPECT_EQ(scanned->known_hosts_line, (*first)->presented_host_key->known_hosts_line);
  EXPECT_EQ(read_all(file), changed);

  // The result carries both the error and the presented key, so a changed key can be shown next to
  // the refusal.
  auto tested = runtime::block_on(test_connection(server, {}, 5s, saved));
  ASSERT_TRUE(tested.error);
  EXPECT_EQ(tested.error->kind, ConnectError::Kind::host_key_changed);
  ASSERT_TRUE(tested.host_key);
  EXPECT_EQ(tested.host_key->fingerprint, (*first)->presented_host_key->fingerprint);

  // A trust file that cannot be read refuses the key with the system's reason, not as changed.
  std::filesystem::remove(file);
  // A folder in the file's place makes reading fail even for root, whom file permissions would not
  // stop.
  std::filesystem::create_directory(file);
  auto unreadable = connect(server, {});
  // Removed before the assertions, so that a failing one does not leave the folder behind for
  // later tests.
  std::filesystem::remove(file);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, ConnectError::Kind::unreachable);
  EXPECT_EQ(unreadable.error().message,
            "The trust file " + file.string() +
                " is a folder. Move it away, and Quarn starts the file anew (every server's key is "
                "then learned again).");

  // Puts the real key back, both for the check that follows and for later tests that use the same
  // trust file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << learned;
  auto passing = runtime::block_on(test_connection(server, {}, 5s, saved));
  // The message is read only if the expectation fails, and in that case the error is present.
  EXPECT_FALSE(passing.error) << passing.error->message;
}

}  // namespace
}  // namespace quarn::ssh
