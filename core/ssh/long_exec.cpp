#include "core/ssh/long_exec.hpp"

#include "core/ssh/tree_stop.hpp"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>

#include "core/runtime/channel_send.hpp"
#include "core/ssh/exec.hpp"
#include "core/ssh/login_check.hpp"
#include "core/text/utf8.hpp"

namespace quarn::ssh {

bool OutputBuffer::append(std::string_view bytes) {
  bool fits = true;
  {
    std::lock_guard lock(mutex_);
    const size_t room = bound_.bytes() - std::min(bytes_.size(), bound_.bytes());
    fits = !over_ && bytes.size() <= room;
    if (!over_) bytes_ += bytes.substr(0, std::min(bytes.size(), room));
    if (!fits) over_ = true;
  }
  notify_all();
  return fits;
}

std::string OutputBuffer::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(bytes_, {});
}

namespace {

Task<void> wait_on(
    std::shared_ptr<asio::experimental::concurrent_channel<void(asio::error_code, int)>> waiter) {
  co_await waiter->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

Task<void> wait_limited(
    std::shared_ptr<asio::experimental::concurrent_channel<void(asio::error_code, int)>> waiter,
    std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(runtime::io(), limit);
  timer.async_wait([waiter](asio::error_code error) {
    if (!error) runtime::send_to_channel(*waiter, 0);
  });
  co_await waiter->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  timer.cancel();
}

}  // namespace

// Registers at the call, not at the first resume, so that bytes appended between the caller's
// check of the buffer and its co_await still wake it.
Task<void> OutputBuffer::wait() {
  auto waiter =
      std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, int)>>(
          runtime::io().get_executor(), 1);
  {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }
  return wait_on(std::move(waiter));
}

Task<void> OutputBuffer::wait(std::chrono::steady_clock::duration limit) {
  auto waiter =
      std::make_shared<asio::experimental::concurrent_channel<void(asio::error_code, int)>>(
          runtime::io().get_executor(), 1);
  {
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }
  return wait_limited(std::move(waiter), limit);
}

void OutputBuffer::finish() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  notify_all();
}

bool OutputBuffer::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

OutputBuffer::Cut OutputBuffer::cut_through(std::string_view first, std::string_view second) {
  std::lock_guard lock(mutex_);
  Cut cut;
  const std::string needle = std::string(first) + '\n' + std::string(second);
  if (needle != searched_for_) {
    searched_for_ = needle;
    resume_at_ = 0;
  }
  const size_t at = bytes_.find(first, resume_at_);
  if (at == std::string::npos) {
    // A completion that began in the last bytes is found again on the next search.
    resume_at_ = bytes_.size() >= first.size() ? bytes_.size() - first.size() + 1 : 0;
    cut.ended = ended_;
    cut.over = over_;
    return cut;
  }
  size_t end = at + first.size();
  if (!second.empty()) {
    const size_t tail = bytes_.find(second, end);
    if (tail == std::string::npos) {
      resume_at_ = at;
      cut.ended = ended_;
      cut.over = over_;
      return cut;
    }
    end = tail + second.size();
  }
  cut.bytes = bytes_.substr(0, end);
  bytes_.erase(0, end);
  searched_for_.clear();
  resume_at_ = 0;
  return cut;
}

void OutputBuffer::notify_all() {
  decltype(waiters_) woken;
  {
    std::lock_guard lock(mutex_);
    woken.swap(waiters_);
  }
  for (auto& w : woken) runtime::send_to_channel(*w, 0);
}

void LongExecEnd::report() {
  UniqueFunction<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (reported_) return;
    reported_ = true;
    handler = std::move(on_end_);
  }
  output_->finish();
  if (handler) handler();
}

bool LongExecEnd::reported() {
  std::lock_guard lock(mutex_);
  return reported_;
}

void append_bounded_error(std::string& text, std::string_view more) {
  text += more;
  if (text.size() <= kLongExecErrorLimit) return;
  size_t cut = text.size() - kLongExecErrorLimit;
  // Never keep half a character: move the cut to the next character start.
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  text.erase(0, cut);
}

