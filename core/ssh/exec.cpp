#include "core/ssh/exec.hpp"

#include "core/ssh/login_check.hpp"
#include "core/ssh/tree_stop.hpp"

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/text/fill.hpp"
#include "core/text/shell_quote.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr const char* kProbe = "id -u; sudo -n true 2>/dev/null && echo SUDO_Y || echo SUDO_N";
// "sudo -n" cannot tell a login that needs a password from one that sudo refuses outright: both
// are asked for a password first. So a held password is tried once, with sudo's messages in
// English for reading.
constexpr const char* kPasswordCheck = "LC_ALL=C sudo -k -S -p '' -- true";

struct SlotGuard {
  AsyncSemaphore& slots;
  ~SlotGuard() { slots.release(); }
};

struct Collected {
  std::string out;
  std::string err;
  std::optional<int32_t> code;
  bool over = false;  // more came than the bound lets the run keep
  StdoutSink* sink = nullptr;  // takes the standard output instead of `out`
  bool refused = false;        // the sink refused more
};

// Adds what fits under the bound to one of the texts; false once the output went past it.
bool keep(Collected& c, std::string& text, std::string_view bytes, size_t most) {
  const size_t kept = c.out.size() + c.err.size();
  if (kept + bytes.size() <= most) {
    text += bytes;
    return true;
  }
  text += bytes.substr(0, most - kept);
  c.over = true;
  return false;
}

// Ends at the channel's close, or at once when the output goes past the bound.
// Kept alive by the caller: channel, c.
Task<void> collect(Channel& channel, Collected& c, OutputBound bound) {
  const size_t most = bound.bytes();
  while (auto ev = co_await channel.next()) {
    switch (ev->kind) {
      case ChannelEvent::Kind::data:
        if (c.sink) {
          if (!(*c.sink)(ev->bytes)) {
            c.refused = true;
            co_return;
          }
        } else if (!keep(c, c.out, ev->bytes, most)) {
          co_return;
        }
        break;
      case ChannelEvent::Kind::extended_data:
        if (ev->extended_type == 1 && !keep(c, c.err, ev->bytes, most)) co_return;
        break;
      case ChannelEvent::Kind::exit_status:
        c.code = ev->exit_status;
        break;
      case ChannelEvent::Kind::exit_signal:
        c.code = 143;
        c.err += killed_by_signal_text(ev->signal);
        break;
      case ChannelEvent::Kind::close:
        co_return;
      case ChannelEvent::Kind::eof:
        break;
    }
  }
}

}  // namespace

std::string output_bound_text(OutputBound bound) {
  return text::fill("The server sent more than {} MB; the command was stopped.", bound.megabytes);
}

std::string killed_by_signal_text(std::string_view signal) {
  static constexpr std::array<std::string_view, 12> known = {
      "ABRT", "ALRM", "FPE", "HUP", "ILL", "INT", "KILL", "PIPE", "QUIT", "SEGV", "TERM", "USR1"};
  for (auto k : known)
    if (k == signal) return text::fill("Killed by signal {}", signal);
  return text::fill("Killed by signal Custom(\"{}\")", signal);
}

