#pragma once
// One running instance per user. The first start holds a lock file and listens on a Unix socket
// beside it; a later start sends its command line (deep links of the quarn scheme among it) to
// the first and ends. Only processes of the same user are heard.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarn::platform {

// $XDG_RUNTIME_DIR when it is an absolute path, else /tmp/quarn-<uid>.
std::filesystem::path instance_dir();

// What a later start hands to the running instance.
struct HandOver {
  std::vector<std::string> args;  // its command line after the program name, as given
  std::string activation_token;   // its launcher's (platform/activation_token.hpp); "" for none
  bool operator==(const HandOver&) const = default;
};

// The message is each argument followed by a NUL, then one more such element,
// "--activation-token=<token>" (empty after the "=" when there is none). Instances from before the
// token take that element for one more argument; it is no link, so they pass it by and still show
// the window.
std::string encode_hand_over(const HandOver& hand_over);
// The reverse: a last element of that form is the token's. A token that is not valid is dropped
// (the sender is another process); the message of an older start, without the element, has none.
HandOver decode_hand_over(std::string_view message);

struct ClaimError {
  std::string message;
  // Another instance runs and did not take the command line: this start must end, not run a
  // second instance on the same data.
  bool another_runs = false;
};

class SingleInstance {
 public:
  using Handler = std::function<void(HandOver hand_over)>;

  // Null when another instance runs and has taken `hand_over`; else this process is the instance.
  // Fails with a sentence when the folder cannot be used or the running one does not take the
  // command line (it does not answer within 10 s, or the line is longer than it reads).
  static std::expected<std::unique_ptr<SingleInstance>, ClaimError> claim(
      const std::filesystem::path& dir, const HandOver& hand_over);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts handing what later starts send to `handler`, on a thread of its own. Starts
  // that came before this call wait in the socket's queue and are not lost.
  void listen(Handler handler);

 private:
  SingleInstance(int lock_fd, int socket_fd, int stop_fd, std::filesystem::path socket_path);
  void serve(const Handler& handler);

  int lock_fd_;
  int socket_fd_;
  int stop_fd_;
  std::filesystem::path socket_path_;
  std::jthread thread_;
};

}  // namespace quarn::platform
