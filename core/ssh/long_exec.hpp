#pragma once
// A long-lived remote program that the owner talks to while it runs (the database client's live
// sessions): standard input stays open, standard output goes to the owner's buffer as it arrives,
// standard error is kept as a bounded text, and the owner's end handler runs once at the end. An
// output that goes past the buffer's bound ends the program: the channel is closed.
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/channel.hpp"
#include "core/ssh/exec_output.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/unique_function.hpp"

namespace quarn::ssh {

// Output bytes shared with the owner, and the wake-up of its waiting tasks. A waiter checks the
// buffer, then waits; every append wakes the tasks waiting at that moment. The buffer holds at
// most its bound: what goes past it is dropped and the buffer is marked over, for its owner to
// end the program.
class OutputBuffer {
 public:
  explicit OutputBuffer(OutputBound bound = {}) : bound_(bound) {}
  // False once the bytes went past the bound (the part that fits is kept).
  bool append(std::string_view bytes);
  // Takes everything collected so far.
  std::string take();
  // Waits until bytes arrive after this call (the waiter is registered at the call).
  Task<void> wait();
  // The same, giving up after `limit` (the timer starts when the task is awaited).
  Task<void> wait(std::chrono::steady_clock::duration limit);
  // Wakes every waiter (also used at the end of the program).
  void notify_all();

  // Marks the output as ended, then wakes every waiter.
  void finish();
  bool ended();

  struct Cut {
    std::optional<std::string> bytes;  // from the start up to and including the completion
    bool ended = false;                // not found, and no more output will come
    bool over = false;                 // not found, and the buffer went past its bound
  };
  // Looks for `first` and then `second` (may be empty) at or after the end of `first`; when both
  // are there, takes the bytes up to the end of the completion out of the buffer. A search for the
  // same completion resumes where the last one stopped, so that a reply that arrives in many
  // chunks is scanned once and not once per chunk.
  Cut cut_through(std::string_view first, std::string_view second);
  OutputBound bound() const { return bound_; }

 private:
  const OutputBound bound_;
  std::mutex mutex_;
  std::string bytes_;
  bool ended_ = false;
  bool over_ = false;
  std::string searched_for_;
  size_t resume_at_ = 0;
  std::vector<std::shared_ptr<asio::experimental::concurrent_channel<void(asio::error_code, int)>>>
      waiters_;
};

// The standard-error text keeps at most its last 20000 bytes, cut at a character boundary.
inline constexpr size_t kLongExecErrorLimit = 20000;
void append_bounded_error(std::string& text, std::string_view more);

// The end of a long-lived exec, reported once: the buffer is marked ended, its waiters wake, then
// the owner's end handler runs.
class LongExecEnd {
 public:
  LongExecEnd(std::shared_ptr<OutputBuffer> output, UniqueFunction<void()> on_end)
      : output_(std::move(output)), on_end_(std::move(on_end)) {}
  void report();
  bool reported();
  OutputBuffer& output() { return *output_; }
  // Set by a close whose stop could not confirm that the program is gone, before the end is
  // reported.
  void mark_left_running() { left_running_.store(true); }
  bool left_running() const { return left_running_.load(); }

 private:
  std::mutex mutex_;
  bool reported_ = false;
  std::atomic<bool> left_running_{false};
  std::shared_ptr<OutputBuffer> output_;
  UniqueFunction<void()> on_end_;
};

struct LongExec {
  Channel writer;
  std::shared_ptr<std::mutex> error_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> error_text = std::make_shared<std::string>();
  std::shared_ptr<LongExecEnd> end;
  // What a stop needs to end the program on the server.
  std::shared_ptr<Session> session;
  std::string tag;
  bool privileged = false;
};

// How long a close waits for the program to end on its end of input before it ends it.
inline constexpr std::chrono::milliseconds long_exec_close_wait{1500};

// None when the channel could not be opened or the program not started.
Task<std::optional<LongExec>> long_exec_start(std::shared_ptr<Session> session, std::string command,
                                              bool privileged, std::shared_ptr<OutputBuffer> output,
                                              UniqueFunction<void()> on_end);
Task<bool> long_exec_write_input(LongExec& exec, std::string bytes);
// End of input; a program that has not ended `long_exec_close_wait` after it is ended on the
// server (core/ssh/tree_stop), marked left running when the stop cannot confirm it; then the
// channel's close, and the end is reported.
Task<void> long_exec_close(LongExec& exec);
// The standard-error text so far, trimmed.
std::string long_exec_collected_text(const LongExec& exec);

}  // namespace quarn::ssh
