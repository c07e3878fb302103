#pragma once
// Runs that end on the server before their connection closes. A client that the program keeps
// running for a page (a database client's query) is registered on its connection for as long as
// it runs; a disconnect or the program's quit ends every registered run through the tree stop
// (core/ssh/tree_stop) before the connection goes: a closed channel alone leaves a query that
// prints nothing running, and its transaction's locks held.
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"

namespace quarn::ssh {

struct EndingRun {
  EndingRun(std::string run_tag, bool root);
  std::string tag;  // its processes carry QUARN_RUN_TAG=<tag>
  bool privileged = false;
  // Set once the end of the connection's runs has taken this run in hand.
  std::atomic<bool> ended{false};
  // The stop's verdict, sent once after `ended` was set: true when no process of the run is left.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> verdict;
};

// Registers a run under its tag on the session for the life of the guard.
class EndingRunGuard {
 public:
  EndingRunGuard(std::shared_ptr<Session> session, std::string tag, bool privileged);
  ~EndingRunGuard();
  EndingRunGuard(const EndingRunGuard&) = delete;
  EndingRunGuard& operator=(const EndingRunGuard&) = delete;

  // None while the run was not ended with its connection; else whether it is gone from the server
  // (waits for the stop's verdict).
  Task<std::optional<bool>> ended_with_connection();

 private:
  std::shared_ptr<Session> session_;
  std::uint64_t number_ = 0;
  std::shared_ptr<EndingRun> run_;
};

// Ends every run registered on the sessions and on their further connections, all at once, and
// answers when each stop has answered. A closed connection's runs cannot be reached: nothing is
// done for them.
Task<void> end_session_runs(std::vector<std::shared_ptr<Session>> sessions);

}  // namespace quarn::ssh
