#include "core/modules/terminals/remote_terminal.hpp"

#include <algorithm>

#include "core/ssh/exec.hpp"

namespace quarn::terminals {

namespace {

// A refused request is left to show as the channel closing; only a request that could not be
// sent fails the open.
bool not_sent(const std::expected<void, ssh::ChannelError>& result) {
  return !result && !result.error().refused;
}

}  // namespace

// Kept alive by the caller: session.
runtime::Task<std::expected<ssh::Channel, std::string>> open_remote_terminal(
    ssh::Session& session, std::uint32_t cols, std::uint32_t rows,
    std::optional<std::string> command) {
  auto opening = ssh::open_channel_with_retry(session, ssh::ChannelUse::terminal);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(opened.error().text);
  ssh::Channel channel = std::move(*opened);

  ssh::PtyRequest pty;
  // The upper bound is the largest 32-bit signed value, so the cast to int cannot turn a huge size
  // negative.
  pty.cols = static_cast<int>(std::clamp<std::uint32_t>(cols, 1, 0x7FFFFFFF));
  pty.rows = static_cast<int>(std::clamp<std::uint32_t>(rows, 1, 0x7FFFFFFF));
  auto asking = channel.request_pty(pty);
  if (auto r = co_await std::move(asking); not_sent(r)) co_return std::unexpected(r.error().text);

  auto env = channel.request_env("COLORTERM", "truecolor");
  // The result is dropped on purpose of the flow: a server that rejects the variable still gets
  // the command or shell request.
  co_await std::move(env);

  if (command) {
    auto exec = channel.request_exec(*command);
    if (auto r = co_await std::move(exec); not_sent(r)) co_return std::unexpected(r.error().text);
  } else {
    auto shell = channel.request_shell();
    if (auto r = co_await std::move(shell); not_sent(r)) co_return std::unexpected(r.error().text);
  }
  co_return channel;
}

runtime::Task<void> run_channel_reader(ssh::Channel channel, std::shared_ptr<TerminalOutput> output) {
  std::optional<int> code;
  while (true) {
    auto next = channel.next();
    auto event = co_await std::move(next);
    if (!event || event->kind == ssh::ChannelEvent::Kind::close) break;
    switch (event->kind) {
      case ssh::ChannelEvent::Kind::data:
      case ssh::ChannelEvent::Kind::extended_data:
        output->push(std::move(event->bytes));
        break;
      case ssh::ChannelEvent::Kind::exit_status:
        code = event->exit_status;
        break;
      default:
        break;
    }
  }
  output->end(code);
}

}  // namespace quarn::terminals