namespace {

// How a run is ended on the server: the tag its shell carries, and whether its processes are
// root's (the stop then runs as root too).
struct RunStop {
  std::string tag;
  bool privileged = false;
};

// Kept alive by the caller: session, sink.
Task<ExecOutput> exec_on_new_channel(Session& session, std::string command,
                                     std::optional<std::string> stdin_bytes,
                                     std::chrono::seconds limit, OutputBound bound,
                                     std::optional<RunStop> stop, StdoutSink* sink = nullptr) {
  if (auto refused = text::command_refusal(command)) co_return ExecOutput{"", *refused, -1};
  if (auto problem = session_login_problem(session)) co_return ExecOutput{"", *problem, -1};
  if (command.size() > kLongestLaunchLine)
    co_return ExecOutput{"", text::fill("The command is {} bytes long, more than a server's shell takes.", command.size()), -1};
  auto starting =
      start_command_with_retry(session, std::move(command), std::move(stdin_bytes).value_or(""));
  auto started = co_await std::move(starting);
  if (!started) {
    const auto& why = started.error();
    if (why.opening)
      co_return ExecOutput{"", text::fill("Could not open a channel: {}", why.error.text), -1};
    if (why.error.refused) co_return ExecOutput{"", "The server refused to run the command.", -1};
    co_return ExecOutput{"", text::fill("Could not start the command: {}", why.error.text), -1};
  }
  Channel channel = std::move(*started);

  Collected c;
  c.sink = sink;
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  bool timed_out = false;
  if (limit < std::chrono::hours(24 * 365 * 100)) {
    deadline.expires_after(limit);
    // Named awaitables: g++ 12 can destroy temporaries inside a co_await operand twice. The wait
    // answers its cancellation (the usual end: the command finished first) as an error code: as
    // an exception it was thrown and caught once for every command.
    auto collecting = collect(channel, c, bound);
    auto waiting = deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto either = std::move(collecting) || std::move(waiting);
    auto result = co_await std::move(either);
    timed_out = result.index() == 1 && !std::get<0>(std::get<1>(result));
  } else {
    co_await collect(channel, c, bound);
  }
  // Past the bound or out of time, the command is ended on the server before its channel closes:
  // a closed channel ends it only at its next write, and a query that prints nothing, or a client
  // that waits on a lock, would run on. The caller need not wait for the close to be handed over,
  // and the connection sends it before the next channel this session opens.
  if ((timed_out || c.over || c.refused) && stop) {
    auto stopping = stop_tagged_run(session, stop->tag, stop->privileged);
    co_await std::move(stopping);
  }
  channel.close_soon();
  if (c.refused) co_return ExecOutput{"", text::lossy_utf8_text(c.err), -1, true, true};
  if (c.over && !bound.keep_what_fits) co_return ExecOutput{"", output_bound_text(bound), -1};
  // The output is handed on as it came when it is UTF-8, as it nearly always is: a copy of a
  // large output would hold it twice at the run's peak.
  const bool utf8 = text::valid_utf8(c.out);
  std::string out = utf8 ? std::move(c.out) : text::lossy_utf8_text(c.out);
  if (timed_out)
    co_return ExecOutput{std::move(out), text::fill("Timed out after {}s", limit.count()), -1, utf8};
  if (c.over) co_return ExecOutput{std::move(out), text::lossy_utf8_text(c.err), -1, utf8, true};
  co_return ExecOutput{std::move(out), text::lossy_utf8_text(c.err), c.code.value_or(-1), utf8};
}

// Kept alive by the caller: session, sink.
Task<ExecOutput> exec_slotted(Session& session, std::string command, std::optional<std::string> stdin_bytes,
                              std::chrono::seconds limit, OutputBound bound, std::optional<RunStop> stop,
                              StdoutSink* sink = nullptr) {
  co_await session.exec_slots.acquire();
  SlotGuard slot{session.exec_slots};
  auto run = exec_on_new_channel(session, std::move(command), std::move(stdin_bytes), limit, bound,
                                 std::move(stop), sink);
  co_return co_await std::move(run);
}

// The command in a tagged shell, wrapped for the privilege level when `privileged` is set.
// Kept alive by the caller: session.
Task<std::pair<PrivilegedCommand, RunStop>> tagged_run(Session& session, std::string command, bool privileged,
                                                       bool data_follows) {
  RunStop stop{new_run_tag(), privileged};
  auto wrapping = build_tagged_command(session, std::move(command), stop.tag, privileged, false, data_follows);
  auto wrapped = co_await std::move(wrapping);
  co_return std::pair{std::move(wrapped), std::move(stop)};
}

}  // namespace

