#pragma once
// The way libssh reaches the user's SSH agent during a sign-in: a relay on a socket pair that
// passes every request through to the agent at SSH_AUTH_SOCK but takes the certificate identities
// out of its identity list, so that libssh offers the plain keys only (a certificate the server
// does not trust only costs a refusal, and some servers count it against the login's tries).
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quarn::ssh {

// An identities answer of the agent protocol (type 12: count, then key blob and comment for
// each) without the certificate identities; any other message unchanged. A truncated identities
// answer becomes the protocol's failure answer.
std::string without_certificate_identities(std::string_view message);

class AgentRelay {
 public:
  // Connects to the agent's socket; fails with the system's text when it does not answer.
  static std::expected<std::unique_ptr<AgentRelay>, std::string> open(const std::string& path);

  AgentRelay(int agent_fd, int relay_fd, int client_fd);
  ~AgentRelay();
  AgentRelay(const AgentRelay&) = delete;
  AgentRelay& operator=(const AgentRelay&) = delete;

  // The end for libssh (ssh_set_agent_socket); libssh closes it with the session. Taken once.
  int take_client_end();

 private:
  void run();
  int agent_fd_;
  int relay_fd_;
  int client_fd_;
  std::thread thread_;
};

}  // namespace quarn::ssh
