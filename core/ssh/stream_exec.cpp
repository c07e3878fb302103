#include "core/ssh/stream_exec.hpp"

#include <atomic>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "core/runtime/channel_send.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/login_check.hpp"
#include "core/ssh/script_text.hpp"
#include "core/ssh/tree_stop.hpp"
#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// A stop ends the whole run on the server (core/ssh/tree_stop): TERM, then up to
// `stream_stop_wait` for the clean-up traps to run, then KILL for what is left.
constexpr StopStep kStreamStopSteps[] = {
    {"TERM", std::chrono::duration_cast<std::chrono::milliseconds>(stream_stop_wait)},
    {"KILL", std::chrono::milliseconds(2000)},
};

}  // namespace

struct StopHandle::State {
  asio::experimental::concurrent_channel<void(asio::error_code, int)> signal{
      runtime::io().get_executor(), 1};
  // The signal only wakes the reader: a wait on it that loses the race to the channel's next
  // event may take it and be dropped, so the request itself is kept here.
  std::atomic<bool> fired{false};
  void fire() {
    fired.store(true);
    runtime::send_to_channel(signal, 0);
  }
};

StopHandle::StopHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

StopHandle& StopHandle::operator=(StopHandle&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopHandle::~StopHandle() {
  stop();
}

void StopHandle::stop() {
  if (state_) state_->fire();
  state_.reset();
}

std::string stream_kill_script(std::string_view tag) {
  return tree_stop_script(tag, kStreamStopSteps, std::size(kStreamStopSteps));
}

namespace {

// A line of at most kStreamLineLimit bytes whole; a longer one cut at the character boundary
// before the limit, then the notice.
void hand_on(std::string_view text, UniqueFunction<void(std::string)>& line) {
  if (text.size() <= kStreamLineLimit) {
    line(text::lossy_utf8_text(text));
    return;
  }
  size_t cut = kStreamLineLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  line(text::lossy_utf8_text(text.substr(0, cut)));
  line(std::string(kLongLineNotice));
}

}  // namespace

void split_stream_lines(std::string& pending, bool& cutting, UniqueFunction<void(std::string)>& line) {
  size_t start = 0;
  while (true) {
    size_t end = pending.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    if (end > start && !cutting) hand_on(std::string_view(pending).substr(start, end - start), line);
    cutting = false;
    start = end + 1;
  }
  pending.erase(0, start);
  if (cutting) {
    pending.clear();
  } else if (pending.size() > kStreamLineLimit) {
    hand_on(pending, line);
    pending.clear();
    cutting = true;
  }
}

namespace {

// Reads the channel to its end, dropping what comes, then waits until it is cancelled.
// Kept alive by the caller: channel.
Task<void> drain(Channel& channel) {
  while (auto ev = co_await channel.next())
    if (ev->kind == ChannelEvent::Kind::close) break;
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

Task<void> stream_reader(std::shared_ptr<Session> session, Channel channel, std::string tag,
                         bool sudo, StreamSink sink, std::shared_ptr<StopHandle::State> stop) {
  std::string pending;
  bool cutting = false;
  int code = -1;
  auto stop_requested = [&]() -> Task<void> {
    co_await stop->signal.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  };
  while (!stop->fired.load()) {
    // Named awaitables: g++ 12 can destroy temporaries inside a co_await operand twice.
    auto reading = channel.next();
    auto stopping = stop_requested();
    auto either = std::move(reading) || std::move(stopping);
    auto next = co_await std::move(either);
    if (next.index() == 1) break;
    auto& ev = std::get<0>(next);
    if (!ev || ev->kind == ChannelEvent::Kind::close) {
      if (!pending.empty()) sink.line(text::lossy_utf8_text(pending));
      sink.finish(code);
      co_return;
    }
    if (ev->kind == ChannelEvent::Kind::data || ev->kind == ChannelEvent::Kind::extended_data) {
      pending += ev->bytes;
      split_stream_lines(pending, cutting, sink.line);
    } else if (ev->kind == ChannelEvent::Kind::exit_status) {
      code = ev->exit_status;
    }
  }
  // The tree is ended before the channel closes: a closed channel kills the command's shell at
  // its next write, and the stop finds the run by that shell. The channel is read meanwhile (and what comes is dropped), so that
  // a clean-up that writes is not held back by a full window.
  auto kill = ssh_exec_stop_script(*session, stream_kill_script(tag), stream_stop_wait + 15s, sudo);
  auto draining = drain(channel);
  auto either = std::move(kill) || std::move(draining);
  auto answer = co_await std::move(either);
  const ExecOutput& stopped = std::get<0>(answer);
  const bool confirmed = stopped.stdout_text.find("QUARN_STOPPED") != std::string::npos;
  if (stopped.stdout_text.find("QUARN_STOP_PENDING") != std::string::npos)
    sink.line(text::fill("The command had not ended on the server {} s after the stop.",
                         stream_stop_wait.count()));
  else if (!confirmed)
    sink.line(text::fill("Could not make sure that the command ended on the server: {}",
                         exec_output_error_text(stopped)));
  co_await channel.close();
  // -2 says that the run is over on the server, its clean-up included; a stop that could not be
  // confirmed ends as a failure, with the line above saying why.
  sink.finish(confirmed ? -2 : -1);
}

}  // namespace

Task<StopHandle> stream_exec(std::shared_ptr<Session> session, std::string command, bool sudo,
                             StreamSink sink) {
  auto state = std::make_shared<StopHandle::State>();
  if (auto problem = session_login_problem(*session)) {
    sink.line(*problem);
    sink.finish(-1);
    co_return StopHandle(state);
  }
  const std::string tag = new_run_tag();
  auto wrapping = build_tagged_command(*session, std::move(command), tag, sudo, true, false);
  auto wrapped = co_await std::move(wrapping);
  std::string line = std::move(wrapped.command);
  std::optional<std::string> prefix = std::move(wrapped.stdin_prefix);
  auto opening = open_channel_with_retry(*session);
  auto opened = co_await std::move(opening);
  if (!opened) {
    sink.line(text::fill("Could not open a channel: {}", opened.error().text));
    sink.finish(-1);
    co_return StopHandle(state);
  }
  Channel channel = std::move(*opened);
  auto started = co_await channel.request_exec(line);
  if (!started) {
    // A server that refuses the command has said so on the channel already; there is nothing
    // to add for the reader, and the run simply ends without an exit status.
    if (!started.error().refused) sink.line("Could not start the command.");
    co_await channel.close();
    sink.finish(-1);
    co_return StopHandle(state);
  }
  if (prefix) co_await channel.write(*prefix);
  co_await channel.send_eof();
  asio::co_spawn(
      runtime::io(),
      stream_reader(std::move(session), std::move(channel), tag, sudo, std::move(sink), state),
      asio::detached);
  co_return StopHandle(state);
}

}  // namespace quarn::ssh
