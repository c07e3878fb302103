#pragma once
// One live, signed-in SSH connection of a saved server, shared by every operation on that server.
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ssh/client.hpp"
#include "core/ssh/host_keys.hpp"
#include "core/ssh/remote_forwards.hpp"
#include "core/store/server.hpp"

namespace quarn::ssh {

enum class SudoMode { root, passwordless, password, unavailable };

// "root", "passwordless", "password", "unavailable".
std::string_view sudo_mode_text(SudoMode mode);

// An asynchronous counting semaphore; waiters are served in arrival order.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(int permits);
  Task<void> acquire();
  void release();

 private:
  // Each permit is a token in the channel: taking one is a receive, giving it back a send.
  asio::experimental::concurrent_channel<void(asio::error_code, int)> tokens_;
};

// An asynchronous mutual-exclusion lock (one permit) around a value.
class AsyncMutex {
 public:
  AsyncMutex() : sem_(1) {}
  Task<void> lock() { return sem_.acquire(); }
  void unlock() { sem_.release(); }

 private:
  AsyncSemaphore sem_;
};

class FileClient;  // the SFTP client, defined by the remote files layer

struct EndingRun;  // a run to end on the server before the connection closes (core/ssh/run_ends)

struct Session {
  std::shared_ptr<Client> client;
  // The connection to the jump host that carries `client`; kept for the life of the session.
  std::shared_ptr<Client> jump_client;
  store::Server server;
  std::shared_ptr<RemoteForwards> remote_forwards;
  std::optional<ScannedHostKey> presented_host_key;
  std::optional<std::string> sudo_password;

  AsyncMutex file_client_lock;
  std::shared_ptr<FileClient> file_client;  // guarded by file_client_lock

  AsyncSemaphore exec_slots{6};

  std::mutex privilege_mutex;
  std::optional<SudoMode> privilege;  // guarded by privilege_mutex
  // Why this login cannot run the program's commands (core/ssh/login_check): its runs are refused
  // with this sentence. Guarded by privilege_mutex.
  std::optional<std::string> login_problem;

  // Further connections to the server, made when every connection so far refused a channel (the
  // server's MaxSessions), so that any number of terminals and the pages all get channels. Each
  // is a session of its own (with its jump host connection) and is closed with this one.
  // connect_more signs in once more as this session did, answering none when that fails.
  std::function<Task<std::shared_ptr<Session>>()> connect_more;
  AsyncMutex more_lock;  // one further connection is made at a time
  std::mutex more_mutex;
  std::vector<std::shared_ptr<Session>> more;  // guarded by more_mutex

  // The runs to end on the server before a disconnect or the program's quit, by registration
  // number: a closed channel alone leaves a client running while its query prints nothing.
  std::mutex ending_runs_mutex;
  std::uint64_t ending_runs_next = 0;                              // guarded by ending_runs_mutex
  std::map<std::uint64_t, std::shared_ptr<EndingRun>> ending_runs;  // guarded by ending_runs_mutex

  bool closed() const { return !client || client->ended(); }
};

}  // namespace quarn::ssh
