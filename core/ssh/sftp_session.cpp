#include "core/ssh/sftp_session.hpp"

#include "core/ssh/login_check.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include "core/ssh/exec.hpp"

namespace quarn::ssh {

namespace {

struct Unlock {
  AsyncMutex& mutex;
  ~Unlock() { mutex.unlock(); }
};

}  // namespace

// Kept alive by the caller: session.
Task<std::expected<std::shared_ptr<FileClient>, std::string>> sftp_open_client(
    Session& session, std::string subsystem) {
  auto opening = open_channel_with_retry(session);
  auto channel = co_await std::move(opening);
  if (!channel) co_return std::unexpected(channel.error().text);
  auto asking = channel->request_subsystem(std::move(subsystem));
  auto asked = co_await std::move(asking);
  if (!asked) {
    const bool refused = asked.error().refused;
    co_await channel->close();
    if (!refused) co_return std::unexpected(asked.error().text);
    co_return std::unexpected("SFTP is not available: " + asked.error().text);
  }
  auto starting = FileClient::start(std::move(*channel));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected("SFTP is not available: " + started.error());
  co_return *started;
}

// Kept alive by the caller: session.
Task<std::expected<std::shared_ptr<FileClient>, std::string>> sftp_open_session(Session& session) {
  // A login whose start files print text breaks the SFTP stream with it: say why, not what the
  // stream's reader made of the text.
  if (auto problem = session_login_problem(session)) co_return std::unexpected(*problem);
  co_await session.file_client_lock.lock();
  Unlock unlock{session.file_client_lock};

  // A client whose server has stopped answering (its sftp-server waits in an open of a FIFO,
  // say) is left to the copies that still wait on it, and a new one takes the slot: the lock is
  // not held across a wait that may have no end.
  if (auto cached = session.file_client) {
    using namespace asio::experimental::awaitable_operators;
    auto checking = cached->realpath(".");
    auto silence = cached->falls_silent(kSilentClient);
    auto either = std::move(checking) || std::move(silence);
    auto first = co_await std::move(either);
    if (first.index() == 0 && std::get<0>(first)) co_return cached;
  }

  auto opening = sftp_open_client(session, "sftp");
  auto started = co_await std::move(opening);
  if (!started) co_return std::unexpected(started.error());
  session.file_client = *started;
  co_return *started;
}

}  // namespace quarn::ssh