// Kept alive by the caller: session.
Task<ExecOutput> ssh_exec_channel(Session& session, std::string command,
                                  std::optional<std::string> stdin_bytes,
                                  std::chrono::seconds limit, OutputBound bound) {
  if (auto refused = text::command_refusal(command)) co_return ExecOutput{"", *refused, -1};
  RunStop stop{new_run_tag(), false};
  ShellLaunch launch = sh_launch(command, stop.tag, false, stdin_bytes.has_value());
  std::string input = std::move(launch.stdin_head) + stdin_bytes.value_or("");
  auto run = exec_slotted(session, std::move(launch.line), std::move(input), limit, bound, std::move(stop));
  co_return co_await std::move(run);
}

// Kept alive by the caller: session.
Task<ExecOutput> ssh_exec_stop_script(Session& session, std::string script, std::chrono::seconds limit,
                                      bool privileged) {
  PrivilegedCommand wrapped;
  if (privileged) {
    auto wrapping = build_privileged_command(session, std::move(script));
    wrapped = co_await std::move(wrapping);
  } else {
    ShellLaunch launch = sh_launch(script, "");
    wrapped = {std::move(launch.line), std::move(launch.stdin_head)};
  }
  auto run = exec_on_new_channel(session, std::move(wrapped.command), std::move(wrapped.stdin_prefix), limit,
                                 kScriptOutputBound, std::nullopt);
  co_return co_await std::move(run);
}

