#include "core/ssh/channel_open.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "core/text/fill.hpp"

namespace quarn::ssh {
namespace {

// The session's connections that are still up, in the order a use tries them.
std::vector<std::shared_ptr<Client>> connections(Session& session, ChannelUse use) {
  std::vector<std::shared_ptr<Client>> all;
  {
    std::lock_guard lock(session.more_mutex);
    for (auto& more : session.more)
      if (more->client && !more->client->ended()) all.push_back(more->client);
  }
  if (use == ChannelUse::terminal)
    all.push_back(session.client);
  else
    all.insert(all.begin(), session.client);
  return all;
}

struct Unlock {
  AsyncMutex& m;
  ~Unlock() { m.unlock(); }
};

// A further connection with room: one that another opener has just made, else a new one; none
// when the session cannot make one or the sign-in fails. Kept alive by the caller: session.
Task<std::shared_ptr<Client>> further_connection(Session& session) {
  if (!session.connect_more) co_return nullptr;
  co_await session.more_lock.lock();
  Unlock unlock{session.more_lock};
  {
    std::lock_guard lock(session.more_mutex);
    for (auto& more : session.more)
      if (more->client && !more->client->ended() && !more->client->full()) co_return more->client;
  }
  auto connecting = session.connect_more();
  auto made = co_await std::move(connecting);
  if (!made || !made->client) co_return nullptr;
  std::lock_guard lock(session.more_mutex);
  session.more.push_back(made);
  co_return made->client;
}

bool refused(const ChannelError& error) {
  return error.refused;
}

bool refused(const ExecStartError& error) {
  return error.opening && error.error.refused;
}

template <class E>
E limit_error(std::string text);

template <>
ChannelError limit_error<ChannelError>(std::string text) {
  return ChannelError{true, std::move(text)};
}

template <>
ExecStartError limit_error<ExecStartError>(std::string text) {
  return ExecStartError{true, ChannelError{true, std::move(text)}};
}

// One attempt on a connection: its answer when it takes the channel or fails otherwise than by a
// refusal; none after a refusal, which marks the connection full, so that the next opener goes
// past it without asking. Kept alive by the caller: open.
template <class E, class Open>
Task<std::optional<std::expected<Channel, E>>> ask(Open& open, std::shared_ptr<Client> client) {
  auto trying = open(*client);
  auto got = co_await std::move(trying);
  if (got || !refused(got.error())) co_return std::move(got);
  client->note_refusal();
  co_return std::nullopt;
}

// `open` makes one attempt on a connection (it is called again for each attempt).
// Kept alive by the caller: session.
template <class E, class Open>
Task<std::expected<Channel, E>> open_on_connections(Session& session, ChannelUse use, Open open) {
  const auto order = connections(session, use);
  for (auto& client : order) {
    if (client->full()) continue;
    auto asking = ask<E>(open, client);
    if (auto got = co_await std::move(asking)) co_return std::move(*got);
  }
  auto making = further_connection(session);
  if (auto further = co_await std::move(making)) {
    auto asking = ask<E>(open, further);
    if (auto got = co_await std::move(asking)) co_return std::move(*got);
  }
  // No connection can be added: channels of the others may close in a moment.
  auto delay = std::chrono::milliseconds(100);
  for (int retry = 0; retry < 5; ++retry) {
    auto pause = runtime::sleep_for(delay);
    co_await std::move(pause);
    delay *= 2;
    const auto again = connections(session, use);
    for (auto& client : again) {
      auto asking = ask<E>(open, client);
      if (auto got = co_await std::move(asking)) co_return std::move(*got);
    }
  }
  int open_channels = 0;
  const auto all = connections(session, use);
  for (auto& client : all) open_channels += client->session_channels();
  co_return std::unexpected(
      limit_error<E>(session_limit_text(open_channels, static_cast<int>(all.size()))));
}

}  // namespace

std::string session_limit_text(int open, int connections) {
  return text::fill(
      "The server limits its sessions (MaxSessions) and refused another one: {} {} open on {} "
      "{} to it. Close a terminal of this server, or raise MaxSessions in its SSH settings.",
      open, open == 1 ? "is" : "are", connections, connections == 1 ? "connection" : "connections");
}

// Kept alive by the caller: session.
Task<std::expected<Channel, ChannelError>> open_channel_with_retry(Session& session,
                                                                   ChannelUse use) {
  auto opening = open_on_connections<ChannelError>(
      session, use, [](Client& client) { return client.open_session(); });
  co_return co_await std::move(opening);
}

// Kept alive by the caller: session.
Task<std::expected<Channel, ExecStartError>> start_command_with_retry(Session& session,
                                                                      std::string command,
                                                                      std::string input) {
  auto held = std::make_shared<std::string>(std::move(input));
  auto opening = open_on_connections<ExecStartError>(
      session, ChannelUse::command,
      [command = std::move(command), held](Client& client) {
        return client.open_session_exec(command, held);
      });
  co_return co_await std::move(opening);
}

}  // namespace quarn::ssh
