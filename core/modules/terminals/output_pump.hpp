#pragma once
// The road of a terminal's output to the page: one unbounded queue of byte chunks (the reader
// never waits on it) and one pump task that joins what arrives within 4 ms into one message of
// at most about 256 KiB, never splitting a chunk, and sends the terminal's end after the last.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/tasks/output_queue.hpp"

namespace quarn::terminals {

using OutputWriter = tasks::QueueWriter<std::string>;
using OutputReader = tasks::QueueReader<std::string>;
// Hands one batch to the page; false once the page's channel is gone.
using SendBytes = std::function<bool(std::span<const std::uint8_t>)>;

inline constexpr std::size_t batch_limit = 0x3FFFF;

// Hands the page the terminal's end: the shell's exit code, none when the connection closed
// without one.
using SendEnd = std::function<void(std::optional<int>)>;

// Runs until the queue has ended (no writer left, nothing queued) or a send fails.
runtime::Task<void> run_output_pump(OutputReader reader, SendBytes send);

// The writing side of a terminal's output. Its end comes after its output: `end` closes the
// queue, and the pump sends the end once it has sent the last batch of what came before.
class TerminalOutput {
 public:
  TerminalOutput(std::shared_ptr<OutputWriter> writer, std::shared_ptr<std::optional<int>> code)
      : writer_(std::move(writer)), code_(std::move(code)) {}
  // From the one reader of the terminal, which calls `end` last.
  void push(std::string chunk) {
    if (writer_) writer_->push(std::move(chunk));
  }
  void end(std::optional<int> code);

 private:
  std::shared_ptr<OutputWriter> writer_;
  // Written before the queue closes, read by the pump once it has seen the close.
  std::shared_ptr<std::optional<int>> code_;
};

// Makes the queue, starts its pump on the runtime and answers the writing side; `send_end` runs
// after the last batch (also when the page went away first, or the reader ended without a code).
std::shared_ptr<TerminalOutput> spawn_output_pump(SendBytes send, SendEnd send_end);

}  // namespace quarn::terminals