std::optional<SudoMode> sudo_mode_from_probe(const ExecOutput& probe, bool has_sudo_password) {
  if (probe.exit_code != 0 && probe.stdout_text.empty()) return std::nullopt;
  std::string_view out = probe.stdout_text;
  std::string_view first = out.substr(0, out.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (text::trim_unicode(first) == "0") return SudoMode::root;
  if (out.find("SUDO_Y") != std::string_view::npos) return SudoMode::passwordless;
  if (has_sudo_password) return SudoMode::password;
  return SudoMode::unavailable;
}

std::optional<SudoMode> sudo_mode_from_password_check(const ExecOutput& check) {
  if (check.exit_code == 0) return SudoMode::password;
  if (check.exit_code == -1) return std::nullopt;
  // Only a wrong password keeps the level: the commands then fail with sudo's own words about
  // it. A login sudo refuses, or a server without sudo, has no way to root.
  if (check.stderr_text.find("incorrect password") != std::string::npos) return SudoMode::password;
  return SudoMode::unavailable;
}

// Kept alive by the caller: session.
Task<SudoMode> ssh_probe_privilege(Session& session) {
  {
    std::lock_guard lock(session.privilege_mutex);
    if (session.privilege) co_return *session.privilege;
  }
  std::string probe_script = kProbe;
  auto run = ssh_exec_channel(session, std::move(probe_script), std::nullopt,
                              std::chrono::seconds(15), kScriptOutputBound);
  auto probe = co_await std::move(run);
  auto mode = sudo_mode_from_probe(probe, session.sudo_password.has_value());
  if (mode == SudoMode::password) {
    std::string check_script = kPasswordCheck;
    auto checking = ssh_exec_channel(session, std::move(check_script),
                                     text::fill("{}\n", *session.sudo_password),
                                     std::chrono::seconds(15), kScriptOutputBound);
    auto check = co_await std::move(checking);
    mode = sudo_mode_from_password_check(check);
  }
  if (!mode) co_return SudoMode::unavailable;
  std::lock_guard lock(session.privilege_mutex);
  session.privilege = *mode;
  co_return *mode;
}

void session_forget_privilege(Session& session) {
  std::lock_guard lock(session.privilege_mutex);
  session.privilege.reset();
}

namespace {

// The launch for a level: as it is for root, else its line run through sudo (the sudo password line
// then goes ahead of the launch's own input; sudo reads no further than that line).
PrivilegedCommand for_level(SudoMode mode, ShellLaunch launch, const std::optional<std::string>& sudo_password) {
  switch (mode) {
    case SudoMode::root:
      return {std::move(launch.line), std::move(launch.stdin_head)};
    case SudoMode::password:
      if (sudo_password)
        return {"sudo -k -S -p '' -- " + launch.line, text::fill("{}\n", *sudo_password) + launch.stdin_head};
      [[fallthrough]];
    case SudoMode::passwordless:
    case SudoMode::unavailable:
      break;
  }
  return {"sudo -n -- " + launch.line, std::move(launch.stdin_head)};
}

}  // namespace

PrivilegedCommand wrap_privileged(SudoMode mode, std::string_view command,
                                  const std::optional<std::string>& sudo_password) {
  return for_level(mode, sh_launch(command, ""), sudo_password);
}

PrivilegedCommand wrap_tagged(SudoMode mode, std::string_view command, std::string_view tag, bool merge_stderr,
                              const std::optional<std::string>& sudo_password, bool data_follows) {
  return for_level(mode, sh_launch(command, tag, merge_stderr, data_follows), sudo_password);
}

// Kept alive by the caller: session.
Task<PrivilegedCommand> build_tagged_command(Session& session, std::string command, std::string tag,
                                             bool privileged, bool merge_stderr, bool data_follows) {
  if (!privileged) co_return for_level(SudoMode::root, sh_launch(command, tag, merge_stderr, data_follows), std::nullopt);
  auto probing = ssh_probe_privilege(session);
  auto mode = co_await std::move(probing);
  co_return wrap_tagged(mode, command, tag, merge_stderr, session.sudo_password, data_follows);
}

// Kept alive by the caller: session.
Task<PrivilegedCommand> build_privileged_command(Session& session, std::string command) {
  auto mode = co_await ssh_probe_privilege(session);
  co_return wrap_privileged(mode, command, session.sudo_password);
}

// Kept alive by the caller: session.
Task<ExecOutput> ssh_exec_unqueued(Session& session, std::string command,
                                   std::chrono::seconds limit, bool privileged,
                                   OutputBound bound) {
  if (auto refused = text::command_refusal(command)) co_return ExecOutput{"", *refused, -1};
  auto tagging = tagged_run(session, std::move(command), privileged, false);
  auto [wrapped, stop] = co_await std::move(tagging);
  auto run = exec_on_new_channel(session, std::move(wrapped.command), std::move(wrapped.stdin_prefix), limit,
                                 bound, std::move(stop));
  co_return co_await std::move(run);
}

namespace {

// Kept alive by the caller: session, sink.
Task<ExecOutput> collect_tagged(Session& session, std::string command, std::optional<std::string> stdin_bytes,
                                std::chrono::seconds limit, bool privileged, OutputBound bound, StdoutSink* sink) {
  if (auto refused = text::command_refusal(command)) co_return ExecOutput{"", *refused, -1};
  auto tagging = tagged_run(session, std::move(command), privileged, stdin_bytes.has_value());
  auto [wrapped, stop] = co_await std::move(tagging);
  std::optional<std::string> input = std::move(stdin_bytes);
  if (wrapped.stdin_prefix) input = *wrapped.stdin_prefix + input.value_or("");
  auto run = exec_slotted(session, std::move(wrapped.command), std::move(input), limit, bound, std::move(stop), sink);
  co_return co_await std::move(run);
}

}  // namespace

// Kept alive by the caller: session.
Task<ExecOutput> ssh_exec_collect(Session& session, std::string command,
                                  std::optional<std::string> stdin_bytes,
                                  std::chrono::seconds limit, bool privileged, OutputBound bound) {
  auto run = collect_tagged(session, std::move(command), std::move(stdin_bytes), limit, privileged, bound, nullptr);
  co_return co_await std::move(run);
}

// Kept alive by the caller: session.
Task<ExecOutput> ssh_exec_collect_streamed(Session& session, std::string command,
                                           std::optional<std::string> stdin_bytes, std::chrono::seconds limit,
                                           bool privileged, StdoutSink out, OutputBound bound) {
  auto run = collect_tagged(session, std::move(command), std::move(stdin_bytes), limit, privileged, bound, &out);
  co_return co_await std::move(run);
}

}  // namespace quarn::ssh
