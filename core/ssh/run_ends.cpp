#include "core/ssh/run_ends.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <vector>

#include "core/runtime/channel_send.hpp"
#include "core/ssh/tree_stop.hpp"

namespace quarn::ssh {

EndingRun::EndingRun(std::string run_tag, bool root)
    : tag(std::move(run_tag)), privileged(root), verdict(runtime::io().get_executor(), 1) {}

EndingRunGuard::EndingRunGuard(std::shared_ptr<Session> session, std::string tag, bool privileged)
    : session_(std::move(session)), run_(std::make_shared<EndingRun>(std::move(tag), privileged)) {
  std::lock_guard lock(session_->ending_runs_mutex);
  number_ = ++session_->ending_runs_next;
  session_->ending_runs.emplace(number_, run_);
}

EndingRunGuard::~EndingRunGuard() {
  std::lock_guard lock(session_->ending_runs_mutex);
  session_->ending_runs.erase(number_);
}

Task<std::optional<bool>> EndingRunGuard::ended_with_connection() {
  if (!run_->ended.load()) co_return std::nullopt;
  auto [error, gone] = co_await run_->verdict.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  co_return !error && gone;
}

namespace {

struct Pending {
  explicit Pending(std::size_t count) : left(count), done(runtime::io().get_executor(), 1) {}
  std::atomic<std::size_t> left;
  asio::experimental::concurrent_channel<void(asio::error_code, int)> done;
};

Task<void> end_one(std::shared_ptr<Session> session, std::shared_ptr<EndingRun> run, std::shared_ptr<Pending> pending) {
  auto stopping = stop_tagged_run(*session, run->tag, run->privileged);
  const bool gone = co_await std::move(stopping);
  runtime::send_to_channel(run->verdict, gone);
  if (--pending->left == 0) runtime::send_to_channel(pending->done, 0);
}

// The session and its further connections, each with the runs registered on it that nobody has
// ended yet (they are marked ended here).
std::vector<std::pair<std::shared_ptr<Session>, std::shared_ptr<EndingRun>>> runs_to_end(
    const std::vector<std::shared_ptr<Session>>& connections) {
  std::vector<std::shared_ptr<Session>> sessions;
  for (const auto& session : connections) {
    sessions.push_back(session);
    std::lock_guard lock(session->more_mutex);
    sessions.insert(sessions.end(), session->more.begin(), session->more.end());
  }
  std::vector<std::pair<std::shared_ptr<Session>, std::shared_ptr<EndingRun>>> out;
  for (auto& s : sessions) {
    if (s->closed()) continue;
    std::lock_guard lock(s->ending_runs_mutex);
    for (auto& [number, run] : s->ending_runs)
      if (!run->ended.exchange(true)) out.emplace_back(s, run);
  }
  return out;
}

}  // namespace

Task<void> end_session_runs(std::vector<std::shared_ptr<Session>> sessions) {
  auto runs = runs_to_end(sessions);
  if (runs.empty()) co_return;
  auto pending = std::make_shared<Pending>(runs.size());
  for (auto& [s, run] : runs) asio::co_spawn(runtime::io(), end_one(s, run, pending), asio::detached);
  co_await pending->done.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace quarn::ssh
