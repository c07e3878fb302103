#include "core/ssh/stream_exec.hpp"

#include <atomic>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "core/runtime/channel_send.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/script_text.hpp"
#include "core/text/fill.hpp"
#include "core/text/id_text.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// TERM goes to the run's own shell (the process whose last argument is the tag) and everything it
// started, each once, a parent before its children (found by their parent's id in `ps -eo pid,ppid`,
// which procps and BusyBox both answer): a shell defers its TERM trap until its
// foreground command ends, so it runs its clean-up once, after the children are gone. Children
// first let the shell start its exit path on their end, and its own TERM then came in the middle
// of its EXIT trap, whose 'exit 1' cut that clean-up short. The children are listed before the
// parent's TERM (once it has gone they belong to init), in the function's own positional
// parameters, which POSIX sh keeps per call where `local` is not POSIX. The processes around it
// that carry the tag only inside a longer argument (sudo, a login shell that did not exec the
// command) are left alone: they end when the shell does, and sudo passes a TERM it gets on to
// the shell, whose second TERM would cut its clean-up trap short. The answer waits until no
// process of the run is left, so that the clean-up has run when the stop reports.
constexpr const char* kKillScript =
    "quarn_kids() { ps -eo pid,ppid | awk -v p=\"$1\" '$2 == p {print $1}'; }\n"
    "quarn_k() { set -- \"$1\" $(quarn_kids \"$1\"); kill -TERM \"$1\"; shift; "
    "for c; do quarn_k \"$c\"; done; }\n"
    "quarn_own() { case \"$(tr '\\000' '\\n' <\"/proc/$1/cmdline\" | tail -n 1)\" in {}) return 0;; esac; "
    "return 1; }\n"
    "for p in $(pgrep -f {}); do\n"
    "  quarn_own \"$p\" || continue\n"
    "  quarn_own \"$(awk '/^PPid:/ {print $2}' \"/proc/$p/status\")\" && continue\n"
    "  quarn_k \"$p\"\n"
    "done 2>/dev/null\n"
    "n=0\n"
    "while pgrep -f {} >/dev/null; do\n"
    "  [ \"$n\" -lt {} ] || { echo QUARN_STOP_PENDING; exit 0; }\n"
    "  sleep 0.1; n=$((n + 1))\n"
    "done\n"
    "echo QUARN_STOPPED\n";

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

std::string new_stream_tag() {
  std::string hex;
  for (char c : text::new_id_text())
    if (c != '-') hex += c;
  return hex.substr(0, 12);
}

std::string stream_command_line(std::string_view command, std::string_view tag) {
  std::string script = "{ " + std::string(command) + "\n} 2>&1; exit $?";
  return "sh -c " + text::shell_single_quote(script) + " quarn-stream-" + std::string(tag);
}

std::string stream_kill_script(std::string_view tag) {
  // Never the tag itself: the script's own command line would match it.
  std::string pattern =
      "quarn-stream-[" + std::string(tag.substr(0, 1)) + "]" + std::string(tag.substr(1));
  std::string quoted = text::shell_single_quote(pattern);
  const auto steps = std::chrono::duration_cast<std::chrono::milliseconds>(stream_stop_wait).count() / 100;
  return text::fill(kKillScript, pattern, quoted, quoted, steps);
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
  // its next write, and its children, which do not carry the tag, would then be out of the kill
  // script's reach and run on. The channel is read meanwhile (and what comes is dropped), so that
  // a clean-up that writes is not held back by a full window.
  auto kill = ssh_exec_unqueued(*session, stream_kill_script(tag), stream_stop_wait + 5s, sudo);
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
  const std::string tag = new_stream_tag();
  std::string line = stream_command_line(command, tag);
  std::optional<std::string> prefix;
  if (sudo) {
    auto wrapped = co_await build_privileged_command(*session, line);
    line = std::move(wrapped.command);
    prefix = std::move(wrapped.stdin_prefix);
  }
  auto state = std::make_shared<StopHandle::State>();
  auto opened = co_await open_channel_with_retry(*session);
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
