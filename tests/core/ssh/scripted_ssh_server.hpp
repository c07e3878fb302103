#pragma once
// A small SSH server on 127.0.0.1 built on libssh's server side, for behaviours the loopback
// OpenSSH servers cannot be made to show: a keyboard-interactive sign-in that keeps asking, and a
// server that refuses to run a command. It serves one connection, then ends.
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quarn::ssh::test {

struct ScriptedBehaviour {
  // Keyboard-interactive: this many information requests (one prompt each), then success.
  int kbdint_requests = 1;
  // The password that the password method accepts; empty: the password method is refused.
  std::string password;
  // Exec requests are refused instead of run.
  bool refuse_exec = false;
  // A "tcpip-forward" request is answered (accepted) only once an exec request has come on a
  // channel after it; without one within `forward_patience` it is refused. A client that stops
  // its other channels while it waits for the answer never gets it accepted.
  bool forward_waits_for_exec = false;
  std::chrono::seconds forward_patience{10};
};

class ScriptedSshServer {
 public:
  explicit ScriptedSshServer(ScriptedBehaviour behaviour) : behaviour_(std::move(behaviour)) {
    bind_ = ssh_bind_new();
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
      throw std::runtime_error("no host key");
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key);
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    unsigned int any_port = 0;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &any_port);
    if (ssh_bind_listen(bind_) != SSH_OK)
      throw std::runtime_error(std::string("listen: ") + ssh_get_error(bind_));
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(ssh_bind_get_fd(bind_), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedSshServer() {
    stop_ = true;
    thread_.join();
    ssh_bind_free(bind_);
  }

  uint16_t port() const { return port_; }

  // The answers the client gave to the keyboard-interactive prompts, in order.
  std::vector<std::string> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  int exec_requests() const { return exec_requests_.load(); }
  int forward_requests() const { return forward_requests_.load(); }
  // Whether the last forward request was accepted (after an exec request came in time).
  bool forward_accepted() const { return forward_accepted_.load(); }

 private:
  void serve() {
    pollfd p{ssh_bind_get_fd(bind_), POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 100) == 1) break;
    }
    if (stop_) return;
    ssh_session session = ssh_new();
    session_ = session;
    if (ssh_bind_accept(bind_, session) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) {
      ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
      int asked = 0;
      if (behaviour_.forward_waits_for_exec) {
        // The message wait returns every second, so that a held answer can run out of patience.
        long second = 1;
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &second);
      }
      // No poll on the socket here: libssh may already hold the next message, read along with
      // the last one. The loop ends when the client goes away.
      while (true) {
        ssh_message m = ssh_message_get(session);
        if (!m) {
          if (!behaviour_.forward_waits_for_exec || stop_ || !ssh_is_connected(session)) break;
          if (held_forward_ && std::chrono::steady_clock::now() > held_until_) answer_forward(false);
          continue;
        }
        if (!handle(m, asked)) ssh_message_free(m);
      }
      if (held_forward_) ssh_message_free(held_forward_);
    }
    ssh_disconnect(session);
    ssh_free(session);
  }

  // libssh marks its message getters deprecated in favour of server callbacks; a test server that
  // answers one message at a time reads them all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  static std::string password_of(ssh_message m) {
    const char* password = ssh_message_auth_password(m);
    return password ? password : "";
  }
#pragma GCC diagnostic pop

  void ask(ssh_message m) {
    const char* prompts[] = {"Password: "};
    char echo[] = {0};
    ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo);
  }

  void answer_forward(bool accept) {
    if (accept)
      ssh_message_global_request_reply_success(held_forward_, 0);
    else
      ssh_message_reply_default(held_forward_);
    forward_accepted_ = accept;
    ssh_message_free(held_forward_);
    held_forward_ = nullptr;
  }

  // True when the message is kept for a later answer (then it is freed with that answer).
  bool handle(ssh_message m, int& asked) {
    const int type = ssh_message_type(m);
    const int subtype = ssh_message_subtype(m);
    if (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD &&
        behaviour_.forward_waits_for_exec && !held_forward_) {
      ++forward_requests_;
      held_forward_ = m;
      held_until_ = std::chrono::steady_clock::now() + behaviour_.forward_patience;
      return true;
    }
    if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC && held_forward_) {
      ++exec_requests_;
      ssh_message_reply_default(m);
      answer_forward(true);
      return false;
    }
    if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD &&
        !behaviour_.password.empty() && behaviour_.password == password_of(m)) {
      ssh_message_auth_reply_success(m, 0);
    } else if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_INTERACTIVE) {
      if (ssh_message_auth_kbdint_is_response(m)) {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < ssh_userauth_kbdint_getnanswers(session_); ++i)
          answers_.push_back(ssh_userauth_kbdint_getanswer(session_, static_cast<unsigned>(i)));
      }
      if (asked < behaviour_.kbdint_requests) {
        ++asked;
        ask(m);
      } else {
        ssh_message_auth_reply_success(m, 0);
      }
    } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
      ssh_message_channel_request_open_reply_accept(m);
    } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC &&
               behaviour_.refuse_exec) {
      ++exec_requests_;
      ssh_message_reply_default(m);
    } else {
      if (type == SSH_REQUEST_AUTH)
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
      ssh_message_reply_default(m);
    }
    return false;
  }

  ScriptedBehaviour behaviour_;
  ssh_bind bind_ = nullptr;
  ssh_session session_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> exec_requests_{0};
  std::atomic<int> forward_requests_{0};
  std::atomic<bool> forward_accepted_{false};
  ssh_message held_forward_ = nullptr;
  std::chrono::steady_clock::time_point held_until_;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::thread thread_;
};

}  // namespace quarn::ssh::test
