#pragma once
// A long-lived remote program that the owner talks to while it runs (the database client's live
// sessions): standard input stays open, standard output goes to the owner's buffer as it arrives,
// standard error is kept as a bounded text, and the owner's end handler runs once at the end.
#include <asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/ssh/channel.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/unique_function.hpp"

namespace quarn::ssh {

// Output bytes shared with the owner, and the wake-up of its waiting tasks. A waiter checks the
// buffer, then waits; every append wakes the tasks waiting at that moment.
class OutputBuffer {
 public:
  void append(std::string_view bytes);
  // Takes everything collected so far.
  std::string take();
  // Waits until bytes arrive after this call (the waiter is registered at the call).
  Task<void> wait();
  // Wakes every waiter (also used at the end of the program).
  void notify_all();

 private:
  std::mutex mutex_;
  std::string bytes_;
  std::vector<std::shared_ptr<asio::experimental::concurrent_channel<void(asio::error_code, int)>>>
      waiters_;
};

// The standard-error text keeps at most its last 20000 bytes, cut at a character boundary.
inline constexpr size_t kLongExecErrorLimit = 20000;
void append_bounded_error(std::string& text, std::string_view more);

struct LongExec {
  Channel writer;
  std::shared_ptr<std::mutex> error_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> error_text = std::make_shared<std::string>();
};

// None when the channel could not be opened or the program not started.
Task<std::optional<LongExec>> long_exec_start(std::shared_ptr<Session> session, std::string command,
                                              bool privileged, std::shared_ptr<OutputBuffer> output,
                                              UniqueFunction<void()> on_end);
Task<bool> long_exec_write_input(LongExec& exec, std::string bytes);
Task<void> long_exec_close(LongExec& exec);
// The standard-error text so far, trimmed.
std::string long_exec_collected_text(const LongExec& exec);

}  // namespace quarn::ssh
