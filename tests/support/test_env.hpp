#pragma once
// Where the tests find the test servers. The fixtures (tools/testservers/start,
// tools/testhost/start) write KEY=VALUE lines into $QUARN_TEST_ENV_DIR/loopback.env and
// testhost.env; a variable set in the real environment wins over the file.
//
// loopback.env (OpenSSH sshds on 127.0.0.1 sharing host keys made per run, users, keys and
// authorised keys; users made idempotently):
//   QUARN_TEST_SSH_HOST        127.0.0.1
//   QUARN_TEST_SSH_PORT        port of the target sshd
//   QUARN_TEST_SSH_HOST_KEY    path of the target's public ed25519 host key (known_hosts checks)
//   QUARN_TEST_SSH_HOST_KEYS_DIR  folder of all its public host keys (ed25519, ecdsa, rsa)
//   QUARN_TEST_SSH_LOG         the target sshd's log (LogLevel VERBOSE: each key offered)
//   QUARN_TEST_JUMP_PORT       port of the second sshd, used as a jump host
//   QUARN_TEST_LIMITED_PORT    port of an sshd allowing 2 sessions per connection (MaxSessions 2)
//   QUARN_TEST_NOFWD_PORT      port of an sshd refusing TCP forwarding (AllowTcpForwarding no)
//   QUARN_TEST_KBDINT_PORT     port of an sshd taking passwords by keyboard-interactive only
//                              (PasswordAuthentication no)
//   QUARN_TEST_KEY             private ed25519 key (no passphrase) authorised for root, the key
//                              user, the sudo users and the no-sudo user, on every sshd
//   QUARN_TEST_PASSWORD        the password of every password login of this run
//   QUARN_TEST_ROOT_USER       root (key login only)
//   QUARN_TEST_PASSWORD_USER   password login only
//   QUARN_TEST_KEY_USER        key login only
//   QUARN_TEST_NOPASSWD_USER   passwordless sudo (password and key login)
//   QUARN_TEST_SUDOPW_USER     sudo that asks for the password (password and key login)
//   QUARN_TEST_NOSUDO_USER     no sudo at all (password and key login)
//   QUARN_TEST_AGENT_SOCK      an ssh-agent socket holding QUARN_TEST_KEY
//   QUARN_TEST_KEYS_DIR        folder with further keys made per run, each with its public key
//                              beside it (NAME.pub) and authorised for the key user only:
//                              id_ed25519_enc (OpenSSH), rsa_pem_enc.key ("BEGIN RSA PRIVATE
//                              KEY"), ecdsa_pkcs8.key (PKCS#8), ed25519_v2.ppk, ed25519_v3.ppk
//                              (Argon2id), all encrypted with QUARN_TEST_KEY_PASSPHRASE, and
//                              rsa_plain.ppk (PPK v3, not encrypted)
//   QUARN_TEST_KEY_PASSPHRASE  the passphrase of those keys
// testhost.env (the isolated test host: a Debian 12 container in a network namespace of its own,
// booted per run from the cached image; see README.md, "The isolated test host"). A host test runs
// on a slot of the pool, with QUARN_TEST_ENV_DIR set to that slot's folder (where loopback.env
// links to the build's) and QUARN_TESTHOST_SLOT to its number:
//   QUARN_TESTHOST_SSH_HOST    the container's address on its veth link (10.213.x.2)
//   QUARN_TESTHOST_SSH_PORT    22
//   QUARN_TESTHOST_LINK_ADDR   this machine's address on that link (10.213.x.1): where the guest sees
//                              SSH come from, and where it reaches stand-ins that tests start here
//   QUARN_TESTHOST_SSH_HOST_KEY, QUARN_TESTHOST_KEY, QUARN_TESTHOST_PASSWORD and the six user
//                              names as above, with QUARN_TESTHOST_ in place of QUARN_TEST_ (the
//                              same user names; no jump port, agent or further keys)
//   QUARN_TESTHOST_KNOWN_HOSTS a known_hosts file holding the container's host key of this run
//   QUARN_TESTHOST_APT_PROXY   the apt proxy the container's apt uses (Debian's registry only)
//   QUARN_TESTHOST_NETNS       the network namespace, QUARN_TESTHOST_MACHINE the container's name
#include <optional>
#include <string>

namespace quarn::test {

// The value of a test variable, or nothing when neither the environment nor a fixture file has it.
std::optional<std::string> env(const std::string& name);

// The value of a test variable; fails the calling test (GTEST_SKIP is not used: a missing fixture
// is a broken test run) when it is absent.
std::string require_env(const std::string& name);

// A fresh temporary folder for one test, removed by the caller's TempDir.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Path of a captured fixture below tests/fixtures, and its bytes.
std::string fixture_path(const std::string& relative);
std::string read_fixture(const std::string& relative);

// The path of a system tool (cat, cp, mkdir), in /bin or /usr/bin, for a stand-in on PATH that
// hands over to the real one.
std::string system_tool(const std::string& name);

}  // namespace quarn::test