namespace {

Task<void> long_exec_reader(Channel channel, std::shared_ptr<OutputBuffer> output,
                            std::shared_ptr<std::mutex> error_mutex,
                            std::shared_ptr<std::string> error_text, std::shared_ptr<LongExecEnd> end,
                            std::shared_ptr<Session> session, std::string tag, bool privileged) {
  // At end of file, or when the channel goes without one.
  auto report_end = [&] { end->report(); };
  while (auto ev = co_await channel.next()) {
    if (ev->kind == ChannelEvent::Kind::data) {
      // Past the bound the program is ended on the server, then its channel closed.
      if (!output->append(ev->bytes)) {
        auto stopping = stop_tagged_run(*session, tag, privileged);
        co_await std::move(stopping);
        co_await channel.close();
        break;
      }
    } else if (ev->kind == ChannelEvent::Kind::extended_data) {
      std::lock_guard lock(*error_mutex);
      append_bounded_error(*error_text, text::lossy_utf8_text(ev->bytes));
    } else if (ev->kind == ChannelEvent::Kind::eof) {
      report_end();
    } else if (ev->kind == ChannelEvent::Kind::close) {
      break;
    }
  }
  report_end();
}

}  // namespace

Task<std::optional<LongExec>> long_exec_start(std::shared_ptr<Session> session, std::string command,
                                              bool privileged, std::shared_ptr<OutputBuffer> output,
                                              UniqueFunction<void()> on_end) {
  if (session_login_problem(*session)) co_return std::nullopt;
  std::string tag = new_run_tag();
  auto wrapping = build_tagged_command(*session, std::move(command), tag, privileged, false, true);
  auto wrapped = co_await std::move(wrapping);
  command = std::move(wrapped.command);
  std::optional<std::string> prefix = std::move(wrapped.stdin_prefix);
  auto opening = open_channel_with_retry(*session);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::nullopt;
  Channel channel = std::move(*opened);
  auto requesting = channel.request_exec(std::move(command));
  if (!co_await std::move(requesting)) co_return std::nullopt;
  if (prefix) {
    auto writing = channel.write(*prefix);
    co_await std::move(writing);
  }
  LongExec exec;
  exec.writer = channel;
  exec.end = std::make_shared<LongExecEnd>(output, std::move(on_end));
  exec.session = session;
  exec.tag = tag;
  exec.privileged = privileged;
  asio::co_spawn(runtime::io(),
                 long_exec_reader(channel, std::move(output), exec.error_mutex, exec.error_text,
                                  exec.end, std::move(session), std::move(tag), privileged),
                 asio::detached);
  co_return exec;
}

// Kept alive by the caller: exec.
Task<bool> long_exec_write_input(LongExec& exec, std::string bytes) {
  // Nothing more reaches a program whose end was seen or that was closed.
  if (exec.end && exec.end->reported()) co_return false;
  auto writing = exec.writer.write(std::move(bytes));
  auto written = co_await std::move(writing);
  co_return written.has_value();
}

// Kept alive by the caller: exec.
Task<void> long_exec_close(LongExec& exec) {
  co_await exec.writer.send_eof();
  // A program busy with a query reads its end of input only when the query is over: it is ended
  // on the server, its query with it, when it has not ended a moment after.
  if (exec.end && exec.session) {
    const auto until = std::chrono::steady_clock::now() + long_exec_close_wait;
    while (!exec.end->reported() && std::chrono::steady_clock::now() < until) {
      auto waiting = exec.end->output().wait(until - std::chrono::steady_clock::now());
      if (exec.end->reported()) break;
      co_await std::move(waiting);
    }
    if (!exec.end->reported()) {
      auto stopping = stop_tagged_run(*exec.session, exec.tag, exec.privileged);
      if (!co_await std::move(stopping)) exec.end->mark_left_running();
    }
  }
  co_await exec.writer.close();
  if (exec.end) exec.end->report();
}

std::string long_exec_collected_text(const LongExec& exec) {
  std::lock_guard lock(*exec.error_mutex);
  return std::string(text::trim_unicode(*exec.error_text));
}

}  // namespace quarn::ssh
