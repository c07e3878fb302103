#pragma once
// Streaming a long command's output line by line, with a stop that ends the command's whole
// process tree on the server (not only the channel).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "core/ssh/session.hpp"
#include "core/ssh/unique_function.hpp"

namespace quarn::ssh {

// Receives a run's output. `line` gets each non-empty line in order; `finish` is called exactly
// once, last, with the exit status, -1 without one (or when the run failed to start, or a stop
// could not confirm that the run ended), -2 when it was stopped and has ended on the server.
// Neither may block.
struct StreamSink {
  UniqueFunction<void(std::string)> line;
  UniqueFunction<void(int)> finish;
};

// Firing it, or dropping it unfired, stops the run; after the run has ended it does nothing.
class StopHandle {
 public:
  struct State;
  StopHandle() = default;
  explicit StopHandle(std::shared_ptr<State> state);
  StopHandle(StopHandle&&) noexcept = default;
  StopHandle& operator=(StopHandle&&) noexcept;
  ~StopHandle();
  void stop();

 private:
  std::shared_ptr<State> state_;
};

Task<StopHandle> stream_exec(std::shared_ptr<Session> session, std::string command, bool sudo,
                             StreamSink sink);

// How long a stop waits for the run's processes to end (their clean-up traps to run) before it
// kills what is left.
inline constexpr std::chrono::seconds stream_stop_wait{20};

// The stop script for a tag: TERM to the run's whole tree and sessions, up to `stream_stop_wait`
// for them to end, then KILL; prints QUARN_STOPPED, or QUARN_STOP_PENDING when some remain.
std::string stream_kill_script(std::string_view tag);

// The longest line a stream hands on. A longer one is handed on cut there, followed by
// `kLongLineNotice`, and the rest of it is dropped: a server that never ends a line must not grow
// what waits for its end without bound (a task keeps its last 2000 lines).
inline constexpr std::size_t kStreamLineLimit = 65536;
inline constexpr std::string_view kLongLineNotice =
    "(This line was longer than 64 KiB: the rest of it was left out.)";

// Splits the complete lines off the front of `pending` (at CR or LF) and hands each non-empty
// one on, decoded. `cutting` is kept between calls: set while the rest of a line that was cut is
// being dropped.
void split_stream_lines(std::string& pending, bool& cutting, UniqueFunction<void(std::string)>& line);

}  // namespace quarn::ssh
